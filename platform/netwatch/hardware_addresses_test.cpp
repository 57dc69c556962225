#include "platform/netwatch/hardware_addresses.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace kn::netwatch {
namespace {

TEST(HardwareAddresses, OnlyRealEthernetDevices) {
    auto root = std::filesystem::temp_directory_path() / ("kn-sysnet-" + std::to_string(::getpid()));
    auto link = [&](const std::string& name, const std::string& type, const std::string& address, bool device) {
        std::filesystem::create_directories(root / name);
        std::ofstream(root / name / "type") << type << "\n";
        std::ofstream(root / name / "address") << address << "\n";
        if (device) std::filesystem::create_directories(root / name / "device");
    };
    link("eth0", "1", "52:54:00:12:34:56", true);
    link("wlan0", "1", "02:11:22:33:44:55", true);
    link("lo", "772", "00:00:00:00:00:00", false);
    link("br0", "1", "52:54:00:aa:bb:cc", false);
    link("eth1", "1", "00:00:00:00:00:00", true);
    EXPECT_EQ(hardwareAddresses(root), (std::vector<std::string>{"02:11:22:33:44:55", "52:54:00:12:34:56"}));
    EXPECT_TRUE(hardwareAddresses(root / "missing").empty());
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kn::netwatch
