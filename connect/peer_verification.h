#pragma once
// The end-to-end identity check of a session's two computers.
//
// DTLS encrypts a session, but the certificate fingerprints travel inside the session descriptions that
// pass through the server, so a server or relay that swapped them could sit in the middle. Each computer
// therefore owns one long-lived P-256 signing key (its device key). When the "input" channel opens, each
// side signs a transcript that binds both fingerprints and the host's ID, adds HMAC values that prove it
// holds the connection's unattended-access proof where there is one, and sends that as the control
// message "auth". The receiver checks the signature against the fingerprints it sees itself and compares
// the key with the one it pinned for that computer earlier (trust on first use, "known-keys.json").
//
// The host session and the viewer controller run the exchange; the decisions both make are here, as
// pure functions of what each side knows, so that both sides decide by the same code.
//
// Everything is safe from any thread: the device key is made once under a once-only initialisation, the
// pin store sits behind one lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/p256.h"

namespace kn {

class Keychain;
struct IdentityDecision;

// What the unattended-access store lends the check: the 32-byte key it derives from (host ID, proof)
// and whether the first proof form (the proof bytes themselves as HMAC key) is still allowed.
struct ProofKeys {
    std::function<crypto::Bytes(const std::string& hostID, crypto::ByteView proof)> derivedKey;
    bool v1Allowed = true;
};

// One pin store: role ("host", "technician") -> peer ID -> base64 of the peer's 65-byte public key.
// Loaded from its file at first use; every change rewrites the whole file atomically from a copy, without
// holding the store's lock. Writes are serialised and each one copies the store only once it holds the
// file, so an older snapshot never lands after a newer one.
class PinStore {
public:
    // What the store holds for one peer. An entry whose value is not valid base64 (or not a text) is
    // `unreadable`: it still counts as a pinned key, one that no received key can equal.
    struct Pin {
        enum class Kind { none, key, unreadable };
        Kind kind = Kind::none;
        crypto::Bytes key;
        bool pinned() const { return kind != Kind::none; }
    };

    // The file write, replaceable so that a test can hold a write in flight.
    using Writer = std::function<void(const std::filesystem::path& file, const std::string& data)>;

    explicit PinStore(std::filesystem::path file, Writer writer = {});

    // The process's store: paths::applicationSupport()/"known-keys.json".
    static PinStore& shared();

    Pin pin(const std::string& role, const std::string& peerID);
    // The pinned key's bytes; none when nothing is pinned or the entry does not decode.
    std::optional<crypto::Bytes> knownKey(const std::string& role, const std::string& peerID);
    // Sets role[peerID] (role "technician" or "host") and writes the file; an empty ID does nothing.
    // Write failures are ignored: the in-memory store keeps the key.
    void pinKey(crypto::ByteView key, bool technician, const std::string& peerID);
    std::size_t pinnedCount(const std::string& role);
    // Empties the store and deletes the file (a failed deletion is ignored).
    void forgetAll();

private:
    using Store = std::map<std::string, std::map<std::string, Json>>;
    void loadLocked();
    void persist();

    std::filesystem::path file_;
    Writer writer_;
    std::mutex mutex_;       // the in-memory store
    std::mutex writeMutex_;  // one file write at a time, never held together with mutex_ while writing
    bool loaded_ = false;
    Store store_;
};

class PeerVerification {
public:
    enum class Case { verified, unverified, checking, firstContact };

    // How the peer proved itself ("unattended password", "known technician", "known computer").
    static PeerVerification verified(std::string how) { return {Case::verified, std::move(how)}; }
    // Encrypted, no valid proof in time ("older Kestrelon version", "browser").
    static PeerVerification unverified(std::string why) { return {Case::unverified, std::move(why)}; }
    static PeerVerification checking() { return {Case::checking, {}}; }
    static PeerVerification firstContact() { return {Case::firstContact, {}}; }

    Case kind() const { return kind_; }
    // The payload of verified and unverified; empty for the other two.
    const std::string& text() const { return text_; }
    bool operator==(const PeerVerification&) const = default;

    // The status text both windows show.
    static std::string label(const PeerVerification& state);

    // This computer's device key: read from the keychain item "device-identity-p256" at first use, or
    // made and stored there when the item does not exist. When the keychain fails (or holds bytes that
    // are no key) a temporary key serves this process and is not stored. Kept for the process's life.
    // None only when the system cannot make a key at all; then no "auth" can be sent.
    static const std::optional<crypto::P256PrivateKey>& deviceKey();
    // The first-use course of deviceKey against the given keychain.
    static std::optional<crypto::P256PrivateKey> loadDeviceKey(Keychain& keychain);

    // The text after "a=fingerprint:" on the first line (split at CR LF) that begins with it, trimmed
    // and upper-cased, the hash name kept; none without a description or such a line.
    static std::optional<std::string> fingerprint(std::optional<std::string_view> description);

    // "kestrelon-e2e-v1\n" role "\n" first "\n" second "\n" hostID.
    static std::string transcript(std::string_view role, std::string_view first, std::string_view second,
                                  std::string_view hostID);

