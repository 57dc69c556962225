#pragma once
// The account pane of Settings and its passkeys section. The state and every decision are in
// AccountPaneModel and PasskeysSectionModel; these widgets show them and forward the clicks.

#include <QWidget>
#include <functional>
#include <memory>

#include "account/account_pane_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;

namespace kn::ui {

class PasskeysSettingsSection : public QWidget {
public:
    PasskeysSettingsSection(std::shared_ptr<AccountPaneModel> pane, QWidget* parent = nullptr);
    void refresh();
    PasskeysSectionModel& model() const { return *model_; }

private:
    std::shared_ptr<PasskeysSectionModel> model_;
    QLabel* count_;
    QWidget* countRow_;
    QWidget* confirm_;
    QLineEdit* password_;
    QPushButton* add_;
    QPushButton* cancel_;
};

class AccountSettingsView : public QWidget {
public:
    // makeServerSection: the server section, given only when the window has the host controller.
    AccountSettingsView(std::shared_ptr<AccountStore> store, std::function<QWidget*()> makeServerSection = {},
                        QWidget* parent = nullptr);
    AccountPaneModel& model() const { return *model_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<AccountPaneModel> model_;
    AccountPaneModel::Section shown_ = AccountPaneModel::Section::signIn;
    bool firstShow_ = true;
    QGroupBox *signedIn_, *passwordBox_, *setup_, *signIn_;
    PasskeysSettingsSection* passkeys_;
    QWidget *vaultSection_ = nullptr, *saveNameRow_, *twoFactorBox_;
    QLineEdit *first_, *last_, *oldPassword_, *newPassword_, *setupCode_, *name_, *setupEmail_, *setupPassword_,
        *email_, *password_, *code_;
    QLabel *emailValue_, *roleValue_, *signedOutNote_, *codeCaption_, *status_;
    QPushButton *saveName_, *changePassword_, *createAccount_, *signInButton_, *sso_, *passkey_, *recovery_,
        *forgot_;
};

}  // namespace kn::ui
