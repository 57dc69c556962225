#pragma once
// What both ends of the screen lanes speak: the numbered form of codec messages, the viewer's
// confirmations and requests for missing numbers (raw byte records, integers little-endian), and the
// signalling messages that set a lane up ("lane-offer", "lane-answer", "lane-ice", "lane-go").
//
// Readers take peer bytes: every length is checked before it is read, and a record that is short or
// ill-typed reads as nothing. Pure functions: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "platform/base/json.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn::webrtc {
class PeerConnection;
}

namespace kn::lanes {

inline constexpr std::uint8_t kNumbered = 6;
inline constexpr std::uint8_t kConfirmation = 7;
inline constexpr std::uint8_t kRequest = 8;
inline constexpr std::size_t kMaxRequested = 64;

// a is before b when a - b, read as a signed 32-bit value, is negative.
inline bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

CodecBytes numbered(std::uint32_t number, CodecView message);
CodecBytes confirmation(std::uint32_t expected);
// At most 64 numbers are written.
CodecBytes request(const std::vector<std::uint32_t>& numbers);

struct Numbered {
    std::uint32_t number = 0;
    CodecView message;
};
// First byte 6 and at least 5 bytes.
std::optional<Numbered> readNumbered(CodecView bytes);
// First byte 7 and at least 5 bytes.
std::optional<std::uint32_t> readConfirmation(CodecView bytes);
// First byte 8: the numbers it carries, no more than its count says, no more than its bytes hold, at
// most 64. Empty for anything else.
std::vector<std::uint32_t> readRequest(CodecView bytes);

// --- Signalling ---

struct LaneOffer {
    std::int64_t lane = 0;
    std::string sdp;
    bool restartable = false, restart = false, hostFirst = false;
};
struct LaneAnswer {
    std::int64_t lane = 0;
    std::string sdp;
};
struct LaneIce {
    std::int64_t lane = 0;
    std::optional<webrtc::IceCandidate> candidate;  // none: refused (private network, bad index)
};
struct LaneGo {
    std::int64_t lane = 0;
    std::string ufrag;
};
using LaneSignal = std::variant<LaneOffer, LaneAnswer, LaneIce, LaneGo>;

// One of the four messages, or none for anything else or a message missing a key it needs.
std::optional<LaneSignal> readLaneSignal(const Json& message);

Json laneOfferMessage(std::int64_t lane, const std::string& sdp, bool restartable, bool restart, bool hostFirst);
Json laneAnswerMessage(std::int64_t lane, const std::string& sdp);
Json laneGoMessage(std::int64_t lane, const std::string& ufrag);
// Exactly "t", "lane", "candidate", "mid" (empty without one) and "index".
Json laneIceMessage(std::int64_t lane, const webrtc::IceCandidate& candidate);

// The candidate of a signalling dictionary: none without a "candidate" string, for an address in the
// private network's range, or for an "index" outside the signed 32-bit range.
std::optional<webrtc::IceCandidate> iceCandidate(const Json& message);

// How many ICE server entries of a connection's configuration list the URL.
int serverListings(webrtc::PeerConnection& connection, const std::string& url);

}  // namespace kn::lanes
