#pragma once
// The lock in the this-computer card: green while unattended access is on; a click opens a panel that
// explains the state and offers to set, change or turn off the password, which is typed twice in a
// window-modal sheet. Storing it (as a proof, never the password) is the host controller's work.

#include <QDialog>
#include <QPointer>
#include <QToolButton>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kn {
class HostController;
}

namespace kn::ui {

class UnattendedPasswordSheet : public QDialog {
public:
    UnattendedPasswordSheet(std::function<void(const std::string&)> save, QWidget* parent = nullptr);
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* repeatedField() const { return repeated_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* saveButton() const { return save_; }

private:
    void refresh();
    QLineEdit* password_;
    QLineEdit* repeated_;
    QLabel* message_;
    QPushButton* save_;
};

class UnattendedAccessButton : public QToolButton {
public:
    explicit UnattendedAccessButton(HostController& host, QWidget* parent = nullptr);
    void refresh();
    bool organizationAllows() const;
    bool isGreen() const;

    // The panel (made on the click, deleted when it closes) and the sheet, while shown.
    QWidget* panel() const { return panel_; }
    UnattendedPasswordSheet* sheet() const { return sheet_; }
    void openPanel();
    void openSheet();

private:
    HostController& host_;
    QPointer<QWidget> panel_;
    QPointer<UnattendedPasswordSheet> sheet_;
};

}  // namespace kn::ui
