#pragma once
// The access settings' sections about permissions: the permission profiles, and the unattended
// passwords with their add-password sheet.

#include <QDialog>
#include <QWidget>
#include <memory>

#include "host/permissions/settings_sections.h"
#include "platform/notify/notification_center.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kn::ui {

class PermissionProfilesSection : public QWidget {
public:
    explicit PermissionProfilesSection(UserDefaults& defaults, QWidget* parent = nullptr);
    PermissionProfilesModel& model() { return model_; }
    void refresh();

private:
    PermissionProfilesModel model_;
    NotificationCenter::Observation changes_;
    QComboBox* picker_;
    QPushButton *plus_, *minus_;
    QLineEdit* name_;
    QLabel* caption_;
    QWidget* group_;
    QCheckBox* use_;
    QLabel* useCaption_;
    QComboBox* lock_;
    std::vector<std::pair<QCheckBox*, bool SessionPermissions::*>> switches_;
    QComboBox *prompt_, *supporters_;
};

class AddPasswordSheet : public QDialog {
public:
    AddPasswordSheet(UnattendedPasswordsModel& model, QWidget* parent = nullptr);

private:
    void update();
    UnattendedPasswordsModel& model_;
    QLineEdit *label_, *password_, *again_;
    QComboBox* profile_;
    QLabel* differ_;
    QPushButton* add_;
};

class UnattendedPasswordsSection : public QWidget {
public:
    UnattendedPasswordsSection(UserDefaults& defaults, UnattendedPasswords& passwords, Keychain& keychain,
                               UnattendedPasswordsModel::Host host, QWidget* parent = nullptr);
    UnattendedPasswordsModel& model() { return model_; }
    void refresh();
    void openAdd();

private:
    UnattendedPasswordsModel model_;
    NotificationCenter::Observation changes_;
    QVBoxLayout* rows_;
    QWidget* rowsBox_ = nullptr;
    QPushButton* add_;
};

// The second factor of unattended access, for the access pane's "Unattended access" section.
QWidget* makeTwoFactorSection(UnattendedPasswords& passwords, Keychain& keychain, UnattendedPasswordsModel::Host host);

}  // namespace kn::ui
