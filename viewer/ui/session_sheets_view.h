#pragma once
// The session window's sheets as window-modal dialogs: force quitting a remote app, inviting a
// colleague and the quick note. Each follows its rules in viewer/toolbar/session_sheets.h.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/toolbar/session_sheets.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QLineEdit;
class QCheckBox;

namespace kn {

class ViewerController;

class ForceQuitSheetView : public QDialog {
public:
    ForceQuitSheetView(std::weak_ptr<ViewerController> viewer, QWidget* parent);
    void refresh();
    QListWidget* list() const { return list_; }
    QLabel* waitingLabel() const { return waitingText_; }
    QPushButton* button(const QString& title) const;

private:
    std::weak_ptr<ViewerController> viewer_;
    ForceQuitSheet model_;
    QStackedWidget* area_;
    QLabel* waitingText_;
    QListWidget* list_;
    QPushButton* forceQuit_;
};

class InviteColleagueView : public QDialog {
public:
    // `openMail` opens the mail address with the system's handler (tests replace it).
    InviteColleagueView(InviteColleague invite, QWidget* parent, std::function<bool(const std::string&)> openMail = {});
    QPushButton* button(const QString& title) const;

private:
    InviteColleague invite_;
};

class QuickNoteView : public QDialog {
public:
    // `done` gets the trimmed text and whether it is a task, or none on Cancel; once per use.
    QuickNoteView(QWidget* parent, std::function<void(std::optional<std::string>, bool)> done);
    QLineEdit* field() const { return field_; }
    QCheckBox* taskBox() const { return task_; }
    QPushButton* addButton() const { return add_; }

private:
    void follow();
    void submit();
    QuickNote model_;
    std::function<void(std::optional<std::string>, bool)> done_;
    QLineEdit* field_;
    QCheckBox* task_;
    QPushButton* add_;
};

}  // namespace kn
