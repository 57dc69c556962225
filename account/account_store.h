#pragma once
// The technician's account as the program knows it: the signed-in user, the team's people, policy and
// company verification, the billing defaults the account keeps, and what the account API and the
// sign-in paths leave behind (a refusal by the team's access rules, a required single sign-on,
// "signed out by the server").
//
// One store with observing on is made by the application at start-up and set as current(); senders
// without a store of their own use currentOrFallback(). A store is always held by a shared_ptr
// (make()); requests hold it weakly, so an answer that arrives after the store is gone touches no
// state (the completion of accountRequest still runs; sign-in completions are dropped).
//
// "Signed in" means: an account token is stored (accountToken(), account_api.h). `user` is what the
// last account answer said.
//
// Threads: everything runs on the main thread; completions run on the main queue, never inside the
// call that started them (except accountRequest's no-address case, which completes at once).
// Views read the published fields through the getters and subscribe with observe(); every change of
// a published field calls the observers once, on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/team_policy.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"

namespace kn {

struct TeamVerification {
    std::string status;   // required
    std::string company;
    std::string domain;
    bool active = false;
    friend bool operator==(const TeamVerification&, const TeamVerification&) = default;
    // From the "verification" object; none without a "status" text or when not an object.
    static std::optional<TeamVerification> read(const Json& object);
};

class AccountStore : public std::enable_shared_from_this<AccountStore> {
public:
    struct User {
        std::string id;
        std::string email;
        std::string name;
        bool admin = false;
        bool isOperator = false;      // "operator"
        std::string firstName;        // "first_name", else the part of name before its first blank
        std::string lastName;         // "last_name"; without "first_name" the rest of name
        std::optional<std::int64_t> passkeys;
        friend bool operator==(const User&, const User&) = default;
        // From a "user" object; none without "id" and "email" texts.
        static std::optional<User> read(const Json& object);
    };
    struct Person {
        std::string id;
        std::string email;
        std::string name;
        friend bool operator==(const Person&, const Person&) = default;
        static std::optional<Person> read(const Json& object);
    };
    struct SSORequired {
        std::string email;  // trimmed, lower-cased
        std::string start;  // where the single sign-on starts
    };

    // With observing on the store starts up: observes kHostRegisteredNotification, refreshes (or asks
    // "status" when signed out) and refreshes once a day. With observing off it only holds its fields.
    static std::shared_ptr<AccountStore> make(bool observing);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    static std::shared_ptr<AccountStore> current();
    static void setCurrent(const std::shared_ptr<AccountStore>& store);  // held weakly
    static std::shared_ptr<AccountStore> fallback();                     // made on first use
    static std::shared_ptr<AccountStore> currentOrFallback();
    // Whether the current store's user is an operator.
    static bool isOperator();

    // ---- published fields -------------------------------------------------------------------------
    const std::optional<User>& user() const { return user_; }
    bool needsSetup() const { return needsSetup_; }
    bool billingOnServer() const { return billingOnServer_; }
    const std::vector<Person>& people() const { return people_; }
    bool signedOutByServer() const { return signedOutByServer_; }
    const std::optional<TeamPolicy>& policy() const { return policy_; }
    const std::optional<std::string>& accessRefusal() const { return accessRefusal_; }
    const std::optional<TeamVerification>& verification() const { return verification_; }
    // Not published, read by the panes:
    const std::optional<SSORequired>& ssoRequired() const { return ssoRequired_; }
    bool ssoInProgress() const { return ssoAttempt_ != nullptr; }
    dispatch::WallTime lastRefresh() const { return lastRefresh_; }
    void setLastRefresh(dispatch::WallTime when) { lastRefresh_ = when; }

    // Calls the closure after every change of a published field while the handle lives.
    [[nodiscard]] std::shared_ptr<void> observe(std::function<void()> changed);

    // Setters that run the change handling: user -> userChanged (operator logging, login vault);
    // policy -> stored in the defaults; accessRefusal -> logged.
    void setUser(std::optional<User> user);
    void setPolicy(std::optional<TeamPolicy> policy);
    void setAccessRefusal(std::optional<std::string> text);
    void setSSORequired(std::optional<SSORequired> required);

    // Hooks filled by the application.
    std::function<void()> onSignIn;
    std::function<void()> onSignOut;
    std::function<void()> onSignedOutByServer;
    std::function<void()> onNameChanged;

    // ---- the account API (account_request.cpp) ----------------------------------------------------
    // Sends the action. The client adds "app" (when absent), "vault": 1 and, with withToken, "token"
    // (the empty text when none is stored). With a ride key and a rider in accountServices() the
    // request is carried by the rider. The completion runs exactly once, on the main queue.
    void accountRequest(Json body, bool withToken, std::optional<std::string> rideKey, int timeoutSeconds,
                        AccountCompletion completion);
    void accountRequest(Json body, bool withToken, AccountCompletion completion) {
        accountRequest(std::move(body), withToken, std::nullopt, 20, std::move(completion));
    }
    // Signs out because the server refused this token; does nothing when it is not the stored token.
    void serverSignedOut(const std::string& token);

