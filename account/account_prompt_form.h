#pragma once
// What the account prompt's view holds and does, without the view: the e-mail field, the link
// request and its answer, the form and its "check your inbox" state, and the sentence about the use
// so far. The view (account/ui/account_prompt_window.h) shows these fields and calls these actions;
// onChange runs after every change, onRelayout whenever the shown content changes height (sentTo or
// problem changed).
//
// Main thread only. The request's completion holds the form weakly: a window closed meanwhile drops it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_prompt.h"

namespace kn {

class AccountPromptForm : public std::enable_shared_from_this<AccountPromptForm> {
public:
    static std::shared_ptr<AccountPromptForm> make(std::vector<AccountPrompt::Computer> computers, int days,
                                                   AccountPrompt::Done done);

    const std::vector<AccountPrompt::Computer>& computers() const { return computers_; }
    int days() const { return days_; }
    const std::string& email() const { return email_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& problem() const { return problem_; }
    bool exists() const { return exists_; }
    const std::optional<std::string>& suggestion() const { return suggestion_; }
    const std::optional<std::string>& sentTo() const { return sentTo_; }

    // The sentence under the title.
    std::string subtitle() const;
    // The primary button of the form: "Sign In" while the server said the address has an account.
    std::string primaryTitle() const;
    // "Create Free Account" is enabled: not busy and the field holds more than blanks and tabs.
    bool canCreate() const;

    std::function<void()> onChange;
    std::function<void()> onRelayout;

    // ---- the form ---------------------------------------------------------------------------------
    void setEmail(std::string text);  // every edit clears the problem, exists and the suggestion
    void returnPressed();             // Sign In while exists, else as Create Free Account
    void primary();                   // the primary button
    void createAccount();
    void useSuggestion();
    void alreadyHaveAccount();
    void dontAskAgain();
    void notNow();
    // ---- the sent state ---------------------------------------------------------------------------
    void openSignUpPage();
    void changeAddress();
    void sendAgain();
    void signInSent();
    void doneSent();

    // Validates and sends the link request for the address.
    void sendLink(const std::string& address);
    void applyAnswer(const AccountPrompt::LinkAnswer& answer, const std::string& address);

private:
    AccountPromptForm(std::vector<AccountPrompt::Computer> computers, int days, AccountPrompt::Done done);
    void setProblem(std::optional<std::string> problem);
    void setSentTo(std::optional<std::string> sentTo);
    void report();
    void finishWith(AccountPrompt::Outcome outcome);

    std::vector<AccountPrompt::Computer> computers_;
    int days_;
    AccountPrompt::Done done_;
    std::string email_;
    bool busy_ = false;
    std::optional<std::string> problem_;
    bool exists_ = false;
    std::optional<std::string> suggestion_;
    std::optional<std::string> sentTo_;
    bool relayout_ = false;
};

}  // namespace kn
