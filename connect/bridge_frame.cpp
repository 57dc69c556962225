#include "connect/bridge_frame.h"

namespace kn::BridgeFrame {

std::string encode(std::uint8_t kind, std::uint32_t id, std::string_view payload) {
    std::string message;
    message.reserve(headSize + payload.size());
    message.push_back(static_cast<char>(kind));
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<char>((id >> shift) & 0xFF));
    message.append(payload);
    return message;
}

std::optional<Frame> decode(std::string_view message) {
    if (message.size() < headSize) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])); };
    return Frame{static_cast<std::uint8_t>(byte(0)), byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4), message.substr(headSize)};
}

}  // namespace kn::BridgeFrame
