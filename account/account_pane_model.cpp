#include "account/account_pane_model.h"

#include "account/account_prompt.h"
#include "account/passkeys.h"
#include "platform/text/text.h"

namespace kn {
namespace {

constexpr const char* kSSOText = "Your team signs in with single sign-on.";

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool hasAt(const std::string& text) { return text.find('@') != std::string::npos; }

}  // namespace

std::shared_ptr<AccountPaneModel> AccountPaneModel::make(std::shared_ptr<AccountStore> store) {
    auto model = std::shared_ptr<AccountPaneModel>(new AccountPaneModel(std::move(store)));
    std::weak_ptr<AccountPaneModel> weak = model;
    model->observation_ = model->store_->observe([weak] {
        if (auto m = weak.lock()) m->storeChanged();
    });
    return model;
}

AccountPaneModel::AccountPaneModel(std::shared_ptr<AccountStore> store)
    : passkeysOffered([] { return kn::passkeysOffered(); }), store_(std::move(store)), seenUser_(store_->user()) {
    takeNamesFromUser();
}

void AccountPaneModel::report() {
    if (onChange) onChange();
}

void AccountPaneModel::setStatus(std::optional<std::string> text, bool success) {
    succeeded = success;
    message = std::move(text);
}

void AccountPaneModel::takeNamesFromUser() {
    if (!store_->user()) return;
    firstName = store_->user()->firstName;
    lastName = store_->user()->lastName;
}

void AccountPaneModel::storeChanged() {
    // The name fields follow the stored user until edited, and snap back whenever the user changes.
    if (store_->user() != seenUser_) {
        seenUser_ = store_->user();
        takeNamesFromUser();
    }
    report();
}

AccountPaneModel::Section AccountPaneModel::section() const {
    if (store_->user()) return Section::signedIn;
    bool setup = statusNeedsSetup_.value_or(store_->needsSetup());
    return setup ? Section::firstAccount : Section::signIn;
}

void AccountPaneModel::appear() {
    if (!accountToken()) {
        std::weak_ptr<AccountPaneModel> weak = weak_from_this();
        store_->accountRequest(Json{{"a", "status"}}, false, std::nullopt, 20, [weak](AccountAnswer answer) {
            auto model = weak.lock();
            if (!model || !answer) return;
            auto setup = answer->find("needsSetup");
            model->statusNeedsSetup_ = setup != answer->end() && setup->is_boolean() && setup->get<bool>();
            model->report();
        });
    }
    if (!accountToken() && email.empty() && AccountPrompt::pendingEmail()) {
        email = *AccountPrompt::pendingEmail();
        AccountPrompt::setPendingEmail(std::nullopt);
        report();
    }
}

void AccountPaneModel::signedInAppear() {
    takeNamesFromUser();
    if (!accountToken()) return;
    auto now = dispatch::wallNow();
    if (now - store_->lastRefresh() > std::chrono::seconds(60)) {
        store_->setLastRefresh(now);
        store_->refresh();
    }
}

bool AccountPaneModel::showsSaveName() const {
    auto& user = store_->user();
    return user && (firstName != user->firstName || lastName != user->lastName);
}

bool AccountPaneModel::canSaveName() const { return !trimmed(firstName).empty(); }

void AccountPaneModel::saveName() {
    if (!canSaveName()) return;
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->updateName(trimmed(firstName), trimmed(lastName), [weak](std::optional<std::string> error) {
        auto model = weak.lock();
        if (!model) return;
        model->setStatus(error ? error : std::optional<std::string>("Name saved."), !error);
        model->report();
    });
}

bool AccountPaneModel::canChangePassword() const {
    return !oldPassword.empty() && text::characterCount(newPassword) >= 10;
}

void AccountPaneModel::changePassword() {
    if (!canChangePassword()) return;
    if (!store_->user()) {
        setStatus(kUnexpectedAnswer, false);
        report();
        return;
    }
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->changePassword(oldPassword, newPassword, store_->user()->email, [weak](std::optional<std::string> error) {
        auto model = weak.lock();
        if (!model) return;
        model->setStatus(error ? error : std::optional<std::string>("Password changed."), !error);
        if (!error) {
            model->oldPassword.clear();
            model->newPassword.clear();
        }
        model->report();
    });
}

bool AccountPaneModel::canCreateAccount() const {
    return !busy && !setupCode.empty() && !email.empty() && text::characterCount(password) >= 10;
}

void AccountPaneModel::createAccount() {
    if (!canCreateAccount()) return;
    busy = true;
    report();
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->createFirstAccount(setupCode, name, email, password, [weak](std::optional<std::string> error) {
        auto model = weak.lock();
        if (!model) return;
        model->busy = false;
        model->setStatus(error, false);
        if (!error) model->password.clear();
        model->report();
    });
}

bool AccountPaneModel::canSignIn() const {
    return !busy && !email.empty() && !password.empty() && !(twoFactor && code.empty());
}

void AccountPaneModel::signIn() {
    if (!canSignIn()) return;
    busy = true;
    report();
    std::optional<std::string> otp, recovery;
    if (twoFactor) (useRecovery ? recovery : otp) = code;
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->signIn(email, password, otp, recovery,
                   [weak](std::optional<std::string> text, std::optional<std::string> outcome) {
                       auto model = weak.lock();
                       if (!model) return;
                       model->busy = false;
                       model->succeeded = false;
                       if (outcome == "2fa_required") {
                           model->twoFactor = true;
                           model->message.reset();
                       } else if (outcome == "2fa_invalid") {
                           model->code.clear();
                           model->message = text;
                       } else if (outcome == "sso_required") {
                           model->password.clear();
                           model->message = kSSOText;
                           model->report();
                           model->signInWithSSO(model->email);
                           return;
                       } else {
                           model->message = text;
                           if (!text && !outcome) {
                               model->password.clear();
                               model->code.clear();
                               model->twoFactor = false;
                               model->useRecovery = false;
                           }
                       }
                       model->report();
                   });
}

bool AccountPaneModel::canSignInWithSSO() const { return !busy && !twoFactor && hasAt(email); }

void AccountPaneModel::signInWithSSO(const std::string& address) {
    if (busy || !hasAt(address)) return;
    busy = true;
    report();
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->signInWithSSO(address, [weak](std::optional<std::string> text, std::optional<std::string> outcome) {
        auto model = weak.lock();
        if (!model) return;
        model->busy = false;
        model->succeeded = false;
        model->message = outcome == "sso_cancelled" ? std::nullopt : text;
        if (!text && !outcome) model->password.clear();
        model->report();
    });
}

bool AccountPaneModel::showsPasskeySignIn() const { return passkeysOffered && passkeysOffered(); }
bool AccountPaneModel::canSignInWithPasskey() const { return !busy && !twoFactor; }

void AccountPaneModel::signInWithPasskey() {
    if (busy) return;
    busy = true;
    report();
    std::weak_ptr<AccountPaneModel> weak = weak_from_this();
    store_->signInWithPasskey([weak](std::optional<std::string> text, std::optional<std::string> outcome) {
        auto model = weak.lock();
        if (!model) return;
        model->busy = false;
        model->succeeded = false;
        if (outcome == "passkey_cancelled") {
            model->message.reset();
        } else if (outcome == "sso_required") {
            model->message = kSSOText;
            if (auto& required = model->store_->ssoRequired()) {
                model->email = required->email;
                model->report();
                model->signInWithSSO(model->email);
                return;
            }
        } else {
            model->message = text;
            if (!text) model->password.clear();
        }
        model->report();
    });
}

void AccountPaneModel::toggleRecovery() {
    useRecovery = !useRecovery;
    code.clear();
    message.reset();
    report();
}

void AccountPaneModel::cancelTwoFactor() {
    twoFactor = false;
    useRecovery = false;
    code.clear();
    message.reset();
    report();
}

void AccountPaneModel::signOut() { store_->signOut(); }

void AccountPaneModel::createFreeAccount() { AccountPrompt::show(); }

// ---- passkeys ------------------------------------------------------------------------------------

std::shared_ptr<PasskeysSectionModel> PasskeysSectionModel::make(std::shared_ptr<AccountPaneModel> pane) {
    return std::shared_ptr<PasskeysSectionModel>(new PasskeysSectionModel(std::move(pane)));
}

std::optional<std::int64_t> PasskeysSectionModel::count() const {
    auto& user = pane_->store().user();
    if (!user) return std::nullopt;
    return user->passkeys;
}

bool PasskeysSectionModel::visible() const {
    if (pane_->showsPasskeySignIn()) return true;
    auto n = count();
    return n && *n > 0;
}

bool PasskeysSectionModel::showsAddButton() const { return pane_->showsPasskeySignIn(); }

std::string PasskeysSectionModel::addTitle() const { return asksPassword ? "Continue" : "Add Passkey…"; }

bool PasskeysSectionModel::canAdd() const { return !busy && !(asksPassword && password.empty()); }

void PasskeysSectionModel::add() {
    if (!canAdd()) return;
    busy = true;
    pane_->report();
    std::weak_ptr<PasskeysSectionModel> weak = weak_from_this();
    auto given = asksPassword ? std::optional(password) : std::nullopt;
    pane_->store().addPasskey(given, [weak](std::optional<std::string> text, std::optional<std::string> outcome) {
        auto section = weak.lock();
        if (!section) return;
        section->busy = false;
        auto& pane = *section->pane_;
        if (outcome == "password_required") {
            section->asksPassword = true;
            pane.message.reset();
        } else if (outcome == "passkey_cancelled") {
            pane.message.reset();
        } else {
            pane.setStatus(text ? text : std::optional<std::string>("Passkey added."), !text);
            if (!text || outcome == "password_invalid") section->password.clear();
            if (!text) section->asksPassword = false;
        }
        pane.report();
    });
}

void PasskeysSectionModel::cancel() {
    asksPassword = false;
    password.clear();
    pane_->report();
}

}  // namespace kn
