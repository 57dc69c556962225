#include "platform/netwatch/local_networks.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace kn::netwatch {
namespace {

std::uint32_t ip(const char* text) { return *ipv4Value(text); }

TEST(LocalNetworks, HostAddressesAndTheirMappedBlock) {
    std::vector<LocalNetwork> nets = {{"en0", ip("192.168.1.0"), 24, ip("100.80.0.0")}};
    EXPECT_TRUE(containsHost(ip("192.168.1.20"), nets));
    EXPECT_FALSE(containsHost(ip("192.168.1.0"), nets));
    EXPECT_FALSE(containsHost(ip("192.168.1.255"), nets));
    EXPECT_FALSE(containsHost(ip("192.168.2.1"), nets));
    EXPECT_EQ(mappedAddress(ip("192.168.1.20"), nets), ip("100.80.1.20"));
    for (int prefix : {31, 32}) {
        std::vector<LocalNetwork> small = {{"en0", ip("10.0.0.0"), prefix, ip("100.78.0.0")}};
        EXPECT_TRUE(containsHost(ip("10.0.0.0"), small)) << prefix;
    }
    EXPECT_EQ(ipv4Text(ip("10.1.2.3")), "10.1.2.3");
    EXPECT_FALSE(ipv4Value("10.1.2"));
    EXPECT_FALSE(ipv4Value("10.1.2.3.4"));
}

TEST(LocalNetworks, OwnNetworksOfWiredAndWirelessInterfaces) {
    const std::uint32_t up = IFF_UP | IFF_RUNNING;
    std::vector<InterfaceAddress> list = {
        {"lo", ip("127.0.0.1"), ip("255.0.0.0"), up | IFF_LOOPBACK},
        {"enp3s0", ip("10.1.2.3"), ip("255.0.0.0"), up},           // narrowed to 10.1.0.0/16
        {"wlan0", ip("10.1.9.9"), ip("255.255.0.0"), up},          // the same network again
        {"docker0", ip("172.17.0.1"), ip("255.255.0.0"), up},      // not a wired or wireless one
        {"eth1", ip("8.8.8.8"), ip("255.255.255.0"), up},          // not private
        {"eth2", ip("192.168.5.7"), ip("255.255.255.0"), IFF_UP},  // not running
        {"eth3", ip("192.168.1.7"), ip("255.255.255.0"), up},
        {"wlp2s0", ip("172.16.4.1"), ip("255.255.255.0"), up},     // no block left
    };
    auto nets = ownNetworks(list, {77, 78, 80});
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_EQ(nets[0], (LocalNetwork{"enp3s0", ip("10.1.0.0"), 16, ip("100.78.0.0")}));
    EXPECT_EQ(nets[1], (LocalNetwork{"eth3", ip("192.168.1.0"), 24, ip("100.80.0.0")}));
}

TEST(LocalNetworks, NeighboursWithAHardwareAddressOnly) {
    auto table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.1      0x1         0x2         a4:91:b1:00:00:01     *        eth0\n"
        "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "garbage\n"
        "999.1.1.1        0x1         0x2         a4:91:b1:00:00:02     *        eth0\n";
    EXPECT_EQ(neighbourAddresses(table), std::vector<std::uint32_t>{ip("192.168.1.1")});
    EXPECT_TRUE(neighbourAddresses("").empty());
}

TEST(LocalNetworks, DevicesOfNoNetworkAndTheRouterAnswerWithoutHanging) {
    EXPECT_TRUE(listDevices({}, 0.1).empty());
    auto router = defaultRouter();
    if (!router.empty()) {
        EXPECT_TRUE(ipv4Value(router));
    }
}

}  // namespace
}  // namespace kn::netwatch
