#pragma once
// What the account pane of Settings holds and decides, without the widgets: the form fields, which
// section shows, when each button is enabled, and how each operation's completion turns into the
// status line and form changes. Also the passkeys section inside the signed-in group, which writes
// its results into the pane's status line.
//
// The pane talks to the server only through the account store (account_store.h). Its own fields are
// never stored. Main thread only; completions hold the model weakly, so a pane closed meanwhile is
// left alone. onChange runs after every change the model makes (and after every change of the store).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_store.h"

namespace kn {

class AccountPaneModel : public std::enable_shared_from_this<AccountPaneModel> {
public:
    enum class Section { signedIn, firstAccount, signIn };

    static std::shared_ptr<AccountPaneModel> make(std::shared_ptr<AccountStore> store);
    AccountStore& store() const { return *store_; }

    // The form; the view writes the text fields as they are edited.
    std::string email, password, name, setupCode;
    std::optional<std::string> message;  // the status line
    bool succeeded = false;              // status line colour: true secondary, false red
    bool busy = false;
    std::string oldPassword, newPassword;
    std::string firstName, lastName;
    bool twoFactor = false;
    bool useRecovery = false;
    std::string code;

    std::function<void()> onChange;
    // Whether passkeys can be used here; tests replace it.
    std::function<bool()> passkeysOffered;

    Section section() const;

    // The pane came on screen: asks "status" while signed out, then takes the prompt's pending address.
    void appear();
    // The signed-in section came on screen: refreshes the account when the last refresh is over 60 s old.
    void signedInAppear();

    bool showsSaveName() const;
    bool canSaveName() const;
    void saveName();

    bool canChangePassword() const;
    void changePassword();

    bool canCreateAccount() const;
    void createAccount();

    bool canSignIn() const;
    void signIn();
    bool canSignInWithSSO() const;
    void signInWithSSO(const std::string& address);
    bool showsPasskeySignIn() const;
    bool canSignInWithPasskey() const;
    void signInWithPasskey();
    void toggleRecovery();
    void cancelTwoFactor();
    void signOut();
    void createFreeAccount();

    // Sets the status line and reports the change.
    void setStatus(std::optional<std::string> text, bool success);
    void report();

private:
    explicit AccountPaneModel(std::shared_ptr<AccountStore> store);
    void storeChanged();
    void takeNamesFromUser();

    std::shared_ptr<AccountStore> store_;
    std::shared_ptr<void> observation_;
    std::optional<AccountStore::User> seenUser_;
    // The flag of the pane's own "status" answer, used until the store can be asked to apply it.
    std::optional<bool> statusNeedsSetup_;
};

// The passkeys section of the signed-in group.
class PasskeysSectionModel : public std::enable_shared_from_this<PasskeysSectionModel> {
public:
    static std::shared_ptr<PasskeysSectionModel> make(std::shared_ptr<AccountPaneModel> pane);

    bool busy = false;
    bool asksPassword = false;
    std::string password;

    // Present when passkeys are offered, else only while the user has at least one passkey.
    bool visible() const;
    bool showsAddButton() const;
    std::string addTitle() const;  // "Add Passkey…" or "Continue"
    bool canAdd() const;
    // The count row's value, none when no user or no count.
    std::optional<std::int64_t> count() const;
    void add();
    void cancel();

private:
    explicit PasskeysSectionModel(std::shared_ptr<AccountPaneModel> pane) : pane_(std::move(pane)) {}
    std::shared_ptr<AccountPaneModel> pane_;
};

}  // namespace kn
