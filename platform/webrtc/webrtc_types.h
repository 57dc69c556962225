#pragma once
// Plain values that cross the WebRTC layer: configuration, descriptions, candidates, statistics.
//
// Nothing here includes the WebRTC tree; the layer translates these values to and from the library's
// own types. Enumeration values carry the library's numbers, because the program logs those numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn::webrtc {

// One ICE server. URLs use the library's schemes: "stun:host:port", "turn:host:port?transport=udp|tcp",
// "turns:host:port?transport=tcp" (TURN over TLS).
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    bool operator==(const IceServer&) const = default;
};

enum class TransportPolicy { all, relay };
enum class BundlePolicy { balanced = 0, maxCompat = 1, maxBundle = 2 };
enum class RtcpMuxPolicy { negotiate = 0, require = 1 };
enum class GatheringPolicy { once = 0, continually = 1 };

struct CryptoOptions {
    bool gcmCipherSuites = true;             // SRTP AES-GCM suites
    bool aes128Sha1_32 = false;              // SRTP AES-128 with a 32-bit SHA-1 tag
    bool aes128Sha1_80 = true;               // SRTP AES-128 with an 80-bit SHA-1 tag
    bool encryptedHeaderExtensions = true;   // RFC 6904
    bool requireFrameEncryption = false;
    bool operator==(const CryptoOptions&) const = default;
};

// Unified plan always: the program never speaks plan B.
struct Configuration {
    std::vector<IceServer> iceServers;
    TransportPolicy transportPolicy = TransportPolicy::all;
    BundlePolicy bundlePolicy = BundlePolicy::maxBundle;
    RtcpMuxPolicy rtcpMuxPolicy = RtcpMuxPolicy::require;
    GatheringPolicy gatheringPolicy = GatheringPolicy::continually;
    // The ICE check interval while connectivity is weak; the library's default when absent.
    std::optional<int> weakCheckIntervalMs;
    CryptoOptions crypto;
};

enum class SdpType { offer = 0, prAnswer = 1, answer = 2, rollback = 3 };

// The description's type as its text ("offer", "pranswer", "answer", "rollback") and back.
const char* sdpTypeText(SdpType type);
std::optional<SdpType> sdpTypeFromText(const std::string& text);

struct SessionDescription {
    SdpType type = SdpType::offer;
    std::string sdp;
};

struct OfferOptions {
    bool iceRestart = false;
};

// A candidate as signalled: its line ("candidate:..." without "a="), the media id and the m-line index.
struct IceCandidate {
    std::string candidate;
    std::string sdpMid;
    int sdpMLineIndex = 0;
};

enum class SignalingState { stable = 0, haveLocalOffer = 1, haveLocalPrAnswer = 2, haveRemoteOffer = 3, haveRemotePrAnswer = 4, closed = 5 };
enum class ConnectionState { newState = 0, connecting = 1, connected = 2, disconnected = 3, failed = 4, closed = 5 };
enum class IceGatheringState { newState = 0, gathering = 1, complete = 2 };

// The DTLS certificate fingerprint of one side, as in the "a=fingerprint:" line: algorithm ("sha-256")
// and the upper-case hex bytes joined by colons.
struct Fingerprint {
    std::string algorithm;
    std::string value;
    bool operator==(const Fingerprint&) const = default;
};

// One entry of a statistics report under its W3C names. `values` is a JSON object: numbers as numbers
// (64-bit counters as integers), texts as strings, sequences as arrays, maps as objects; members the
// library left undefined are absent.
struct StatsEntry {
    std::string id;
    std::string type;          // "candidate-pair", "transport", "inbound-rtp", "data-channel" ...
    std::int64_t timestampUs = 0;
    Json values = Json::object();

    // The text value under the key, or nothing when absent or not a text.
    std::optional<std::string> text(const std::string& key) const;
    // The numeric value under the key, or nothing when absent or not a number.
    std::optional<double> number(const std::string& key) const;
};

// A report: its entries in the report's own order (by id).
struct StatsReport {
    std::vector<StatsEntry> entries;
    const StatsEntry* find(const std::string& id) const;
};

}  // namespace kn::webrtc
