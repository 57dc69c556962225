#pragma once
// Reading IP address text that comes from another computer or a user: one strict reader, so that every
// check of an address (loopback, routable, ...) agrees on what is an address at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kn::net {

using IPv4Octets = std::array<std::uint8_t, 4>;

// A dotted IPv4 address by the system's inet_pton rules: exactly four decimal parts of one to three
// digits, each at most 255, without a leading zero (but "0" itself), sign, blank or anything after it.
// None for everything else: "300.1.1.1", "+1.2.3.4", "1.2.3.0004", "1.2.3", "0x7f.0.0.1", "010.1.1.1",
// "1.2.3.4 ", text holding a NUL.
std::optional<IPv4Octets> parseIPv4(std::string_view text);

}  // namespace kn::net
