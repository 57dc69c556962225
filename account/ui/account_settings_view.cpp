#include "account/ui/account_settings_view.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "account/passkeys.h"
#include "account/sign_in.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "platform/text/localized.h"

namespace kn::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* field(const char* placeholder, bool secure = false) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    if (secure) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QWidget* row(std::initializer_list<QWidget*> items, bool stretchBeforeLast = false, int spacing = -1) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    int i = 0, n = static_cast<int>(items.size());
    for (auto* item : items) {
        if (stretchBeforeLast && i == n - 1) layout->addStretch();
        layout->addWidget(item);
        ++i;
    }
    if (!stretchBeforeLast) layout->addStretch();
    return box;
}

QPushButton* link(const char* title) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setStyleSheet("color: palette(link); border: none;");
    return button;
}

QGroupBox* group(const char* title) {
    auto* box = new QGroupBox(title);
    new QVBoxLayout(box);
    return box;
}

void bindField(QLineEdit* edit, std::string& target, AccountPaneModel& model, std::function<void()> refresh) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [&target, refresh](const QString& text) {
        target = text.toStdString();
        refresh();
    });
    (void)model;
}

void setText(QLineEdit* edit, const std::string& text) {
    if (edit->text().toStdString() != text) edit->setText(qs(text));
}

}  // namespace

// ---- passkeys ------------------------------------------------------------------------------------

PasskeysSettingsSection::PasskeysSettingsSection(std::shared_ptr<AccountPaneModel> pane, QWidget* parent)
    : QWidget(parent), model_(PasskeysSectionModel::make(std::move(pane))) {
    auto* box = group("Passkeys");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    auto* rows = box->layout();
    rows->addWidget(makeCaption("Sign in with Touch ID, your iPhone or a security key instead of your password."));
    auto* labeled = new LabeledRow("Passkeys", "");
    countRow_ = labeled;
    count_ = labeled->valueLabel();
    rows->addWidget(countRow_);
    confirm_ = new QWidget;
    auto* confirmLayout = new QVBoxLayout(confirm_);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->addWidget(makeCaption("Confirm with your password to add a passkey."));
    password_ = field("Password", true);
    confirmLayout->addWidget(password_);
    rows->addWidget(confirm_);
    add_ = new QPushButton;
    cancel_ = new QPushButton("Cancel");
    auto* manage = link("Manage Passkeys on the Website…");
    manage->setVisible(passkeyPageURL().has_value());
    rows->addWidget(row({add_, cancel_, manage}, true));

    auto& model = *model_;
    connect(password_, &QLineEdit::textEdited, this, [this, &model](const QString& text) {
        model.password = text.toStdString();
        refresh();
    });
    connect(password_, &QLineEdit::returnPressed, this, [&model] { model.add(); });
    connect(add_, &QPushButton::clicked, this, [&model] { model.add(); });
    connect(cancel_, &QPushButton::clicked, this, [&model] { model.cancel(); });
    connect(manage, &QPushButton::clicked, this, [] {
        if (auto address = passkeyPageURL()) QDesktopServices::openUrl(QUrl(qs(*address)));
    });
    refresh();
}

void PasskeysSettingsSection::refresh() {
    auto& model = *model_;
    setVisible(model.visible());
    auto count = model.count();
    countRow_->setVisible(count.has_value());
    count_->setText(QString::number(count.value_or(0)));
    confirm_->setVisible(model.asksPassword);
    setText(password_, model.password);
    add_->setVisible(model.showsAddButton());
    add_->setText(qs(model.addTitle()));
    add_->setEnabled(model.canAdd());
    cancel_->setVisible(model.showsAddButton() && model.asksPassword);
}

// ---- the pane ------------------------------------------------------------------------------------

