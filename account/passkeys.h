#pragma once
// Passkeys: sign-in with a passkey and adding one to the signed-in account (AccountStore's
// signInWithPasskey and addPasskey), the WebAuthn payloads sent to the account server, and the texts
// of passkey refusals and failed ceremonies.
//
// On this system the ceremony runs on a FIDO2 security key (libfido2, platform/fido). Passkeys are
// offered only when an authenticator is present and the web site is the product's own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/crypto/crypto.h"

namespace kn {

// Errors of a ceremony carry this domain and one of these codes.
inline constexpr const char* kPasskeyErrorDomain = "KestrelonPasskey";
enum PasskeyErrorCode : int {
    passkeyCancelled = 1001,         // the user cancelled, or no key answered in time
    passkeyFailed = 1004,            // the authenticator failed
    passkeyMatchedExcluded = 1006,   // the authenticator already holds a passkey for this account
};

struct PasskeyAssertionRequest {
    std::string rpId;
    crypto::Bytes challenge;
};
struct PasskeyRegistrationRequest {
    std::string rpId;
    crypto::Bytes challenge;
    std::string userName;
    crypto::Bytes userId;
    std::vector<crypto::Bytes> excludedCredentials;
};
struct PasskeyAssertion {
    crypto::Bytes credentialId;
    crypto::Bytes clientDataJSON;
    crypto::Bytes authenticatorData;
    crypto::Bytes signature;
    std::optional<crypto::Bytes> userHandle;
};
struct PasskeyRegistration {
    crypto::Bytes credentialId;
    crypto::Bytes clientDataJSON;
    crypto::Bytes attestationObject;  // CBOR {"fmt", "attStmt", "authData"}
    crypto::Bytes authenticatorData;
    std::int64_t publicKeyAlgorithm = -7;
    std::vector<std::string> transports;
};

// Runs WebAuthn ceremonies. Completions run once, on the main queue. At most one ceremony runs: a new
// one cancels the one still running (which completes with passkeyCancelled).
class PasskeyAuthenticator {
public:
    virtual ~PasskeyAuthenticator() = default;
    // Whether an authenticator is there to ask. Main thread; may look at the devices.
    virtual bool available() = 0;
    virtual void getAssertion(PasskeyAssertionRequest request,
                              std::move_only_function<void(Result<PasskeyAssertion>)> completion) = 0;
    virtual void makeCredential(PasskeyRegistrationRequest request,
                                std::move_only_function<void(Result<PasskeyRegistration>)> completion) = 0;
};

// Security keys through libfido2 (USB and the like); user verification required.
std::shared_ptr<PasskeyAuthenticator> makeSecurityKeyAuthenticator();
// The slot in accountServices(), else the process's security-key authenticator.
PasskeyAuthenticator& passkeyAuthenticator();

// True when an authenticator is present and the web base's host, lower-cased, is the product's own.
bool passkeysOffered();
// The web base + "/account/settings", where passkeys are listed and removed; none when invalid.
std::optional<std::string> passkeyPageURL();

// The "passkey_login_begin" answer's "publicKey": "rpId" and a "challenge" that decodes; else none.
std::optional<PasskeyAssertionRequest> passkeyRequestOptions(const Json& answer);
// The "passkey_register_begin" answer's "publicKey": challenge, rp id, user id and name required;
// excluded credentials whose id is missing, empty or undecodable are skipped.
std::optional<PasskeyRegistrationRequest> passkeyRegistrationOptions(const Json& answer);
// {"a": action, "credential": credential, "lang": accountLanguage(), "app": accountAppFacts()}.
Json passkeyFinishBody(std::string_view action, Json credential);

// The WebAuthn JSON forms of the results; byte values in base64url without padding.
Json passkeyAssertionPayload(const PasskeyAssertion& assertion);
Json passkeyRegistrationPayload(const PasskeyRegistration& registration);

// The text of a refusal by the account server, or none for no code or an unknown one.
std::optional<std::string> passkeyErrorText(const std::optional<std::string>& code, bool registration);
// The text of a failed ceremony (logs its domain, code and reason).
std::string passkeyFailureText(const Error& error);

// The bytes of a base64url text ("=" padding optional); none for none, empty or undecodable text.
std::optional<crypto::Bytes> dataFromBase64URL(const std::optional<std::string>& text);

}  // namespace kn
