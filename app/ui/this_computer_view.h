#pragma once
// The main window's card about this computer: its ID and current password, which together let the
// customer's IT support connect without a question, with buttons to copy them and to renew the
// password.

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace kn {
class HostController;
}

namespace kn::ui {

// Puts a password on the clipboard, marked so that clipboard histories do not keep it.
void copySecret(const std::string& text);

class UnattendedAccessButton;

class ThisComputerView : public QWidget {
public:
    explicit ThisComputerView(HostController& host, QWidget* parent = nullptr);
    // Shows the host's present ID and password.
    void refresh();

    QLabel* idLabel() const { return id_; }
    QLabel* passwordLabel() const { return password_; }
    QPushButton* copyIDButton() const { return copyID_; }
    QPushButton* copyPasswordButton() const { return copyPassword_; }
    QToolButton* renewButton() const { return renew_; }
    UnattendedAccessButton* lock() const { return lock_; }

private:
    HostController& host_;
    QLabel* id_;
    QLabel* password_;
    QPushButton* copyID_;
    QPushButton* copyPassword_;
    QToolButton* renew_;
    UnattendedAccessButton* lock_;
};

}  // namespace kn::ui
