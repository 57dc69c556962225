#include "account/account_prompt_form.h"

#include "account/account_store.h"
#include "platform/text/localized.h"

namespace kn {
namespace {

std::string trimBlanksAndTabs(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::shared_ptr<AccountPromptForm> AccountPromptForm::make(std::vector<AccountPrompt::Computer> computers, int days,
                                                           AccountPrompt::Done done) {
    return std::shared_ptr<AccountPromptForm>(new AccountPromptForm(std::move(computers), days, std::move(done)));
}

AccountPromptForm::AccountPromptForm(std::vector<AccountPrompt::Computer> computers, int days, AccountPrompt::Done done)
    : computers_(std::move(computers)), days_(days), done_(std::move(done)) {}

std::string AccountPromptForm::subtitle() const {
    if (computers_.size() < 3 || days_ < 3)
        return text::localized("A free account keeps your computers with you, on every Mac and PC you sign in on.");
    std::string names = computers_[0].name + ", " + computers_[1].name + " and ";
    if (computers_.size() == 3)
        names += computers_[2].name;
    else
        names += std::to_string(computers_.size() - 2) + " more";
    return std::to_string(computers_.size()) + " computers on " + std::to_string(days_) + " days: " + names +
           ". A free account keeps them with you, on every Mac and PC you sign in on.";
}

std::string AccountPromptForm::primaryTitle() const {
    return text::localized(exists_ ? "Sign In" : "Create Free Account");
}

bool AccountPromptForm::canCreate() const { return !busy_ && !trimBlanksAndTabs(email_).empty(); }

void AccountPromptForm::report() {
    if (relayout_) {
        relayout_ = false;
        if (onRelayout) onRelayout();
    }
    if (onChange) onChange();
}

void AccountPromptForm::setProblem(std::optional<std::string> problem) {
    if (problem != problem_) relayout_ = true;
    problem_ = std::move(problem);
}

void AccountPromptForm::setSentTo(std::optional<std::string> sentTo) {
    if (sentTo != sentTo_) relayout_ = true;
    sentTo_ = std::move(sentTo);
}

void AccountPromptForm::finishWith(AccountPrompt::Outcome outcome) {
    if (done_) done_(std::move(outcome));
}

void AccountPromptForm::setEmail(std::string text) {
    if (text == email_) return;
    email_ = std::move(text);
    setProblem(std::nullopt);
    exists_ = false;
    suggestion_.reset();
    report();
}

void AccountPromptForm::returnPressed() {
    if (exists_) {
        finishWith(AccountPrompt::Outcome::signIn(email_));
        return;
    }
    createAccount();
}

void AccountPromptForm::primary() {
    if (exists_) {
        finishWith(AccountPrompt::Outcome::signIn(email_));
    } else if (canCreate()) {
        createAccount();
    }
}

void AccountPromptForm::createAccount() {
    busy_ = true;
    setProblem(std::nullopt);
    report();
    sendLink(email_);
}

void AccountPromptForm::useSuggestion() {
    if (!suggestion_) return;
    email_ = *suggestion_;
    busy_ = true;
    setProblem(std::nullopt);
    report();
    sendLink(email_);
}

void AccountPromptForm::alreadyHaveAccount() { finishWith(AccountPrompt::Outcome::signIn(email_)); }
void AccountPromptForm::dontAskAgain() { finishWith(AccountPrompt::Outcome::never()); }
void AccountPromptForm::notNow() { finishWith(AccountPrompt::Outcome::notNow()); }

void AccountPromptForm::openSignUpPage() {
    if (sentTo_) AccountPrompt::openSignUpPage(*sentTo_);
}

void AccountPromptForm::changeAddress() {
    setSentTo(std::nullopt);
    report();
}

void AccountPromptForm::sendAgain() {
    if (busy_ || !sentTo_) return;
    busy_ = true;
    setProblem(std::nullopt);
    report();
    sendLink(*sentTo_);
}

void AccountPromptForm::signInSent() { finishWith(AccountPrompt::Outcome::signIn(sentTo_.value_or(""))); }
void AccountPromptForm::doneSent() { finishWith(AccountPrompt::Outcome::sent()); }

void AccountPromptForm::sendLink(const std::string& typed) {
    std::string address = trimBlanksAndTabs(typed);
    bool plausible = address.find('@') != std::string::npos && address.find('.') != std::string::npos &&
                     address.find(' ') == std::string::npos;
    if (!plausible) {
        busy_ = false;
        setProblem(AccountPrompt::LinkAnswer{AccountPrompt::LinkAnswer::Kind::invalid, {}, {}}.message());
        report();
        return;
    }
    auto store = AccountStore::current();
    if (!store) {
        busy_ = false;
        setProblem(serverErrorMessage(0));
        report();
        return;
    }
    std::weak_ptr<AccountPromptForm> weak = weak_from_this();
    AccountPrompt::sendSignUpLink(*store, address, [weak, address](AccountAnswer answer) {
        auto form = weak.lock();
        auto result = AccountPrompt::linkAnswer(answer);
        if (form) form->applyAnswer(result, address);
    });
}

void AccountPromptForm::applyAnswer(const AccountPrompt::LinkAnswer& answer, const std::string& address) {
    busy_ = false;
    using Kind = AccountPrompt::LinkAnswer::Kind;
    if (answer.kind == Kind::typo) suggestion_ = answer.suggestion;
    if (answer.kind == Kind::sent) setSentTo(address);
    if (answer.kind == Kind::exists) {
        exists_ = true;
        setSentTo(std::nullopt);
    }
    setProblem(answer.message());
    report();
}

}  // namespace kn
