#include "connect/peer_verification.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/foundation/localized_format.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/text/localized.h"

namespace kn {

namespace {

constexpr std::string_view kDeviceKeyItem = "device-identity-p256";
constexpr std::string_view kFingerprintPrefix = "a=fingerprint:";

// The decoded bytes of a string member; none when the member is missing, not a string or not strict
// base64 (such a value counts as absent).
std::optional<crypto::Bytes> base64Member(const Json& message, const char* key) {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    auto bytes = crypto::base64Decode(it->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Compares a received MAC with the expected one without a timing that depends on where they differ.
bool sameMac(crypto::ByteView expected, crypto::ByteView received) {
    if (expected.size() != received.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) difference |= expected[i] ^ received[i];
    return difference == 0;
}

bool validMac(crypto::ByteView key, std::string_view transcript, crypto::ByteView received) {
    auto expected = crypto::hmac(crypto::Digest::sha256, key, crypto::bytesOf(transcript));
    return sameMac(expected, received);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void writeFile(const std::filesystem::path& file, const std::string& data) {
    if (!paths::ensureDirectory(file.parent_path(), 0700)) return;
    (void)paths::writeAtomically(file, data, 0600);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Pin store

PinStore::PinStore(std::filesystem::path file, Writer writer)
    : file_(std::move(file)), writer_(writer ? std::move(writer) : Writer(writeFile)) {}

PinStore& PinStore::shared() {
    static PinStore store(paths::applicationSupport() / "known-keys.json");
    return store;
}

void PinStore::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::string text(std::istreambuf_iterator<char>(in), {});
    Json root = Json::parse(text, nullptr, false);
    if (!root.is_object()) return;
    for (auto& [role, peers] : root.items()) {
        if (!peers.is_object()) continue;
        // Entries are kept as they stand, also those that do not decode: such an entry still stands for
        // a pinned key, and it survives the next write instead of silently turning into a first contact.
        for (auto& [peer, value] : peers.items()) store_[role][peer] = value;
    }
}

PinStore::Pin PinStore::pin(const std::string& role, const std::string& peerID) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto r = store_.find(role);
    if (r == store_.end()) return {};
    auto p = r->second.find(peerID);
    if (p == r->second.end()) return {};
    if (p->second.is_string()) {
        if (auto bytes = crypto::base64Decode(p->second.get_ref<const std::string&>()))
            return {Pin::Kind::key, std::move(*bytes)};
    }
    return {Pin::Kind::unreadable, {}};
}

std::optional<crypto::Bytes> PinStore::knownKey(const std::string& role, const std::string& peerID) {
    auto p = pin(role, peerID);
    if (p.kind != Pin::Kind::key) return std::nullopt;
    return std::move(p.key);
}

void PinStore::pinKey(crypto::ByteView key, bool technician, const std::string& peerID) {
    if (peerID.empty()) return;
    {
        std::lock_guard lock(mutex_);
        loadLocked();
        store_[technician ? "technician" : "host"][peerID] = crypto::base64Encode(key);
    }
    persist();
}

std::size_t PinStore::pinnedCount(const std::string& role) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto r = store_.find(role);
    return r == store_.end() ? 0 : r->second.size();
}

void PinStore::forgetAll() {
    {
        std::lock_guard lock(mutex_);
        loaded_ = true;
        store_.clear();
    }
    persist();
}

// The copy is taken only once this write holds the file, so the writes land in the order of their
// copies and the last one always carries every change made before it began.
void PinStore::persist() {
    std::lock_guard writing(writeMutex_);
    Json root = Json::object();
    {
        std::lock_guard lock(mutex_);
        for (auto& [role, peers] : store_)
            if (!peers.empty()) root[role] = Json(peers);
    }
    if (root.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        return;
    }
    writer_(file_, root.dump());
}

// ---------------------------------------------------------------------------------------------------
// States and texts

std::string PeerVerification::label(const PeerVerification& state) {
    switch (state.kind()) {
    case Case::verified: return formatLocalized("Verified · %@", {state.text()});
    case Case::unverified: return formatLocalized("Encrypted · not verified (%@)", {state.text()});
    case Case::firstContact: return text::localized("Encrypted · first connection");
    case Case::checking: break;
    }
    return text::localized("Checking security…");
}

std::string PeerVerification::viewerWarning(Failure failure, std::string_view shownID) {
    switch (failure) {
    case Failure::failedCheck:
        return formatLocalized("Security warning: the identity check of %@ failed. The connection was closed – "
                               "someone may be intercepting it.", {shownID});
    case Failure::unattendedPassword:
        return formatLocalized("Security warning: %@ could not prove the unattended password for this "
                               "connection. The connection was closed.", {shownID});
    case Failure::changedKey:
        return formatLocalized("Security warning: the identity of %@ has changed. If Kestrelon or macOS was "
                               "reinstalled there, remove the saved key under Settings → Security; otherwise "
                               "someone may be intercepting the connection.", {shownID});
    case Failure::noProof: break;
    }
    return formatLocalized("Security warning: %@ did not prove its identity. The connection was closed – someone "
                           "may be intercepting it.", {shownID});
}

void PeerVerification::logState(std::string_view side, const PeerVerification& state,
                                const std::optional<std::string>& code) {
    log::write(side, "security " + label(state) + ", code " + code.value_or("-"));
}

// ---------------------------------------------------------------------------------------------------
// Device key

std::optional<crypto::P256PrivateKey> PeerVerification::loadDeviceKey(Keychain& keychain) {
    auto read = keychain.read(kDeviceKeyItem);
    if (read && *read) {
        auto key = crypto::P256PrivateKey::fromRaw(crypto::bytesOf(**read));
        crypto::wipe({reinterpret_cast<std::uint8_t*>((*read)->data()), (*read)->size()});
        if (key) return std::move(*key);
    }
    auto made = crypto::P256PrivateKey::generate();
    if (!made) return std::nullopt;  // only a broken system random source gets here
    if (read && !*read) {
        auto raw = made->raw();
        (void)keychain.write(kDeviceKeyItem, std::string(raw.begin(), raw.end()));
        crypto::wipe(raw);
        return std::move(*made);
    }
    // A keychain that failed, or bytes that are no key: a key of our own would replace an item we could
    // not read, so this one serves the process only.
    log::line(formatLocalized("Kestrelon: this Mac's key couldn't be read (keychain %@) \u2013 a temporary one, not saved",
                              {std::to_string(read ? 0 : read.error().code)}));
    return std::move(*made);
}

const std::optional<crypto::P256PrivateKey>& PeerVerification::deviceKey() {
    static const std::optional<crypto::P256PrivateKey> key = loadDeviceKey(Keychain::shared());
    return key;
}

// ---------------------------------------------------------------------------------------------------
// Fingerprints, transcript, messages

std::optional<std::string> PeerVerification::fingerprint(std::optional<std::string_view> description) {
    if (!description) return std::nullopt;
    std::string_view rest = *description;
    while (true) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        if (line.starts_with(kFingerprintPrefix)) {
            std::string value(trimBlanks(line.substr(kFingerprintPrefix.size())));
            for (auto& c : value)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return value;
        }
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 2);
    }
}

std::string PeerVerification::transcript(std::string_view role, std::string_view first, std::string_view second,
                                         std::string_view hostID) {
    std::string t = "kestrelon-e2e-v1\n";
    t.append(role).append("\n").append(first).append("\n").append(second).append("\n").append(hostID);
    return t;
}

Json PeerVerification::macs(std::string_view transcript, std::string_view hostID, crypto::ByteView proof,
                            const ProofKeys& keys) {
    Json out = Json::object();
    if (keys.derivedKey) {
        auto key = keys.derivedKey(std::string(hostID), proof);
        out["mac2"] = crypto::base64Encode(crypto::hmac(crypto::Digest::sha256, key, crypto::bytesOf(transcript)));
        crypto::wipe(key);
    }
    if (keys.v1Allowed && proof.size() == 32)
        out["mac"] = crypto::base64Encode(crypto::hmac(crypto::Digest::sha256, proof, crypto::bytesOf(transcript)));
    return out;
}

std::optional<Json> PeerVerification::authMessage(const crypto::P256PrivateKey& key, std::string_view role,
                                                  std::optional<std::string_view> local,
                                                  std::optional<std::string_view> remote, std::string_view hostID,
                                                  std::optional<crypto::ByteView> proof, const ProofKeys& keys) {
    auto own = fingerprint(local), peer = fingerprint(remote);
    if (!own || !peer) return std::nullopt;
    auto t = transcript(role, *own, *peer, hostID);
    auto signature = key.signDer(crypto::bytesOf(t));
    if (!signature) return std::nullopt;
    Json message = {{"t", "auth"},
                    {"v", 1},
                    {"key", crypto::base64Encode(key.publicKey().x963())},
                    {"sig", crypto::base64Encode(*signature)}};
    if (proof) message.update(macs(t, hostID, *proof, keys));
    return message;
}

bool PeerVerification::checkMac(const Json& message, std::string_view transcript, std::string_view hostID,
                                crypto::ByteView proof, const ProofKeys& keys) {
    if (auto mac2 = base64Member(message, "mac2"); mac2 && keys.derivedKey) {
        auto key = keys.derivedKey(std::string(hostID), proof);
        bool valid = validMac(key, transcript, *mac2);
        crypto::wipe(key);
        if (valid) return true;
    }
    if (keys.v1Allowed && proof.size() == 32) {
        if (auto mac = base64Member(message, "mac")) return validMac(proof, transcript, *mac);
    }
    return false;
}

std::optional<PeerVerification::Verified> PeerVerification::verify(const Json& message, std::string_view role,
                                                                    std::optional<std::string_view> local,
                                                                    std::optional<std::string_view> remote,
                                                                    std::string_view hostID,
                                                                    std::optional<crypto::ByteView> proof,
                                                                    const ProofKeys& keys) {
    auto keyBytes = base64Member(message, "key");
    auto signature = base64Member(message, "sig");
    if (!keyBytes || !signature) return std::nullopt;
    auto publicKey = crypto::P256PublicKey::fromX963(*keyBytes);
    if (!publicKey || !crypto::ecdsaDerToRaw(*signature)) return std::nullopt;
    auto own = fingerprint(local), signer = fingerprint(remote);
    if (!own || !signer) return std::nullopt;
    auto t = transcript(role, *signer, *own, hostID);
    if (!publicKey->verifyDer(crypto::bytesOf(t), *signature)) return std::nullopt;
    bool proven = proof && checkMac(message, t, hostID, *proof, keys);
    return Verified{std::move(*keyBytes), proven};
}

std::optional<std::string> PeerVerification::comparisonCode(std::optional<std::string_view> local,
                                                            std::optional<std::string_view> remote) {
    auto a = fingerprint(local), b = fingerprint(remote);
    if (!a || !b) return std::nullopt;
    if (*b < *a) std::swap(a, b);
    auto digest = crypto::sha256(*a + "\n" + *b);
    std::uint32_t n = std::uint32_t(digest[0]) << 24 | std::uint32_t(digest[1]) << 16 |
                      std::uint32_t(digest[2]) << 8 | std::uint32_t(digest[3]);
    char six[8];
    std::snprintf(six, sizeof six, "%06u", static_cast<unsigned>(n % 1000000));
    return std::string(six, 3) + " " + std::string(six + 3, 3);
}

std::optional<crypto::Bytes> PeerVerification::knownKey(const std::string& role, const std::string& peerID) {
    return PinStore::shared().knownKey(role, peerID);
}
void PeerVerification::pinKey(crypto::ByteView key, bool technician, const std::string& peerID) {
    PinStore::shared().pinKey(key, technician, peerID);
}
std::size_t PeerVerification::pinnedCount(const std::string& role) { return PinStore::shared().pinnedCount(role); }
void PeerVerification::forgetAll() { PinStore::shared().forgetAll(); }

// ---------------------------------------------------------------------------------------------------
// Decisions

bool PeerVerification::isBrowserAuth(const Json& message, std::string_view technicianID) {
    if (!technicianID.empty() || !message.is_object() || message.contains("key")) return false;
    auto browser = message.find("browser");
    return browser != message.end() && browser->is_number() && *browser == 1;
}

PeerVerification::Decision PeerVerification::decideBrowserOnHost(const Json& message,
                                                                  std::optional<std::string_view> local,
                                                                  std::optional<std::string_view> remote,
                                                                  std::string_view hostID,
                                                                  std::optional<crypto::ByteView> proof,
                                                                  const ProofKeys& keys) {
    if (!proof) return {};
    auto own = fingerprint(local), browser = fingerprint(remote);
    if (own && browser && checkMac(message, transcript("viewer", *browser, *own, hostID), hostID, *proof, keys)) {
        log::write("host", "the browser proved the unattended password for this connection");
        return {.state = verified("unattended password")};
    }
    log::write("host", "the browser's password proof doesn't match this connection");
    return {.failure = Failure::unattendedPassword};
}

PeerVerification::Decision PeerVerification::decideOnHost(const std::optional<Verified>& result, bool unattended,
                                                          const PinStore::Pin& pinned,
                                                          std::string_view technicianID) {
    bool canPin = !technicianID.empty();
    if (!result) return {.failure = Failure::failedCheck};
    if (result->proven) return {.state = verified("unattended password"), .pin = canPin};
    if (unattended) return {.failure = Failure::unattendedPassword};
    if (pinned.kind == PinStore::Pin::Kind::key && pinned.key == result->key)
        return {.state = verified("known technician")};
    if (pinned.pinned()) return {.failure = Failure::changedKey};
    return {.state = firstContact(), .pin = canPin};
}

PeerVerification::Decision PeerVerification::decideOnViewer(const std::optional<Verified>& result, bool sentProof,
                                                            const PinStore::Pin& pinned, bool lanKnowsKey) {
    if (!result) return {.failure = Failure::failedCheck};
    if (result->proven) return {.state = verified("unattended password"), .pin = true};
    // A viewer that offered a proof needs the host to prove the same password back. An answer without
    // a valid MAC (none at all, or a wrong "mac2" alone) counts as a wrong proof, or a host that does not
    // hold the password could pass as a known or a new computer.
    if (sentProof) return {.failure = Failure::unattendedPassword};
    if (pinned.kind == PinStore::Pin::Kind::key && pinned.key == result->key)
        return {.state = verified("known computer")};
    if (pinned.pinned()) return {.failure = Failure::changedKey};
    return {.state = firstContact(), .pin = !lanKnowsKey};
}

namespace {
constexpr int kMaxExtraWaits = 4;
}

PeerVerification::Decision PeerVerification::timeoutOnHost(const HostTimeout& facts) {
    bool slow = facts.slowLink || facts.lastRTT > 0.4 || facts.lastLoss > 0.1;
    if (slow && facts.waited < kMaxExtraWaits) {
        char line[120];
        std::snprintf(line, sizeof line, "no proof yet on a slow link (rtt %.0f ms, %.0f %% lost), waiting longer",
                      facts.lastRTT * 1000, facts.lastLoss * 100);
        log::write("host", line);
        return {.waitLonger = true};
    }
    if (facts.pinned) return {.failure = Failure::noProof};
    if (facts.unattended && facts.holdsProof &&
        (facts.viaLAN || (facts.technicianID.empty() && facts.browserBinds)))
        return {.failure = Failure::noProof};
    return {.state = unverified(facts.technicianID.empty() ? "browser" : "older Kestrelon version")};
}

PeerVerification::Decision PeerVerification::timeoutOnViewer(const ViewerTimeout& facts) {
    bool slow = (facts.rttMs && *facts.rttMs >= 401) || facts.loss > 0.1;
    if (slow && facts.waited < kMaxExtraWaits) {
        char line[120];
        std::snprintf(line, sizeof line, "no proof yet on a slow link (rtt %d ms, %.0f %% lost), waiting longer",
                      facts.rttMs.value_or(0), facts.loss * 100);
        log::write("viewer", line);
        return {.waitLonger = true};
    }
    if (facts.pinned) return {.failure = Failure::noProof};
    return {.state = unverified("older Kestrelon version")};
}

}  // namespace kn