    // The "auth" message of the side with `role` ("viewer" or "host"), signed with `key` (the device key
    // in a session), over its own (local) and the peer's (remote) description. With a proof it carries
    // "mac2" and, where allowed, "mac". None when a fingerprint is missing or signing fails.
    static std::optional<Json> authMessage(const crypto::P256PrivateKey& key, std::string_view role,
                                           std::optional<std::string_view> local,
                                           std::optional<std::string_view> remote, std::string_view hostID,
                                           std::optional<crypto::ByteView> proof, const ProofKeys& keys);

    // {"mac2": ...} and, when v1 is allowed and the proof is exactly 32 bytes, "mac".
    static Json macs(std::string_view transcript, std::string_view hostID, crypto::ByteView proof,
                     const ProofKeys& keys);

    struct Verified {
        crypto::Bytes key{};  // the received 65-byte public key
        bool proven = false;  // the peer proved the unattended-access proof
    };
    // Checks a received "auth" message; `role` is the signer's (the peer's) role. None when "key" or
    // "sig" is missing or not base64, the key is no P-256 point, the signature no DER, a fingerprint is
    // missing, or the signature does not hold for this pair of descriptions and this host ID. Never
    // looks at the pin store.
    static std::optional<Verified> verify(const Json& message, std::string_view role,
                                          std::optional<std::string_view> local,
                                          std::optional<std::string_view> remote, std::string_view hostID,
                                          std::optional<crypto::ByteView> proof, const ProofKeys& keys);

    // True when "mac2" (or, where v1 is allowed and the proof is 32 bytes, "mac") is a valid HMAC of
    // the transcript.
    static bool checkMac(const Json& message, std::string_view transcript, std::string_view hostID,
                         crypto::ByteView proof, const ProofKeys& keys);

    // Six digits as "123 456", the same on both sides whichever description is local.
    static std::optional<std::string> comparisonCode(std::optional<std::string_view> local,
                                                     std::optional<std::string_view> remote);

    // The process's pin store (PinStore::shared()).
    static std::optional<crypto::Bytes> knownKey(const std::string& role, const std::string& peerID);
    static void pinKey(crypto::ByteView key, bool technician, const std::string& peerID);
    static std::size_t pinnedCount(const std::string& role);
    static void forgetAll();

    // ---- Decisions of the two sides ----

    // Why a check failed. The values are the host's reason numbers for its security-check failure.
    enum class Failure { noProof = 0, failedCheck = 1, unattendedPassword = 2, changedKey = 3 };
    using Decision = IdentityDecision;

    // A browser connection's "auth": no technician ID, no "key", "browser" = 1.
    static bool isBrowserAuth(const Json& message, std::string_view technicianID);
    // The host's check of a browser's proof by its HMAC alone (role "viewer"). Without a proof nothing
    // is decided (an empty decision); a missing fingerprint counts as a mismatch.
    static Decision decideBrowserOnHost(const Json& message, std::optional<std::string_view> local,
                                        std::optional<std::string_view> remote, std::string_view hostID,
                                        std::optional<crypto::ByteView> proof, const ProofKeys& keys);

    // The host's decision on the technician's "auth" once verify has run; `pinned` is what the store
    // holds under "technician" for the technician's computer ID.
    static Decision decideOnHost(const std::optional<Verified>& result, bool unattended,
                                 const PinStore::Pin& pinned, std::string_view technicianID);

    // The viewer's decision on the host's "auth"; `pinned` is what the store holds under "host" for the
    // host's ID; `sentProof` whether the viewer's own "auth" carried a proof (then only a proven answer
    // passes); `lanKnowsKey` whether the LAN channel already learned a key for this ID (then a first key
    // is not pinned here).
    static Decision decideOnViewer(const std::optional<Verified>& result, bool sentProof,
                                   const PinStore::Pin& pinned, bool lanKnowsKey);

    // The proof timer fired without a proof. `waited` counts the extra rounds already waited (at most
    // four on a slow link).
    struct HostTimeout {
        int waited = 0;
        bool slowLink = false;
        double lastRTT = 0;   // seconds
        double lastLoss = 0;  // fraction
        bool pinned = false;  // a key is pinned for the technician
        bool unattended = false;
        bool holdsProof = false;
        bool viaLAN = false;
        bool browserBinds = false;
        std::string technicianID{};
    };
    static Decision timeoutOnHost(const HostTimeout& facts);

    struct ViewerTimeout {
        int waited = 0;
        std::optional<int> rttMs{};  // the last measured round trip
        double loss = 0;           // recent loss fraction
        bool pinned = false;       // a key is pinned for the host
    };
    static Decision timeoutOnViewer(const ViewerTimeout& facts);

    // The viewer's closing message for a failure, with the host's ID as shown (grouped).
    static std::string viewerWarning(Failure failure, std::string_view shownID);

    // Logs "Kestrelon <side>: security <label>, code <code or ->".
    static void logState(std::string_view side, const PeerVerification& state,
                         const std::optional<std::string>& code);

private:
    PeerVerification(Case kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Case kind_;
    std::string text_;
};

// What one side does after a step of the check.
struct IdentityDecision {
    std::optional<PeerVerification> state{};                 // the new state, when there is one
    std::optional<PeerVerification::Failure> failure{};      // the session ends
    bool pin = false;                                        // pin the received key under the peer's ID
    bool waitLonger = false;                                 // the proof timer runs once more (slow link)
    bool operator==(const IdentityDecision&) const = default;
};

}  // namespace kn
