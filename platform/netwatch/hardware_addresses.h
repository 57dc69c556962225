#pragma once
// The hardware (MAC) addresses of this computer's network cards, for waking it over the network.

#include <filesystem>
#include <string>
#include <vector>

namespace kn::netwatch {

// The addresses ("aa:bb:cc:dd:ee:ff", lower case) of the network cards under the folder (by default
// /sys/class/net), by link name: Ethernet-type links (type 1) that are a device or a wireless card
// (veth, bridges and ifb have neither), with a 17-character address that is not all zero and not
// locally administered (bit 0x02 of the first byte). Duplicates stay.
std::vector<std::string> readNetworkCardAddresses(const std::filesystem::path& folder = "/sys/class/net");

// The same list, as the host's hello publishes it.
std::vector<std::string> hardwareAddresses(const std::filesystem::path& folder = "/sys/class/net");

}  // namespace kn::netwatch