AccountSettingsView::AccountSettingsView(std::shared_ptr<AccountStore> store, std::function<QWidget*()> makeServerSection,
                                         QWidget* parent)
    : QWidget(parent), model_(AccountPaneModel::make(std::move(store))) {
    setFixedSize(685, 720);
    auto* form = new SettingsForm;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);
    auto& model = *model_;
    auto redraw = [this] { refresh(); };

    // Signed in.
    signedIn_ = group("Signed in");
    first_ = field("First name");
    last_ = field("Last name");
    saveName_ = new QPushButton("Save Name");
    saveNameRow_ = row({makeCaption("Customers see your name in all your profiles."), saveName_}, true);
    auto* emailRow = new LabeledRow("Email", "");
    auto* roleRow = new LabeledRow("Role", "");
    emailValue_ = emailRow->valueLabel();
    roleValue_ = roleRow->valueLabel();
    auto* signOut = new QPushButton("Sign Out");
    for (QWidget* w : {static_cast<QWidget*>(first_), static_cast<QWidget*>(last_), saveNameRow_,
                       static_cast<QWidget*>(emailRow), static_cast<QWidget*>(roleRow),
                       static_cast<QWidget*>(makeCaption("Your address book, shared connections and your profiles come from the server.")),
                       row({signOut})})
        signedIn_->layout()->addWidget(w);
    form->addRow(signedIn_);
    passkeys_ = new PasskeysSettingsSection(model_);
    form->addRow(passkeys_);
    passwordBox_ = group("Change password");
    oldPassword_ = field("Current password", true);
    newPassword_ = field("New password (at least 10 characters)", true);
    changePassword_ = new QPushButton("Change Password");
    passwordBox_->layout()->addWidget(oldPassword_);
    passwordBox_->layout()->addWidget(newPassword_);
    passwordBox_->layout()->addWidget(row({changePassword_}));
    form->addRow(passwordBox_);

    // The first account.
    setup_ = group("Create the administrator account");
    setupCode_ = field("Setup code");
    name_ = field("Your name");
    setupEmail_ = field("Email");
    setupPassword_ = field("Password (at least 10 characters)", true);
    createAccount_ = new QPushButton("Create Account");
    for (QWidget* w : {static_cast<QWidget*>(makeCaption(
                           "No account exists yet. Enter the one-time setup code (in TEAM-PASSWORD.txt on the server Mac) "
                           "to create the first account; it becomes administrator and can add the team.")),
                       static_cast<QWidget*>(setupCode_), static_cast<QWidget*>(name_),
                       static_cast<QWidget*>(setupEmail_), static_cast<QWidget*>(setupPassword_), row({createAccount_})})
        setup_->layout()->addWidget(w);
    form->addRow(setup_);

    // Sign in.
    signIn_ = group("Sign in");
    signedOutNote_ = new QLabel(QString::fromStdString(
        text::localized("You were signed out: the password was changed, or this Mac was signed out on the website. "
                        "Please sign in again.")));
    signedOutNote_->setWordWrap(true);
    signedOutNote_->setStyleSheet("color: orange;");
    email_ = field("Email");
    password_ = field("Password", true);
    twoFactorBox_ = new QWidget;
    auto* twoFactor = new QVBoxLayout(twoFactorBox_);
    twoFactor->setContentsMargins(0, 0, 0, 0);
    codeCaption_ = makeCaption("");
    code_ = field("6-digit code");
    recovery_ = link("Use a Recovery Code");
    auto* cancel = new QPushButton("Cancel");
    twoFactor->addWidget(codeCaption_);
    twoFactor->addWidget(code_);
    twoFactor->addWidget(row({recovery_, cancel}, true));
    signInButton_ = new QPushButton("Sign In");
    signInButton_->setDefault(true);
    sso_ = new QPushButton("Sign In with SSO…");
    passkey_ = new QPushButton("Sign In with a Passkey…");
    forgot_ = link("Forgot Password?");
    forgot_->setVisible(accountPageURL().has_value());
    auto* createFree = link("Create Free Account");
    for (QWidget* w : {static_cast<QWidget*>(signedOutNote_), static_cast<QWidget*>(email_),
                       static_cast<QWidget*>(password_), twoFactorBox_, row({signInButton_, sso_, passkey_}),
                       row({makeCaption(text::localized("Without signing in, the address book and profiles stay on this Mac only.")), forgot_}, true),
                       row({makeCaption("No account yet?"), createFree}, false, 6)})
        signIn_->layout()->addWidget(w);
    form->addRow(signIn_);

    status_ = new QLabel;
    status_->setWordWrap(true);
    form->addRow(status_);
    if (makeServerSection)
        if (auto* server = makeServerSection()) form->addRow(server);

    bindField(first_, model.firstName, model, redraw);
    bindField(last_, model.lastName, model, redraw);
    bindField(oldPassword_, model.oldPassword, model, redraw);
    bindField(newPassword_, model.newPassword, model, redraw);
    bindField(setupCode_, model.setupCode, model, redraw);
    bindField(name_, model.name, model, redraw);
    bindField(setupEmail_, model.email, model, redraw);
    bindField(setupPassword_, model.password, model, redraw);
    bindField(email_, model.email, model, redraw);
    bindField(password_, model.password, model, redraw);
    bindField(code_, model.code, model, redraw);
    connect(saveName_, &QPushButton::clicked, this, [&model] { model.saveName(); });
    connect(signOut, &QPushButton::clicked, this, [&model] { model.signOut(); });
    connect(changePassword_, &QPushButton::clicked, this, [&model] { model.changePassword(); });
    connect(createAccount_, &QPushButton::clicked, this, [&model] { model.createAccount(); });
    connect(password_, &QLineEdit::returnPressed, this, [&model] { model.signIn(); });
    connect(code_, &QLineEdit::returnPressed, this, [&model] { model.signIn(); });
    connect(signInButton_, &QPushButton::clicked, this, [&model] { model.signIn(); });
    connect(sso_, &QPushButton::clicked, this, [&model] { model.signInWithSSO(model.email); });
    connect(passkey_, &QPushButton::clicked, this, [&model] { model.signInWithPasskey(); });
    connect(recovery_, &QPushButton::clicked, this, [&model] { model.toggleRecovery(); });
    connect(cancel, &QPushButton::clicked, this, [&model] { model.cancelTwoFactor(); });
    connect(forgot_, &QPushButton::clicked, this, [] {
        if (auto address = accountPageURL()) QDesktopServices::openUrl(QUrl(qs(*address)));
    });
    connect(createFree, &QPushButton::clicked, this, [&model] { model.createFreeAccount(); });
    QPointer<AccountSettingsView> self(this);
    model.onChange = [self] {
        if (self) self->refresh();
    };
    refresh();
}

void AccountSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->appear();
    if (model_->section() == AccountPaneModel::Section::signedIn) model_->signedInAppear();
    refresh();
}

void AccountSettingsView::refresh() {
    auto& model = *model_;
    auto section = model.section();
    if (section != shown_ && section == AccountPaneModel::Section::signedIn && isVisible()) model.signedInAppear();
    shown_ = section;
    bool in = section == AccountPaneModel::Section::signedIn;
    signedIn_->setVisible(in);
    passwordBox_->setVisible(in);
    passkeys_->refresh();
    if (!in) passkeys_->setVisible(false);
    setup_->setVisible(section == AccountPaneModel::Section::firstAccount);
    signIn_->setVisible(section == AccountPaneModel::Section::signIn);

    if (auto& user = model.store().user()) {
        emailValue_->setText(qs(user->email));
        roleValue_->setText(user->admin ? "Administrator" : "Technician");
    }
    setText(first_, model.firstName);
    setText(last_, model.lastName);
    saveNameRow_->setVisible(model.showsSaveName());
    saveName_->setEnabled(model.canSaveName());
    setText(oldPassword_, model.oldPassword);
    setText(newPassword_, model.newPassword);
    changePassword_->setEnabled(model.canChangePassword());

    setText(setupCode_, model.setupCode);
    setText(name_, model.name);
    setText(setupEmail_, model.email);
    setText(setupPassword_, model.password);
    createAccount_->setEnabled(model.canCreateAccount());

    signedOutNote_->setVisible(model.store().signedOutByServer());
    setText(email_, model.email);
    setText(password_, model.password);
    email_->setEnabled(!model.twoFactor);
    password_->setEnabled(!model.twoFactor);
    twoFactorBox_->setVisible(model.twoFactor);
    codeCaption_->setText(model.useRecovery ? "Enter one of your recovery codes."
                                            : "Enter the 6-digit code from your authenticator app.");
    code_->setPlaceholderText(model.useRecovery ? "Recovery code" : "6-digit code");
    setText(code_, model.code);
    recovery_->setText(model.useRecovery ? "Use the Code from the App" : "Use a Recovery Code");
    signInButton_->setEnabled(model.canSignIn());
    sso_->setEnabled(model.canSignInWithSSO());
    passkey_->setVisible(model.showsPasskeySignIn());
    passkey_->setEnabled(model.canSignInWithPasskey());

    status_->setVisible(model.message.has_value());
    status_->setText(qs(model.message.value_or("")));
    status_->setStyleSheet(model.succeeded ? "color: palette(placeholder-text);" : "color: red;");
}

}  // namespace kn::ui
