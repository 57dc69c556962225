#pragma once
// FIDO2 security keys (USB HID and the like) through libfido2: the two WebAuthn ceremonies at the
// authenticator's level. Callers build the client data and pass its SHA-256.
//
// Every call but devicePresent() and cancel() blocks until the key answers (the user touches it) or
// gives up: run them on a worker queue, never on the main thread. Errors carry the domain "fido", the
// libfido2 error code and its text.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/crypto/crypto.h"

namespace kn::fido {

inline constexpr const char* kErrorDomain = "fido";
// libfido2's codes that callers tell apart.
enum Code : int {
    credentialExcluded = 0x19,
    operationDenied = 0x27,
    keepaliveCancel = 0x2d,
    noCredentials = 0x2e,
    actionTimeout = 0x2f,
    pinRequired = 0x36,
    noDevice = -1000,  // no key is connected
};

// Whether at least one FIDO2 device is connected.
bool devicePresent();

struct Assertion {
    crypto::Bytes credentialId;
    crypto::Bytes authenticatorData;  // raw, as signed
    crypto::Bytes signature;
    std::optional<crypto::Bytes> userHandle;
};
// Asks the first connected key for an assertion for the relying party.
Result<Assertion> getAssertion(const std::string& rpId, crypto::ByteView clientDataHash, bool userVerification);

struct Credential {
    crypto::Bytes credentialId;
    crypto::Bytes authenticatorData;  // raw
};
// Makes an ES256 resident credential on the first connected key; a key that already holds one of the
// excluded credentials refuses with credentialExcluded.
Result<Credential> makeCredential(const std::string& rpId, const std::string& userName, crypto::ByteView userId,
                                  crypto::ByteView clientDataHash, const std::vector<crypto::Bytes>& excluded,
                                  bool userVerification);

// Cancels the ceremony that is waiting for a key at the moment (it fails with keepaliveCancel). Any
// thread.
void cancel();

}  // namespace kn::fido
