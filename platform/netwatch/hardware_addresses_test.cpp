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
    link("eth0", "1", "52:54:00:12:34:56", true);   // locally administered (0x52 has bit 0x02)
    link("wlan0", "1", "02:11:22:33:44:55", true);  // locally administered
    link("eth2", "1", "00:11:22:33:44:55", true);
    link("lo", "772", "00:00:00:00:00:00", false);
    link("br0", "1", "52:54:00:aa:bb:cc", false);  // a bridge: no device, no wireless folder
    link("eth1", "1", "00:00:00:00:00:00", true);
    link("wlp1", "1", "A4:C3:F0:11:22:33", false);  // upper case from the system
    std::filesystem::create_directories(root / "wlp1" / "wireless");
    link("eth3", "1", "zz:11:22:33:44:55", true);
    EXPECT_EQ(hardwareAddresses(root),
              (std::vector<std::string>{"00:11:22:33:44:55", "a4:c3:f0:11:22:33"}));
    EXPECT_TRUE(hardwareAddresses(root / "missing").empty());
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kn::netwatch
