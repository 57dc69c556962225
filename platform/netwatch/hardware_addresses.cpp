#include "platform/netwatch/hardware_addresses.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace kn::netwatch {

namespace {
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

std::vector<std::string> readNetworkCardAddresses(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> links;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(folder, error)) links.push_back(entry.path());
    std::ranges::sort(links);
    std::vector<std::string> out;
    for (const auto& dir : links) {
        // ARPHRD_ETHER is 1; virtual links have no "device" entry, and a wireless card has its folder.
        if (firstLine(dir / "type") != "1") continue;
        if (!std::filesystem::exists(dir / "device", error) && !std::filesystem::exists(dir / "wireless", error))
            continue;
        auto address = firstLine(dir / "address");
        std::ranges::transform(address, address.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (address.size() != 17 || address == "00:00:00:00:00:00") continue;
        unsigned first = 0;
        auto [at, bad] = std::from_chars(address.data(), address.data() + 2, first, 16);
        if (bad != std::errc{} || at != address.data() + 2 || (first & 0x02) != 0) continue;
        out.push_back(std::move(address));
    }
    return out;
}

std::vector<std::string> hardwareAddresses(const std::filesystem::path& folder) { return readNetworkCardAddresses(folder); }

}  // namespace kn::netwatch
