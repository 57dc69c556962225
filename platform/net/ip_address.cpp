#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace kn::net {

std::optional<IPv4Octets> parseIPv4(std::string_view text) {
    // inet_pton reads a C string: a NUL inside the text would end it early and let "1.2.3.4\0junk"
    // through as 1.2.3.4. The longest address is "255.255.255.255".
    char buffer[16] = {};
    if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    in_addr address{};
    if (inet_pton(AF_INET, buffer, &address) != 1) return std::nullopt;
    IPv4Octets out{};
    std::memcpy(out.data(), &address.s_addr, out.size());  // network order: the first part first
    return out;
}

}  // namespace kn::net
