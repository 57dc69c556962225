#include "platform/netwatch/hardware_addresses.h"

#include <algorithm>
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

std::vector<std::string> hardwareAddresses(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto dir = entry.path();
        // ARPHRD_ETHER is 1; virtual links (bridges, tunnels, veth) have no "device" entry.
        if (firstLine(dir / "type") != "1" || !std::filesystem::exists(dir / "device", error)) continue;
        auto address = firstLine(dir / "address");
        if (address.size() != 17 || address == "00:00:00:00:00:00") continue;
        out.push_back(address);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace kn::netwatch
