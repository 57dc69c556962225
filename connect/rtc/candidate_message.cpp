#include "connect/rtc/candidate_message.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kn {

std::optional<webrtc::IceCandidate> candidateFromMessage(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto candidate = message.find("candidate");
    if (candidate == message.end() || !candidate->is_string() || candidate->get_ref<const std::string&>().empty())
        return std::nullopt;
    webrtc::IceCandidate result{candidate->get<std::string>(), {}, 0};
    if (auto mid = message.find("mid"); mid != message.end() && mid->is_string()) result.sdpMid = mid->get<std::string>();
    if (auto index = message.find("index"); index != message.end() && index->is_number()) {
        constexpr auto low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
        if (index->is_number_unsigned()) {
            auto value = index->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(high)) return std::nullopt;
            result.sdpMLineIndex = static_cast<int>(value);
        } else if (index->is_number_integer()) {
            auto value = index->get<std::int64_t>();
            if (value < low || value > high) return std::nullopt;
            result.sdpMLineIndex = static_cast<int>(value);
        } else {
            double value = index->get<double>();
            if (!std::isfinite(value) || value != std::trunc(value) || value < low || value > high) return std::nullopt;
            result.sdpMLineIndex = static_cast<int>(value);
        }
    }
    return result;
}

}  // namespace kn
