#include "viewer/private_network.h"

#include <charconv>

namespace kn {

std::string ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::uint32_t> ipv4Value(std::string_view text) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0 || digits > 3) return std::nullopt;
        unsigned octet = 0;
        std::from_chars(text.data(), text.data() + digits, octet);
        if (octet > 255) return std::nullopt;
        value = (value << 8) | octet;
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return value;
}

std::string VPNNetwork::pattern(std::uint32_t address, int prefix) {
    const int kept = prefix < 16 ? 1 : prefix < 24 ? 2 : 3;
    std::string out;
    for (int i = 0; i < kept; ++i) out += std::to_string((address >> (24 - 8 * i)) & 0xFF) + ".";
    return out + "x";
}

std::optional<std::string> VPNNetwork::routeNote() const {
    if (!indirect) return std::nullopt;
    const auto net = pattern(network, prefix), use = pattern(mappedAddress(), prefix);
    switch (*indirect) {
    case Indirect::session: return "The session runs through " + net + " – use " + use;
    case Indirect::refused: return "Another route of this computer covers " + net + " – use " + use;
    case Indirect::ownNetwork: return net + " is also this computer's network – use " + use;
    }
    return std::nullopt;
}

std::string VPNNetwork::copyText() const {
    return ipv4Text(direct ? network : mappedAddress()) + "/" + std::to_string(prefix);
}

std::optional<VPNNetwork> VPNNetwork::fromMessage(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto textOf = [&](const char* key) -> std::optional<std::string> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto wholeOf = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    auto name = textOf("name");
    auto network = textOf("network");
    auto mappedText = textOf("mapped");
    auto prefix = wholeOf("prefix");
    if (!name || name->size() > 256 || !network || !mappedText || !prefix) return std::nullopt;
    auto address = ipv4Value(*network);
    auto mapped = ipv4Value(*mappedText);
    if (!address || !mapped || *prefix < 16 || *prefix > 32) return std::nullopt;
    const std::uint32_t n = (*mapped >> 16) & 0xFF;
    if ((*mapped >> 24) != 100 || n < 78 || n > 85 || (*mapped & 0xFFFF) != 0) return std::nullopt;
    VPNNetwork out;
    out.name = *name;
    out.network = *address;
    out.prefix = int(*prefix);
    out.mapped = *mapped;
    return out;
}

namespace {
std::uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix); }
}  // namespace

bool VPNNetwork::contains(std::uint32_t address) const {
    return (address & maskOf(prefix)) == (network & maskOf(prefix));
}

void VPNNetwork::classify(const std::vector<std::pair<std::uint32_t, int>>& ownNetworks,
                          const std::vector<std::uint32_t>& sessionAddresses) {
    for (const auto& [address, ownPrefix] : ownNetworks) {
        const auto mask = maskOf(std::min(prefix, ownPrefix));
        if ((address & mask) == (network & mask)) {
            indirect = Indirect::ownNetwork;
            return;
        }
    }
    for (auto address : sessionAddresses)
        if (contains(address)) {
            indirect = Indirect::session;
            sessionAddress = address;
            return;
        }
}

}  // namespace kn
