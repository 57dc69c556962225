#pragma once
// The New Connection dialog: an ID or a saved computer's name, an optional unattended password, and
// what to open. It hands the choice back through onConnect or gives up through onCancel; starting the
// session is the session manager's work.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/mainwindow/new_connection.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QFrame;

namespace kn {
class Keychain;
}

namespace kn::ui {

class NewConnectionDialog : public QDialog {
public:
    NewConnectionDialog(NewConnectionModel model, QWidget* parent = nullptr);

    std::function<void(const NewConnectionChoice&)> onConnect;
    std::function<void()> onCancel;

    QLineEdit* queryField() const { return query_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* filesButton() const { return files_; }
    QPushButton* terminalButton() const { return terminal_; }
    // The rows of the match list, in order.
    QList<QPushButton*> rows() const;
    // The saved computer whose row has its context menu open.
    const std::optional<std::string>& menuFor() const { return menuFor_; }
    // The context menu of a listed computer (made on demand; the caller shows it).
    QMenu* contextMenu(const SavedComputer& computer, QWidget* row);

private:
    void refreshMatches();
    void choose(const std::optional<NewConnectionChoice>& choice);
    void reject() override;

    NewConnectionModel model_;
    QLineEdit* query_;
    QLineEdit* password_;
    QFrame* list_;
    QVBoxLayout* listRows_;
    QPushButton* connect_;
    QPushButton* files_;
    QPushButton* terminal_;
    std::optional<std::string> menuFor_;
    QList<QPushButton*> rows_;
};

// The dialog as the session manager shows it for a session window: window-modal on that window, with
// the saved computers given, saved passwords read from the keychain item "entry-" + the entry's id and
// a typed password handed on only as its digest. The dialog deletes itself when it closes.
NewConnectionDialog* showNewConnection(QWidget* sessionWindow, std::vector<SavedComputer> entries, Keychain& keychain,
                                       std::function<void(const NewConnectionChoice&)> connect,
                                       std::function<void()> cancel = {});

}  // namespace kn::ui
