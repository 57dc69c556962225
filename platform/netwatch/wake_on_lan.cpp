#include "platform/netwatch/wake_on_lan.h"

#include <charconv>

#include "platform/log/log.h"
#include "platform/net/udp_datagram.h"

namespace kn::netwatch {

std::optional<HardwareAddress> readHardwareAddress(std::string_view text) {
    HardwareAddress out{};
    std::size_t count = 0;
    while (!text.empty()) {
        const auto end = text.find(':');
        const auto part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (part.empty()) continue;
        unsigned value = 0;
        auto [at, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        // A part that does not read whole as one byte spoils the address: waking another card than the
        // one named would be worse than waking none.
        if (error != std::errc{} || at != part.data() + part.size() || part.size() > 2 || value > 0xFF) return std::nullopt;
        if (count == out.size()) return std::nullopt;
        out[count++] = static_cast<std::uint8_t>(value);
    }
    if (count != out.size()) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> magicPacket(const HardwareAddress& address) {
    std::vector<std::uint8_t> packet(6, 0xFF);
    packet.reserve(102);
    for (int i = 0; i < 16; ++i) packet.insert(packet.end(), address.begin(), address.end());
    return packet;
}

std::size_t sendWakeOnLAN(const std::vector<std::string>& addresses, const WakeTarget& target) {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < addresses.size() && i < kMaxWakeAddresses; ++i) {
        auto address = readHardwareAddress(addresses[i]);
        if (!address) continue;
        const auto packet = magicPacket(*address);
        for (auto port : target.ports) (void)net::sendDatagramOnce(target.address, port, packet, true);
        ++sent;
    }
    log::line("Kestrelon: sent Wake-on-LAN for " + std::to_string(addresses.size()) + " address(es)");
    return sent;
}

}  // namespace kn::netwatch
