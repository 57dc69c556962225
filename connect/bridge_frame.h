#pragma once
// The frames of the TURN bridge's WebSocket: every message in both directions is one binary message of
// a kind byte, a connection id (32 bits, big-endian) and, for data, the TCP bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::BridgeFrame {

enum Kind : std::uint8_t { data = 1, open = 2, close = 3 };

inline constexpr std::size_t headSize = 5;

struct Frame {
    std::uint8_t kind = 0;  // any byte as received; only the three kinds above are acted on
    std::uint32_t id = 0;
    std::string_view payload;
};

std::string encode(std::uint8_t kind, std::uint32_t id, std::string_view payload = {});
// None for a message shorter than the head.
std::optional<Frame> decode(std::string_view message);

}  // namespace kn::BridgeFrame
