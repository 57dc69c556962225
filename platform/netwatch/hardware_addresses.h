#pragma once
// The hardware (MAC) addresses of this computer's network cards, for waking it over the network.

#include <filesystem>
#include <string>
#include <vector>

namespace kn::netwatch {

// The addresses ("aa:bb:cc:dd:ee:ff") of the Ethernet-type links under the folder (by default
// /sys/class/net) that are real devices: loopback, virtual links and all-zero addresses are left out.
// Sorted, each once.
std::vector<std::string> hardwareAddresses(const std::filesystem::path& folder = "/sys/class/net");

}  // namespace kn::netwatch
