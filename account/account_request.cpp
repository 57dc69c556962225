// accountRequest: the one way account actions reach the server, and what every answer does to the
// store (refusals by the team's access rules, a required single sign-on, sign-out by the server).

#include <algorithm>
#include <cctype>

#include "account/account_services.h"
#include "account/account_store.h"
#include "platform/log/log.h"
#include "platform/net/url.h"

namespace kn {
namespace {

constexpr const char* kAccessPolicy = "access-policy";
constexpr const char* kAccessPolicyText = "Your team's access rules don't allow this from here or at this time.";

std::optional<std::string> textOf(const std::optional<Json>& object, const char* key) {
    if (!object) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string trimmedLower(std::string text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What one answer means, worked out on the thread it arrived on: the reading, after the shared
// services (update required, notices) have seen the answer.
AccountAnswerReading classify(const Result<net::HttpResponse>& result, const std::optional<std::string>& tokenSent,
                              const std::optional<std::string>& bodyEmail) {
    AccountAnswerReading outcome;
    if (result) outcome = readAccountAnswer(result->status, result->body, tokenSent.has_value(), bodyEmail);
    const std::optional<Json>& object = outcome.object;

    auto& services = accountServices();
    if (result && result->status == 426) {
        if (services.readUpdateRequired) services.readUpdateRequired(result->body);
    } else if (services.applyUpdateRequired) {
        std::optional<Json> update;
        if (object && object->contains("update")) update = object->at("update");
        services.applyUpdateRequired(std::move(update));
    }
    if (services.receiveNotices) {
        std::optional<Json> notices, all;
        if (object && object->contains("notices")) notices = object->at("notices");
        if (object && object->contains("noticesAll")) all = object->at("noticesAll");
        services.receiveNotices(std::move(notices), std::move(all));
    }

    if (!result) {
        AccountError error;
        static_cast<Error&>(error) = result.error();
        outcome.answer = std::unexpected(std::move(error));
    }
    return outcome;
}

}  // namespace

AccountAnswerReading readAccountAnswer(int status, std::string_view body, bool tokenSent,
                                       const std::optional<std::string>& bodyEmail) {
    AccountAnswerReading outcome;
    std::optional<Json>& object = outcome.object;
    auto parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
    if (status == 200 && object) {
        outcome.answer = *object;
        return outcome;
    }

    std::string message = textOf(object, "error").value_or(serverErrorMessage(status));
    std::optional<std::string> code = textOf(object, "code");
    if (message == kAccessPolicy) {
        code = kAccessPolicy;
        message = textOf(object, "message").value_or(kAccessPolicyText);
    }
    if (code == kAccessPolicy) outcome.refusal = message;
    if (code == "sso_required" && object) {
        auto sso = object->find("sso");
        if (sso != object->end() && sso->is_object() && sso->contains("start") && (*sso)["start"].is_string()) {
            std::string start = (*sso)["start"].get<std::string>();
            std::optional<std::string> email = bodyEmail;
            if (!email) {
                if (auto parts = net::parseUrl(start))
                    for (auto& [name, value] : net::queryItems(parts->query))
                        if (name == "email" && value) email = *value;  // the last one counts
            }
            if (email) outcome.ssoRequired = AccountAnswerReading::SSOStart{trimmedLower(*email), start};
        }
    }
    outcome.signedOutByServer = status == 401 && !code && tokenSent;
    outcome.answer = std::unexpected(accountClientError(status, std::move(message), std::move(code)));
    return outcome;
}

void AccountStore::accountRequest(Json body, bool withToken, std::optional<std::string> rideKey, int timeoutSeconds,
                                  AccountCompletion completion) {
    auto address = accountEndpoint("/account.php");
    if (!address) {
        // No request can be formed: the one case that completes before returning.
        completion(std::unexpected(accountClientError(0, serverErrorMessage(0))));
        return;
    }
    if (!body.is_object()) body = Json::object();
    if (!body.contains("app")) body["app"] = accountAppFacts();
    body["vault"] = 1;
    std::optional<std::string> tokenSent;
    if (withToken) {
        tokenSent = accountToken();
        body["token"] = tokenSent.value_or("");
    }
    std::optional<std::string> bodyEmail;
    if (auto it = body.find("email"); it != body.end() && it->is_string()) bodyEmail = it->get<std::string>();

    net::HttpRequest request;
    request.method = "POST";
    request.url = *address;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = std::chrono::seconds(timeoutSeconds);
    try {
        request.body = body.dump();
    } catch (const Json::exception&) {
        // A text that is not UTF-8 cannot be written as JSON; the request goes out without content.
        request.body.clear();
    }

    std::weak_ptr<AccountStore> weak = weak_from_this();
    auto handler = [weak, tokenSent, bodyEmail, completion = std::move(completion)](Result<net::HttpResponse> result) mutable {
        auto outcome = classify(result, tokenSent, bodyEmail);
        // Always a fresh turn of the main queue, so a completion never runs inside its caller.
        dispatch::mainQueue().async([weak, tokenSent, outcome = std::move(outcome), completion = std::move(completion)]() mutable {
            if (auto store = weak.lock()) {
                if (outcome.signedOutByServer) store->serverSignedOut(*tokenSent);
                if (outcome.refusal && tokenSent) store->setAccessRefusal(outcome.refusal);
                if (outcome.answer && tokenSent && store->accessRefusal()) store->setAccessRefusal(std::nullopt);
                if (outcome.ssoRequired)
                    store->setSSORequired(AccountStore::SSORequired{outcome.ssoRequired->email, outcome.ssoRequired->start});
            }
            completion(std::move(outcome.answer));
        });
    };

    auto& rider = accountServices().ride;
    if (rideKey && rider) {
        // Riders carry the request on the host's server link, which waits for its running poll.
        rider(*rideKey, std::move(request), std::move(handler));
        return;
    }
    accountHttpClient().send(std::move(request), std::move(handler));
}

void AccountStore::serverSignedOut(const std::string& token) {
    auto current = accountToken();
    if (!current || *current != token) return;  // an old request never signs out a newer sign-in
    log::write("account", "signed out by the server");
    removeAccountToken();
    clearAccount();
    signedOutByServer_ = true;
    changed();
    if (onSignOut) onSignOut();
    if (onSignedOutByServer) onSignedOutByServer();
}

}  // namespace kn
