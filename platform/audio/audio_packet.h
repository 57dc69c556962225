#pragma once
// Audio packets as they cross a session: one packet per binary message, a 32-bit big-endian head word
// and then exactly one codec packet. An Opus head word is 0x80000000 plus the packet number's low 30
// bits (bit 30 set when an 8-byte capture time follows); an AAC head word is the 31-bit number itself.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace kn::audio {

enum class Codec { opus, aac };

// The numbers of one writer's packets: 1, 2, ... 2^31 - 1, then 0. Any thread.
class PacketNumbers {
public:
    std::uint32_t next();
    // Where the count stands (tests start near the wrap).
    void setLast(std::uint32_t last);

private:
    std::mutex lock_;
    std::uint32_t last_ = 0;
};

// The message of one codec packet under the given number.
std::string makePacket(Codec codec, std::uint32_t number, std::span<const std::uint8_t> payload);

}  // namespace kn::audio
