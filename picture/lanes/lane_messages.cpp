#include "picture/lanes/lane_messages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "connect/ice_candidate_lines.h"
#include "platform/webrtc/peer_connection.h"

namespace kn::lanes {

namespace {

void put32(CodecBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(CodecView bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

const std::string* stringAt(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> laneOf(const Json& m) {
    auto it = m.find("lane");
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

bool flag(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

CodecBytes numbered(std::uint32_t number, CodecView message) {
    CodecBytes out;
    out.reserve(message.size() + 5);
    out.push_back(kNumbered);
    put32(out, number);
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

CodecBytes confirmation(std::uint32_t expected) {
    CodecBytes out{kConfirmation};
    put32(out, expected);
    return out;
}

CodecBytes request(const std::vector<std::uint32_t>& numbers) {
    const std::size_t count = std::min(numbers.size(), kMaxRequested);
    CodecBytes out{kRequest, static_cast<std::uint8_t>(count)};
    for (std::size_t i = 0; i < count; ++i) put32(out, numbers[i]);
    return out;
}

std::optional<Numbered> readNumbered(CodecView bytes) {
    if (bytes.size() < 5 || bytes[0] != kNumbered) return std::nullopt;
    return Numbered{get32(bytes, 1), bytes.subspan(5)};
}

std::optional<std::uint32_t> readConfirmation(CodecView bytes) {
    if (bytes.size() < 5 || bytes[0] != kConfirmation) return std::nullopt;
    return get32(bytes, 1);
}

std::vector<std::uint32_t> readRequest(CodecView bytes) {
    std::vector<std::uint32_t> numbers;
    if (bytes.size() < 2 || bytes[0] != kRequest) return numbers;
    const std::size_t count = std::min({std::size_t(bytes[1]), (bytes.size() - 2) / 4, kMaxRequested});
    numbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) numbers.push_back(get32(bytes, 2 + 4 * i));
    return numbers;
}

std::optional<webrtc::IceCandidate> iceCandidate(const Json& m) {
    if (!m.is_object()) return std::nullopt;
    const auto* line = stringAt(m, "candidate");
    if (!line || connect::isPrivateNetworkCandidate(*line)) return std::nullopt;
    webrtc::IceCandidate c;
    c.candidate = *line;
    if (const auto* mid = stringAt(m, "mid")) c.sdpMid = *mid;
    if (auto it = m.find("index"); it != m.end() && it->is_number()) {
        double index = it->is_number_float() ? std::trunc(it->get<double>())
                       : it->is_number_unsigned() ? double(it->get<std::uint64_t>())
                                                  : double(it->get<std::int64_t>());
        // A line index past the signed 32-bit range names no m-line: the candidate is not usable.
        if (!(index >= double(INT32_MIN) && index <= double(INT32_MAX))) return std::nullopt;
        c.sdpMLineIndex = static_cast<int>(index);
    }
    return c;
}

std::optional<LaneSignal> readLaneSignal(const Json& m) {
    if (!m.is_object()) return std::nullopt;
    const auto* type = stringAt(m, "t");
    auto lane = laneOf(m);
    if (!type || !lane) return std::nullopt;
    if (*type == "lane-offer") {
        const auto* sdp = stringAt(m, "sdp");
        if (!sdp) return std::nullopt;
        return LaneOffer{*lane, *sdp, flag(m, "restartable"), flag(m, "restart"), flag(m, "hostFirst")};
    }
    if (*type == "lane-answer") {
        const auto* sdp = stringAt(m, "sdp");
        if (!sdp) return std::nullopt;
        return LaneAnswer{*lane, *sdp};
    }
    if (*type == "lane-ice") {
        if (!stringAt(m, "candidate")) return std::nullopt;
        return LaneIce{*lane, iceCandidate(m)};
    }
    if (*type == "lane-go") {
        const auto* ufrag = stringAt(m, "ufrag");
        if (!ufrag) return std::nullopt;
        return LaneGo{*lane, *ufrag};
    }
    return std::nullopt;
}

Json laneOfferMessage(std::int64_t lane, const std::string& sdp, bool restartable, bool restart, bool hostFirst) {
    Json m{{"t", "lane-offer"}, {"lane", lane}, {"sdp", sdp}};
    if (restartable) m["restartable"] = true;
    if (restart) m["restart"] = true;
    if (hostFirst) m["hostFirst"] = true;
    return m;
}

Json laneAnswerMessage(std::int64_t lane, const std::string& sdp) { return {{"t", "lane-answer"}, {"lane", lane}, {"sdp", sdp}}; }

Json laneGoMessage(std::int64_t lane, const std::string& ufrag) { return {{"t", "lane-go"}, {"lane", lane}, {"ufrag", ufrag}}; }

Json laneIceMessage(std::int64_t lane, const webrtc::IceCandidate& c) {
    return {{"t", "lane-ice"}, {"lane", lane}, {"candidate", c.candidate}, {"mid", c.sdpMid}, {"index", c.sdpMLineIndex}};
}

int serverListings(webrtc::PeerConnection& connection, const std::string& url) {
    int n = 0;
    for (const auto& server : connection.configuration().iceServers) n += int(std::ranges::count(server.urls, url));
    return n;
}

}  // namespace kn::lanes
