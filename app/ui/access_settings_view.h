#pragma once
// The Access pane's own sections: who may connect (with the allow list), the online status, the
// verified companies, the block list and the session log. Each list is edited in place and stored whole
// after every change; a list the organisation forces shows its entries and the managed note.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kn::ui {

class AccessListEditor : public QWidget {
public:
    AccessListEditor(UserDefaults& defaults, std::string key, std::string placeholder,
                     std::function<std::string(std::string_view)> normalize, QWidget* parent = nullptr);
    const std::vector<std::string>& entries() const { return entries_; }
    QLineEdit* field() const { return field_; }
    void add();
    void remove(const std::string& entry);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void showRows();
    UserDefaults& defaults_;
    std::string key_;
    std::function<std::string(std::string_view)> normalize_;
    std::vector<std::string> entries_;
    QVBoxLayout* rows_;
    QLineEdit* field_ = nullptr;
    QPushButton* addButton_ = nullptr;
};

// Sections of parts the access pane shows but does not own; an empty maker leaves its section out.
struct AccessSections {
    std::function<QWidget*()> makeLANSection, makeSupportersSection, makeRelaySection;
};

class AccessSettingsView : public QWidget {
public:
    // showLog: opens the session log window; empty leaves its button out.
    AccessSettingsView(UserDefaults& defaults, std::function<void()> showLog, AccessSections sections = {},
                       QWidget* parent = nullptr);
};

// The note under settings that the organisation set, with a lock.
QWidget* makeManagedNote();

}  // namespace kn::ui