    // ---- refresh, team, billing, name (account_store.cpp) -----------------------------------------
    void refresh(std::move_only_function<void()> completion = {});
    void registerHost();
    void saveTeamPolicy(bool aiSummaries, MessageCompletion completion);
    void updateName(std::string firstName, std::string lastName, MessageCompletion completion);
    void uploadBillingDefaults();
    void applyRefresh(const AccountAnswer& answer);
    void applyBilling(const Json* userObject);
    void applyTeam(const Json* userObject);
    // Refreshes when signed in and more than a day has passed since lastRefresh. The application calls
    // it when the computer wakes.
    void systemDidWake();

    // ---- password sign-in (sign_in.cpp) -----------------------------------------------------------
    // "otp" is sent with its digits only, the recovery code trimmed of blanks and tabs.
    void signIn(std::string email, std::string password, std::optional<std::string> otp,
                std::optional<std::string> recoveryCode, SignInCompletion completion);
    void createFirstAccount(std::string setupCode, std::string name, std::string email, std::string password,
                            MessageCompletion completion);
    void changePassword(std::string currentPassword, std::string newPassword, std::string email,
                        MessageCompletion completion);
    // Sends the body with "auth_key" = signInKey(password, email), the key derived off the main thread.
    void sendWithSignInKey(Json body, std::string password, std::string email, bool withToken,
                           AccountCompletion completion);
    // Sends the body with the key under keyName; after "password_upgrade" sends the password itself
    // once under passwordName, unless the account is known to be on the sign-in key already.
    using KeyedCompletion = std::move_only_function<void(AccountAnswer answer, std::string key)>;
    void sendWithSignInKeyOrPassword(Json body, std::string password, std::string email, std::string keyName,
                                     std::string passwordName, bool withToken, KeyedCompletion completion);
    // The one completion of every sign-in that returns a token. password/key: password sign-in only.
    void completeSignIn(AccountAnswer answer, bool singleSignOn, SignInCompletion completion,
                        std::optional<std::string> password = std::nullopt, std::optional<std::string> key = std::nullopt);
    void signOut();
    void readPeople(const AccountAnswer& answer);

    // ---- single sign-on (single_sign_on.cpp) ------------------------------------------------------
    void signInWithSSO(std::string email, SignInCompletion completion);
    // Opens the start address (with challenge, state and "return=scheme") in the browser and waits for
    // handleSSOCallback(). A new start ends a waiting attempt as cancelled.
    void startSSO(std::string start, SignInCompletion completion);
    // Ends the waiting attempt as cancelled by the user (code "sso_cancelled").
    void cancelSSO();
    // The "kestrelon" "sso" address that the browser handed back. False when no attempt waits here.
    bool handleSSOCallback(const std::string& url);

    // ---- passkeys (passkeys.cpp) ------------------------------------------------------------------
    void signInWithPasskey(SignInCompletion completion);
    void addPasskey(std::optional<std::string> password, SignInCompletion completion);

private:
    explicit AccountStore(bool observing);
    void start();
    void changed();
    void userChanged(const std::optional<User>& previous);
    void clearAccount();
    void storePolicy(const std::optional<TeamPolicy>& policy);
    static std::optional<TeamPolicy> loadPolicy();
    void finishSSO(std::optional<std::string> url, std::optional<Error> error, std::string verifier, std::string state,
                   SignInCompletion completion);

    struct BillingDefaults {
        std::optional<double> rate;
        std::string currency;
        std::int64_t increment = 0;
        friend bool operator==(const BillingDefaults&, const BillingDefaults&) = default;
    };
    struct SSOAttempt;

    bool observing_ = false;
    std::optional<User> user_;
    bool needsSetup_ = false;
    bool billingOnServer_ = false;
    std::vector<Person> people_;
    bool signedOutByServer_ = false;
    std::optional<TeamPolicy> policy_;
    std::optional<std::string> accessRefusal_;
    std::optional<SSORequired> ssoRequired_;
    std::shared_ptr<SSOAttempt> ssoAttempt_;
    dispatch::WallTime lastRefresh_{};
    dispatch::RepeatingTimer refreshTimer_;
    std::optional<TeamVerification> verification_;
    std::optional<BillingDefaults> serverBilling_;
    NotificationCenter::Observation hostRegistered_;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 0;
};

// Whether the detailed diagnostic lines are written: true while the current store's user is an
// operator. Any thread (behind its own lock).
bool operatorLogging();

// Handles a "kestrelon://sso?..." address from the application's URL routing: hands it to the store
// whose single sign-on waits for it. False when none waits (the router then ignores the address).
bool handleSSOCallback(const std::string& url);

}  // namespace kn
