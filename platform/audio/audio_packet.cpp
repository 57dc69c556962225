#include "platform/audio/audio_packet.h"

namespace kn::audio {

std::uint32_t PacketNumbers::next() {
    std::lock_guard guard(lock_);
    last_ = (last_ + 1) & 0x7FFF'FFFFu;
    return last_;
}

void PacketNumbers::setLast(std::uint32_t last) {
    std::lock_guard guard(lock_);
    last_ = last & 0x7FFF'FFFFu;
}

std::string makePacket(Codec codec, std::uint32_t number, std::span<const std::uint8_t> payload) {
    const std::uint32_t head = codec == Codec::opus ? 0x8000'0000u | (number & 0x3FFF'FFFFu) : number & 0x7FFF'FFFFu;
    std::string packet;
    packet.reserve(payload.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<char>((head >> shift) & 0xFF));
    packet.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return packet;
}

}  // namespace kn::audio
