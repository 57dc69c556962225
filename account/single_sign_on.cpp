// Single sign-on: discovery, the start address with its one-time verifier, challenge and state, the
// user's browser, the check of the address that comes back, and the exchange for an account token.

#include "account/single_sign_on.h"

#include <algorithm>
#include <cctype>

#include "account/account_services.h"
#include "account/account_store.h"
#include "account/sign_in.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/desktop/open_url.h"
#include "platform/log/log.h"
#include "platform/net/url.h"

namespace kn {

struct AccountStore::SSOAttempt {
    std::string verifier;
    std::string state;
    SignInCompletion completion;
};

namespace {

std::weak_ptr<AccountStore>& waitingStore() {
    static std::weak_ptr<AccountStore> store;
    return store;
}

std::string trimmedSpace(std::string_view text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> randomURLText(std::size_t count) {
    auto bytes = crypto::randomBytes(count);
    if (!bytes) return std::nullopt;
    return crypto::base64UrlEncode(*bytes);
}

std::string domainOf(const std::string& email) {
    std::string last;
    std::size_t start = 0;
    while (start <= email.size()) {
        auto end = email.find('@', start);
        if (end == std::string::npos) end = email.size();
        if (end > start) last = email.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? email : last;
}

}  // namespace

std::string ssoChallenge(std::string_view verifier) { return crypto::base64UrlEncode(crypto::sha256(verifier)); }

std::string ssoErrorText(std::string_view code) {
    if (code == "sso_expired" || code == "sso_code") return "The sign-in took too long or was already used. Please try again.";
    if (code == "sso_inactive") return "Single sign-on is turned off for your team. Sign in with your password.";
    if (code == "sso_domain")
        return "Your company's sign-in sent an address that isn't at your company's domain. Ask your team's administrator.";
    if (code == "sso_other_team")
        return "Your address already has an account in another Kestrelon team. Ask your team's administrator.";
    if (code == "sso_no_account")
        return "You don't have an account in your team yet. Ask your team's administrator to add you.";
    if (code == "sso_disabled") return "This account is disabled.";
    if (code == "sso_denied") return "The sign-in was cancelled at your company's sign-in.";
    return "Your company's sign-in didn't answer in a way Kestrelon accepts. Your team's administrator sees why on the "
           "website under Team \u203a Single sign-on.";
}

void AccountStore::signInWithSSO(std::string email, SignInCompletion completion) {
    std::string trimmed = trimmedSpace(email);
    if (ssoRequired_ && ssoRequired_->email == lowered(trimmed)) {
        auto start = std::move(ssoRequired_->start);
        ssoRequired_.reset();
        return startSSO(std::move(start), std::move(completion));
    }
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(Json{{"a", "sso_discover"}, {"email", trimmed}}, false,
        [weak, trimmed, completion = std::move(completion)](AccountAnswer answer) mutable {
            auto store = weak.lock();
            if (!store) return;
            if (!answer) return completion(accountUserText(answer.error()), answer.error().serverCode);
            auto sso = answer->find("sso");
            auto start = answer->find("start");
            if (sso != answer->end() && sso->is_boolean() && sso->get<bool>() && start != answer->end() && start->is_string())
                return store->startSSO(start->get<std::string>(), std::move(completion));
            completion("Single sign-on isn't set up for " + domainOf(trimmed) + ". Sign in with your password.",
                       std::string("sso_none"));
        });
}

void AccountStore::startSSO(std::string start, SignInCompletion completion) {
    bool https = start.starts_with("https://");
    bool plainTowardsPlain = start.starts_with("http://") && accountServerURL().starts_with("http://");
    if (!https && !plainTowardsPlain) return completion(std::string(kUnexpectedAnswer), std::nullopt);

    auto verifier = randomURLText(32);
    auto state = randomURLText(16);
    if (!verifier || !state) return completion(std::string(kUnexpectedAnswer), std::nullopt);
    std::string address = start + (start.find('?') != std::string::npos ? "&" : "?") + "client=app&challenge=" +
                          ssoChallenge(*verifier) + "&state=" + *state + "&return=scheme";
    auto parts = net::parseUrl(address);
    if (!parts || parts->host.empty()) return completion(std::string(kUnexpectedAnswer), std::nullopt);

    cancelSSO();  // one attempt at a time: a new start ends the one still waiting
    ssoAttempt_ = std::make_shared<SSOAttempt>(SSOAttempt{*verifier, *state, std::move(completion)});
    waitingStore() = weak_from_this();
    auto& opener = accountServices().openURL;
    bool opened = opener ? opener(address) : desktop::openURL(address);
    if (!opened) {
        auto attempt = std::move(ssoAttempt_);
        log::write("account", "single sign-on: no browser could be opened");
        attempt->completion(std::string(kUnexpectedAnswer), std::nullopt);
    }
}

void AccountStore::cancelSSO() {
    if (!ssoAttempt_) return;
    auto attempt = std::move(ssoAttempt_);
    dispatch::mainQueue().async([attempt] { attempt->completion(std::nullopt, std::string("sso_cancelled")); });
}

bool AccountStore::handleSSOCallback(const std::string& address) {
    if (!ssoAttempt_) return false;
    auto attempt = std::move(ssoAttempt_);
    std::weak_ptr<AccountStore> weak = weak_from_this();
    dispatch::mainQueue().async([weak, attempt, address] {
        auto store = weak.lock();
        if (!store) return;
        store->finishSSO(address, std::nullopt, attempt->verifier, attempt->state, std::move(attempt->completion));
    });
    return true;
}

bool handleSSOCallback(const std::string& address) {
    auto store = waitingStore().lock();
    return store && store->handleSSOCallback(address);
}

void AccountStore::finishSSO(std::optional<std::string> address, std::optional<Error> error, std::string verifier,
                             std::string state, SignInCompletion completion) {
    ssoAttempt_.reset();
    if (error) return completion(accountUserText(*error), std::nullopt);
    auto failed = [&] { completion(ssoErrorText("sso_failed"), std::string("sso_failed")); };
    if (!address) return failed();
    auto parts = net::parseUrl(*address);
    if (!parts || parts->host != "sso") return failed();

    std::map<std::string, std::optional<std::string>> items;
    for (auto& [name, value] : net::queryItems(parts->query)) items[name] = value;  // a later item wins
    auto stateItem = items.find("state");
    if (stateItem == items.end() || stateItem->second != state)
        return completion(ssoErrorText("sso_expired"), std::string("sso_expired"));
    if (auto errorItem = items.find("error"); errorItem != items.end()) {
        auto code = errorItem->second.value_or("");
        return completion(ssoErrorText(code), code);
    }
    auto codeItem = items.find("code");
    if (codeItem == items.end() || !codeItem->second || codeItem->second->empty()) return failed();

    Json body{{"a", "sso_exchange"}, {"code", *codeItem->second}, {"verifier", verifier},
              {"lang", accountLanguage()}, {"app", accountAppFacts()}};
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(std::move(body), false, [weak, completion = std::move(completion)](AccountAnswer answer) mutable {
        auto store = weak.lock();
        if (!store) return;
        if (auto code = answerCode(answer); code && code->starts_with("sso_"))
            return completion(ssoErrorText(*code), code);
        store->completeSignIn(std::move(answer), true, std::move(completion));
    });
}

}  // namespace kn
