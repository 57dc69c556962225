#pragma once
// Waking a sleeping computer of the local network: the magic packet for a network card's hardware
// address, sent to the broadcast address on UDP ports 9 and 7.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::netwatch {

using HardwareAddress = std::array<std::uint8_t, 6>;

// The six bytes of "aa:bb:cc:dd:ee:ff": exactly six parts between ":" (empty parts left out), each one
// or two hexadecimal digits. Anything else ("aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:zz:ff") reads as none.
std::optional<HardwareAddress> readHardwareAddress(std::string_view text);

// Six bytes 0xFF, then the address 16 times: 102 bytes.
std::vector<std::uint8_t> magicPacket(const HardwareAddress& address);

// The most addresses one wake request sends for; the rest are left out (still counted in the log).
inline constexpr std::size_t kMaxWakeAddresses = 64;

struct WakeTarget {
    std::string address = "255.255.255.255";
    std::vector<std::uint16_t> ports{9, 7};
};

// For each address that reads, the magic packet to each port of the target (a fresh socket each time),
// then one log line counting every address given. Returns how many addresses were sent for.
std::size_t sendWakeOnLAN(const std::vector<std::string>& addresses, const WakeTarget& target = {});

}  // namespace kn::netwatch
