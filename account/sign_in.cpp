// Password sign-in: the sign-in key, the one-time move of an older account to it, sign-in, the first
// account, the password change, the shared sign-in completion and sign-out.

#include "account/sign_in.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "account/account_services.h"
#include "account/account_store.h"
#include "app/foundation/feature_usage.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/hash.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {
namespace {

constexpr const char* kPasswordRefusedText =
    "The server asked for your password itself. Kestrelon no longer sends it for this account, so it wasn't sent.";

// Derivations take a noticeable fraction of a second each; they run here, never on the main thread.
// The crypto library starts before the queue, so at exit the queue ends its thread (after the
// derivations still waiting) before the library cleans up.
dispatch::Queue& keyQueue() {
    static auto queue = (crypto::initialize(), dispatch::makeSerialQueue("kestrelon.account.keys"));
    return *queue;
}

// The accounts known to be on the sign-in key; read once per process, touched on the main thread.
struct KeyAccounts {
    bool loaded = false;
    std::set<std::string> emails;
};
KeyAccounts& keyAccountsStorage() {
    static KeyAccounts accounts;
    return accounts;
}
KeyAccounts& keyAccounts() {
    auto& accounts = keyAccountsStorage();
    if (!accounts.loaded) {
        accounts.loaded = true;
        if (auto list = accountDefaults().stringArray(kSignInKeyAccountsDefault))
            accounts.emails.insert(list->begin(), list->end());
    }
    return accounts;
}

void recordSignInKeyAccount(const AccountAnswer& answer, std::string_view email) {
    if (!answer) {
        auto code = answer.error().serverCode;
        if (code != "2fa_required" && code != "2fa_invalid") return;
    }
    auto& accounts = keyAccounts();
    if (!accounts.emails.insert(signInKeyEmail(email)).second) return;
    // std::set keeps them sorted ascending.
    (void)accountDefaults().set(kSignInKeyAccountsDefault, Json(std::vector<std::string>(accounts.emails.begin(), accounts.emails.end())));
}

std::string trimmedBlanksAndTabs(std::string text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string languageOf(std::string preferred) {
    if (preferred.empty()) return "en";
    if (preferred.starts_with("zh")) return preferred;
    return preferred.substr(0, preferred.find('-'));
}

}  // namespace

std::string signInKeyEmail(std::string_view email) {
    constexpr std::string_view trimmed("\x20\x09\x0A\x0D\x00\x0B", 6);
    auto first = email.find_first_not_of(trimmed);
    if (first == std::string_view::npos) return {};
    std::string out(email.substr(first, email.find_last_not_of(trimmed) - first + 1));
    // Only ASCII letters: every other character, an upper-case A with diaeresis too, stays as typed.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string signInKey(std::string_view password, std::string_view email) {
    std::string salt(kSignInKeyLabel);
    salt += '\n';
    salt += signInKeyEmail(email);
    auto derived = crypto::pbkdf2(crypto::Digest::sha256, crypto::bytesOf(password), crypto::bytesOf(salt),
                                  kSignInKeyIterations, 32);
    if (!derived) return {};
    auto key = crypto::base64Encode(*derived);
    crypto::wipe(*derived);
    return key;
}

std::string accountLanguage() {
    // English is the only localisation the program ships, so it is the bundle's preferred one.
    return languageOf("en");
}

std::optional<std::string> accountPageURL() { return accountWebPage("/account/"); }

bool isSignInKeyAccount(std::string_view email) { return keyAccounts().emails.contains(signInKeyEmail(email)); }

void resetSignInKeyAccountsForTesting() {
    keyAccountsStorage().loaded = false;
    keyAccountsStorage().emails.clear();
}

// ---- senders ------------------------------------------------------------------------------------

void AccountStore::sendWithSignInKey(Json body, std::string password, std::string email, bool withToken,
                                     AccountCompletion completion) {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    keyQueue().async([weak, body = std::move(body), password = std::move(password), email = std::move(email), withToken,
                      completion = std::move(completion)]() mutable {
        auto key = signInKey(password, email);
        dispatch::mainQueue().async([weak, body = std::move(body), key = std::move(key), withToken,
                                     completion = std::move(completion)]() mutable {
            auto store = weak.lock();
            if (!store) return;
            body["auth_key"] = key;
            store->accountRequest(std::move(body), withToken, std::move(completion));
        });
    });
}

void AccountStore::sendWithSignInKeyOrPassword(Json body, std::string password, std::string email, std::string keyName,
                                               std::string passwordName, bool withToken, KeyedCompletion completion) {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    keyQueue().async([weak, body = std::move(body), password = std::move(password), email = std::move(email),
                      keyName = std::move(keyName), passwordName = std::move(passwordName), withToken,
                      completion = std::move(completion)]() mutable {
        auto key = signInKey(password, email);
        dispatch::mainQueue().async([weak, body = std::move(body), password = std::move(password), email = std::move(email),
                                     key = std::move(key), keyName = std::move(keyName),
                                     passwordName = std::move(passwordName), withToken,
                                     completion = std::move(completion)]() mutable {
            auto store = weak.lock();
            if (!store) return;
            body[keyName] = key;
            Json sent = body;
            store->accountRequest(std::move(sent), withToken,
                [weak, body = std::move(body), password = std::move(password), email = std::move(email), key,
                 passwordName = std::move(passwordName), withToken,
                 completion = std::move(completion)](AccountAnswer answer) mutable {
                    if (answerCode(answer) != "password_upgrade") {
                        recordSignInKeyAccount(answer, email);
                        return completion(std::move(answer), key);
                    }
                    if (isSignInKeyAccount(email)) {
                        log::write("account", "the server asked for the password itself of an account on the sign-in key \u2013 not sent");
                        return completion(std::unexpected(accountClientError(401, kPasswordRefusedText, "password_refused")), key);
                    }
                    auto store = weak.lock();
                    if (!store) return;
                    log::write("account", "moving the account to the sign-in key (the password itself once)");
                    body[passwordName] = password;
                    store->accountRequest(std::move(body), withToken,
                        [email = std::move(email), key, completion = std::move(completion)](AccountAnswer again) mutable {
                            recordSignInKeyAccount(again, email);
                            completion(std::move(again), key);
                        });
                });
        });
    });
}

// ---- sign-in, first account, password change ----------------------------------------------------

void AccountStore::signIn(std::string email, std::string password, std::optional<std::string> otp,
                          std::optional<std::string> recoveryCode, SignInCompletion completion) {
    Json body{{"a", "login"}, {"email", email}, {"app", accountAppFacts()}, {"lang", accountLanguage()}};
    if (otp) body["otp"] = digitsOnly(*otp);
    if (recoveryCode) body["recovery_code"] = trimmedBlanksAndTabs(*recoveryCode);
    std::weak_ptr<AccountStore> weak = weak_from_this();
    sendWithSignInKeyOrPassword(std::move(body), password, email, "auth_key", "password", false,
        [weak, password, completion = std::move(completion)](AccountAnswer answer, std::string key) mutable {
            auto store = weak.lock();
            if (!store) return;
            store->completeSignIn(std::move(answer), false, std::move(completion), password, std::move(key));
        });
}

void AccountStore::createFirstAccount(std::string setupCode, std::string name, std::string email, std::string password,
                                      MessageCompletion completion) {
    Json body{{"a", "setup"}, {"setup_code", setupCode}, {"name", name}, {"email", email}};
    std::weak_ptr<AccountStore> weak = weak_from_this();
    sendWithSignInKey(std::move(body), std::move(password), std::move(email), false,
        [weak, completion = std::move(completion)](AccountAnswer answer) mutable {
            auto store = weak.lock();
            if (!store) return;
            store->completeSignIn(std::move(answer), false,
                [completion = std::move(completion)](std::optional<std::string> message, std::optional<std::string>) mutable {
                    completion(std::move(message));
                });
        });
}

void AccountStore::changePassword(std::string currentPassword, std::string newPassword, std::string email,
                                  MessageCompletion completion) {
    std::weak_ptr<AccountStore> weak = weak_from_this();
    // The new key first, then (inside the sender) the current one, one after the other.
    keyQueue().async([weak, currentPassword = std::move(currentPassword), newPassword = std::move(newPassword),
                      email = std::move(email), completion = std::move(completion)]() mutable {
        auto newKey = signInKey(newPassword, email);
        dispatch::mainQueue().async([weak, currentPassword = std::move(currentPassword), newPassword = std::move(newPassword),
                                     email = std::move(email), newKey = std::move(newKey),
                                     completion = std::move(completion)]() mutable {
            auto store = weak.lock();
            if (!store) return;
            Json body{{"a", "password"}, {"new_auth_key", newKey}};
            store->sendWithSignInKeyOrPassword(std::move(body), std::move(currentPassword), std::move(email), "old_auth_key", "old", true,
                [newPassword = std::move(newPassword), newKey, completion = std::move(completion)](AccountAnswer answer, std::string) mutable {
                    if (!answer) return completion(accountUserText(answer.error()));
                    if (auto& vault = accountServices().useLoginVaultPassword) vault(newPassword, newKey);
                    completion(std::nullopt);
                });
        });
    });
}

void AccountStore::completeSignIn(AccountAnswer answer, bool singleSignOn, SignInCompletion completion,
                                  std::optional<std::string> password, std::optional<std::string> key) {
    if (!answer) return completion(accountUserText(answer.error()), answer.error().serverCode);
    auto token = answer->find("token");
    if (token == answer->end() || !token->is_string()) return completion(std::string(kUnexpectedAnswer), std::nullopt);

    if (auto stored = storeAccountToken(token->get<std::string>()); !stored) {
        // Reporting success here would sign the technician in until the next start only.
        return completion("Kestrelon couldn't keep your sign-in because the keychain didn't save it: " + stored.error().message,
                          std::string("keychain_failed"));
    }
    (void)accountDefaults().set(kSignedInWithSSODefault, singleSignOn);
    auto userObject = answer->find("user");
    const Json* user = userObject != answer->end() ? &*userObject : nullptr;
    setUser(user ? User::read(*user) : std::nullopt);
    applyTeam(user);
    needsSetup_ = false;
    signedOutByServer_ = false;
    changed();
    countFeature(Feature::signIn);
    if (password && key)
        if (auto& vault = accountServices().useLoginVaultPassword) vault(*password, *key);
    completion(std::nullopt, std::nullopt);
    registerHost();
    if (onSignIn) onSignIn();
    refresh();
}

void AccountStore::signOut() {
    if (accountToken()) accountRequest(Json{{"a", "logout"}}, true, [](AccountAnswer) {});
    removeAccountToken();
    (void)accountDefaults().set(kSignedInWithSSODefault, false);
    clearAccount();
    if (onSignOut) onSignOut();
}

void AccountStore::readPeople(const AccountAnswer& answer) {
    if (!answer) return;
    std::vector<Person> people;
    if (auto list = answer->find("people"); list != answer->end() && list->is_array())
        for (auto& entry : *list)
            if (auto person = Person::read(entry)) people.push_back(std::move(*person));
    people_ = std::move(people);
    changed();
}

}  // namespace kn
