#pragma once
// The account prompt's window: a header picture, the sentence about the use so far, three cards of
// what an account brings, the e-mail field that asks for a sign-up link, and the "check your inbox"
// state. Everything it shows and does comes from AccountPromptForm; the window re-fits its height
// (top edge kept) when the message line or the state changes.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_prompt.h"
#include "account/account_prompt_form.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kn::ui {

class AccountPromptWindow : public QWidget {
public:
    AccountPromptWindow(std::vector<AccountPrompt::Computer> computers, int days, AccountPrompt::Done done);
    AccountPromptForm& form() const { return *form_; }
    // Called when the window is about to close by any means.
    std::function<void()> onWillClose;

    QLineEdit* emailField() const { return email_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* sendAgainButton() const { return sendAgain_; }
    QLabel* problemLabel() const { return problem_; }
    bool showsSentState() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void fit();

    std::shared_ptr<AccountPromptForm> form_;
    QWidget* pages_;
    QWidget* formPage_;
    QWidget* sentPage_;
    QLineEdit* email_;
    QPushButton* primary_;
    QLabel* problem_;
    QPushButton* useSuggestion_;
    QWidget* problemRow_;
    QLabel* sentText_;
    QLabel* sentProblem_;
    QPushButton* sendAgain_;
};

// The makeWindow hook: the window wrapped for the prompt.
std::shared_ptr<AccountPrompt::Window> makeAccountPromptWindow(std::vector<AccountPrompt::Computer> computers, int days,
                                                               AccountPrompt::Done done);

// Installs the prompt's hooks with the application's state taken from Qt (active application, key
// window) and registers the key-window observer once.
void installAccountPrompt(std::function<QWidget*()> mainWindow, std::function<void()> openSignIn,
                          std::function<std::optional<std::vector<AccountPrompt::ViewerPhase>>()> viewerPhases = {},
                          std::function<std::optional<std::string>(const std::string&)> savedComputerName = {});

}  // namespace kn::ui
