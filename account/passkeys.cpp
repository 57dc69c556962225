// Passkey sign-in and registration against the account server, and the WebAuthn payloads and texts.

#include "account/passkeys.h"

#include "account/account_services.h"
#include "account/account_store.h"
#include "account/sign_in.h"
#include "app/foundation/shared_helpers.h"
#include "connect/server_addresses.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/net/url.h"

namespace kn {
namespace {

// The host of the built-in web base: passkeys belong to the product's own relying party.
std::string productWebDomain() {
    auto parts = net::parseUrl(productWebSite);
    return parts ? parts->host : std::string();
}

const Json* objectMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}
std::optional<std::string> textMember(const Json* object, const char* key) {
    if (!object || !object->is_object()) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string b64url(const crypto::Bytes& bytes) { return crypto::base64UrlEncode(bytes); }

bool isCancelled(const Error& error) { return error.domain == kPasskeyErrorDomain && error.code == passkeyCancelled; }

}  // namespace

std::optional<crypto::Bytes> dataFromBase64URL(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string standard = *text;
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    auto bytes = crypto::base64Decode(standard);
    if (!bytes) return std::nullopt;
    return *bytes;
}

bool passkeysOffered() {
    auto parts = net::parseUrl(accountWebURL());
    if (!parts || parts->host.empty()) return false;
    if (parts->host != productWebDomain()) return false;
    return passkeyAuthenticator().available();
}

std::optional<std::string> passkeyPageURL() { return accountWebPage("/account/settings"); }

std::optional<PasskeyAssertionRequest> passkeyRequestOptions(const Json& answer) {
    const Json* publicKey = objectMember(answer, "publicKey");
    auto rpId = textMember(publicKey, "rpId");
    auto challenge = dataFromBase64URL(textMember(publicKey, "challenge"));
    if (!rpId || !challenge) return std::nullopt;
    return PasskeyAssertionRequest{*rpId, *challenge};
}

std::optional<PasskeyRegistrationRequest> passkeyRegistrationOptions(const Json& answer) {
    const Json* publicKey = objectMember(answer, "publicKey");
    if (!publicKey) return std::nullopt;
    auto challenge = dataFromBase64URL(textMember(publicKey, "challenge"));
    auto rpId = textMember(objectMember(*publicKey, "rp"), "id");
    const Json* user = objectMember(*publicKey, "user");
    auto userId = dataFromBase64URL(textMember(user, "id"));
    auto userName = textMember(user, "name");
    if (!challenge || !rpId || !userId || !userName) return std::nullopt;
    PasskeyRegistrationRequest request{*rpId, *challenge, *userName, *userId, {}};
    if (auto list = publicKey->find("excludeCredentials"); list != publicKey->end() && list->is_array())
        for (auto& entry : *list)
            if (auto id = dataFromBase64URL(textMember(&entry, "id"))) request.excludedCredentials.push_back(*id);
    return request;
}

Json passkeyFinishBody(std::string_view action, Json credential) {
    return Json{{"a", action}, {"credential", std::move(credential)}, {"lang", accountLanguage()}, {"app", accountAppFacts()}};
}

Json passkeyAssertionPayload(const PasskeyAssertion& assertion) {
    Json response{{"clientDataJSON", b64url(assertion.clientDataJSON)},
                  {"authenticatorData", b64url(assertion.authenticatorData)},
                  {"signature", b64url(assertion.signature)}};
    response["userHandle"] = assertion.userHandle ? Json(b64url(*assertion.userHandle)) : Json(nullptr);
    std::string id = b64url(assertion.credentialId);
    return Json{{"id", id}, {"rawId", id}, {"type", "public-key"}, {"response", std::move(response)}};
}

Json passkeyRegistrationPayload(const PasskeyRegistration& registration) {
    std::string id = b64url(registration.credentialId);
    Json response{{"clientDataJSON", b64url(registration.clientDataJSON)},
                  {"attestationObject", b64url(registration.attestationObject)},
                  {"authenticatorData", b64url(registration.authenticatorData)},
                  {"publicKeyAlgorithm", registration.publicKeyAlgorithm},
                  {"transports", registration.transports}};
    return Json{{"id", id}, {"rawId", id}, {"type", "public-key"}, {"response", std::move(response)},
                {"transports", registration.transports}};
}

std::optional<std::string> passkeyErrorText(const std::optional<std::string>& code, bool registration) {
    if (!code) return std::nullopt;
    if (*code == "passkey_unknown") return "This passkey isn't registered with Kestrelon (any more). Sign in with your password.";
    if (*code == "passkey_invalid")
        return registration ? "The passkey couldn't be added. Try again."
                            : "The passkey couldn't be checked. Try again, or sign in with your password.";
    if (*code == "passkey_exists") return "This device or password manager already has a passkey for your account.";
    if (*code == "passkey_limit") return "You have the maximum number of passkeys. Remove one on the website first.";
    if (*code == "password_invalid") return "Wrong password.";
    return std::nullopt;
}

std::string passkeyFailureText(const Error& error) {
    log::write("account", "passkey: " + error.domain + " " + std::to_string(error.code) + " " + error.message);
    if (error.domain == kPasskeyErrorDomain && error.code == passkeyMatchedExcluded)
        return "This device or password manager already has a passkey for your account.";
    return "The passkey didn't work: " + error.message;
}

PasskeyAuthenticator& passkeyAuthenticator() {
    if (auto& slot = accountServices().passkeys) return *slot;
    static auto authenticator = makeSecurityKeyAuthenticator();
    return *authenticator;
}

// ---- the two operations -------------------------------------------------------------------------

void AccountStore::signInWithPasskey(SignInCompletion completion) {
    if (!passkeyAuthenticator().available()) return completion(std::nullopt, std::string("passkey_cancelled"));
    std::weak_ptr<AccountStore> weak = weak_from_this();
    accountRequest(Json{{"a", "passkey_login_begin"}}, false, [weak, completion = std::move(completion)](AccountAnswer begin) mutable {
        auto store = weak.lock();
        if (!store) return;
        if (!begin) return completion(accountUserText(begin.error()), begin.error().serverCode);
        auto options = passkeyRequestOptions(*begin);
        if (!options) return completion(std::string(kUnexpectedAnswer), std::nullopt);
        passkeyAuthenticator().getAssertion(std::move(*options),
            [weak, completion = std::move(completion)](Result<PasskeyAssertion> assertion) mutable {
                if (!assertion) {
                    if (isCancelled(assertion.error())) return completion(std::nullopt, std::string("passkey_cancelled"));
                    return completion(passkeyFailureText(assertion.error()), std::nullopt);
                }
                if (assertion->authenticatorData.empty() || assertion->signature.empty())
                    return completion(std::string(kUnexpectedAnswer), std::nullopt);
                auto store = weak.lock();
                if (!store) return;
                store->accountRequest(passkeyFinishBody("passkey_login_finish", passkeyAssertionPayload(*assertion)), false,
                    [weak, completion = std::move(completion)](AccountAnswer finish) mutable {
                        auto store = weak.lock();
                        if (!store) return;
                        auto code = answerCode(finish);
                        if (auto text = passkeyErrorText(code, false)) return completion(*text, code);
                        store->completeSignIn(std::move(finish), false, std::move(completion));
                    });
            });
    });
}

void AccountStore::addPasskey(std::optional<std::string> password, SignInCompletion completion) {
    if (!passkeyAuthenticator().available() || !user_) return completion(std::nullopt, std::string("passkey_cancelled"));
    std::weak_ptr<AccountStore> weak = weak_from_this();
    auto refused = [](const AccountError& error, SignInCompletion& done) {
        auto text = passkeyErrorText(error.serverCode, true);
        done(text ? *text : accountUserText(error), error.serverCode);
    };
    auto registerWith = [weak, refused](AccountAnswer begin, SignInCompletion completion) {
        auto store = weak.lock();
        if (!store) return;
        if (!begin) return refused(begin.error(), completion);
        auto options = passkeyRegistrationOptions(*begin);
        if (!options) return completion(std::string(kUnexpectedAnswer), std::nullopt);
        passkeyAuthenticator().makeCredential(std::move(*options),
            [weak, refused, completion = std::move(completion)](Result<PasskeyRegistration> registration) mutable {
                if (!registration) {
                    if (isCancelled(registration.error())) return completion(std::nullopt, std::string("passkey_cancelled"));
                    return completion(passkeyFailureText(registration.error()), std::nullopt);
                }
                if (registration->attestationObject.empty()) return completion(std::string(kUnexpectedAnswer), std::nullopt);
                auto store = weak.lock();
                if (!store) return;
                store->accountRequest(passkeyFinishBody("passkey_register_finish", passkeyRegistrationPayload(*registration)), true,
                    [weak, refused, completion = std::move(completion)](AccountAnswer finish) mutable {
                        if (!finish) return refused(finish.error(), completion);
                        if (auto store = weak.lock()) {
                            auto user = finish->find("user");
                            if (user != finish->end())
                                if (auto read = User::read(*user)) store->setUser(std::move(read));
                        }
                        completion(std::nullopt, std::nullopt);
                    });
            });
    };
    Json body{{"a", "passkey_register_begin"}};
    if (password) {
        sendWithSignInKeyOrPassword(std::move(body), *password, user_->email, "auth_key", "password", true,
            [registerWith, completion = std::move(completion)](AccountAnswer begin, std::string) mutable {
                registerWith(std::move(begin), std::move(completion));
            });
    } else {
        accountRequest(std::move(body), true, [registerWith, completion = std::move(completion)](AccountAnswer begin) mutable {
            registerWith(std::move(begin), std::move(completion));
        });
    }
}

}  // namespace kn
