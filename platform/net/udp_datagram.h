#pragma once
// One UDP datagram to an IPv4 address, from a fresh socket closed right after: for senders that send
// once and want no answer (wake-on-LAN).

#include <cstdint>
#include <span>
#include <string>

namespace kn::net {

// False when the socket could not be made or the address is not an IPv4 address; whether the
// datagram then arrived is not known. `broadcast` allows a broadcast address (SO_BROADCAST).
bool sendDatagramOnce(const std::string& ipv4, std::uint16_t port, std::span<const std::uint8_t> bytes, bool broadcast);

}  // namespace kn::net
