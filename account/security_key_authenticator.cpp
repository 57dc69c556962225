// Passkey ceremonies on FIDO2 security keys. The key cannot build WebAuthn client data itself, so this
// side writes it (as a browser would for the relying party's own origin) and hands the key its hash.

#include "account/passkeys.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/dispatch/dispatch.h"
#include "platform/fido/fido.h"

namespace kn {
namespace {

crypto::Bytes clientData(std::string_view type, const crypto::Bytes& challenge, const std::string& rpId) {
    Json data{{"type", type}, {"challenge", crypto::base64UrlEncode(challenge)}, {"origin", "https://" + rpId},
              {"crossOrigin", false}};
    auto text = data.dump();
    return crypto::Bytes(text.begin(), text.end());
}

// A failed ceremony in the terms the sign-in paths tell apart.
Error ceremonyError(const Error& error) {
    int code = passkeyFailed;
    if (error.domain == fido::kErrorDomain) {
        switch (error.code) {
        case fido::keepaliveCancel:
        case fido::actionTimeout:
        case fido::operationDenied:
            code = passkeyCancelled;
            break;
        case fido::credentialExcluded:
            code = passkeyMatchedExcluded;
            break;
        default:
            break;
        }
    }
    return Error{kPasskeyErrorDomain, code, error.message, 0};
}

// The attestation object with the "none" format: {"fmt": "none", "attStmt": {}, "authData": bytes},
// in CBOR's canonical key order.
crypto::Bytes noneAttestation(const crypto::Bytes& authData) {
    crypto::Bytes out{0xA3, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't', 'S', 't', 'm', 't', 0xA0,
                      0x68, 'a', 'u', 't', 'h', 'D', 'a', 't', 'a'};
    size_t n = authData.size();
    if (n < 24) {
        out.push_back(static_cast<std::uint8_t>(0x40 | n));
    } else if (n < 256) {
        out.push_back(0x58);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x59);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xff));
    }
    out.insert(out.end(), authData.begin(), authData.end());
    return out;
}

class SecurityKeyAuthenticator final : public PasskeyAuthenticator {
public:
    bool available() override { return fido::devicePresent(); }

    void getAssertion(PasskeyAssertionRequest request,
                      std::move_only_function<void(Result<PasskeyAssertion>)> completion) override {
        fido::cancel();  // at most one ceremony: the one still waiting for a touch ends as cancelled
        queue_->async([request = std::move(request), completion = std::move(completion)]() mutable {
            auto data = clientData("webauthn.get", request.challenge, request.rpId);
            auto result = fido::getAssertion(request.rpId, crypto::sha256(data), true);
            Result<PasskeyAssertion> outcome = std::unexpected(Error{});
            if (result)
                outcome = PasskeyAssertion{result->credentialId, data, result->authenticatorData, result->signature,
                                           result->userHandle};
            else
                outcome = std::unexpected(ceremonyError(result.error()));
            dispatch::mainQueue().async([outcome = std::move(outcome), completion = std::move(completion)]() mutable {
                completion(std::move(outcome));
            });
        });
    }

    void makeCredential(PasskeyRegistrationRequest request,
                        std::move_only_function<void(Result<PasskeyRegistration>)> completion) override {
        fido::cancel();
        queue_->async([request = std::move(request), completion = std::move(completion)]() mutable {
            auto data = clientData("webauthn.create", request.challenge, request.rpId);
            auto result = fido::makeCredential(request.rpId, request.userName, request.userId, crypto::sha256(data),
                                               request.excludedCredentials, true);
            Result<PasskeyRegistration> outcome = std::unexpected(Error{});
            if (result)
                outcome = PasskeyRegistration{result->credentialId, data, noneAttestation(result->authenticatorData),
                                              result->authenticatorData, -7, {"usb"}};
            else
                outcome = std::unexpected(ceremonyError(result.error()));
            dispatch::mainQueue().async([outcome = std::move(outcome), completion = std::move(completion)]() mutable {
                completion(std::move(outcome));
            });
        });
    }

private:
    std::shared_ptr<dispatch::Queue> queue_ = dispatch::makeSerialQueue("kestrelon.account.passkey");
};

}  // namespace

std::shared_ptr<PasskeyAuthenticator> makeSecurityKeyAuthenticator() { return std::make_shared<SecurityKeyAuthenticator>(); }

}  // namespace kn
