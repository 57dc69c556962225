#include "platform/netwatch/network_path.h"

#include <gtest/gtest.h>
#include <net/if.h>  // before the linux/ headers, which defer to it
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

using namespace kn::netwatch;

namespace {

constexpr std::uint32_t kRunning = IFF_UP | IFF_RUNNING;

Link lo() { return {1, "lo", ARPHRD_LOOPBACK, kRunning | IFF_LOOPBACK, "", false}; }
Link eth(int index, std::string name, std::uint32_t flags = kRunning) { return {index, name, ARPHRD_ETHER, flags, "", false}; }
Link wlan(int index, std::string name) { return {index, name, ARPHRD_ETHER, kRunning, "", true}; }
Address v4(int index, std::uint8_t scope = RT_SCOPE_UNIVERSE) { return {index, AF_INET, scope}; }
Address v6(int index, std::uint8_t scope = RT_SCOPE_UNIVERSE) { return {index, AF_INET6, scope}; }
Route defaultVia(int index, std::uint32_t metric = 0, int family = AF_INET, std::uint32_t table = RT_TABLE_MAIN,
                 std::string gateway = {}) {
    return {family, 0, table, RTN_UNICAST, metric, index, std::move(gateway)};
}

std::string text(const Path& path) {
    std::string out = path.status == PathStatus::satisfied ? "satisfied" : "unsatisfied";
    for (auto& i : path.interfaces) out += " " + i.name;
    for (auto& g : path.gateways) out += " via " + g;
    return out;
}

}  // namespace

TEST(NetworkPath, TableOfMachines) {
    Link loopback = lo();
    struct Case {
        const char* what;
        Snapshot snapshot;
        std::string expected;
    } cases[] = {
        {"loopback only", {{loopback}, {{1, AF_INET, RT_SCOPE_HOST}, {1, AF_INET6, RT_SCOPE_HOST}}, {}}, "unsatisfied"},
        {"wired with a default route",
         {{loopback, eth(2, "eth0")}, {v4(2)}, {defaultVia(2), {AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST, 0, 2, {}}}},
         "satisfied eth0"},
        {"lowest metric first, whatever the index",
         {{loopback, eth(2, "eth0"), wlan(3, "wlan0")}, {v4(2), v4(3)}, {defaultVia(2, 700), defaultVia(3, 600)}},
         "satisfied wlan0 eth0"},
        {"IPv4 before IPv6 at the same metric, each interface once",
         {{eth(2, "eth0"), wlan(3, "wlan0")}, {v6(2), v4(3), v6(3)},
          {defaultVia(2, 100, AF_INET6), defaultVia(3, 100), defaultVia(3, 100, AF_INET6)}},
         "satisfied wlan0 eth0"},
        {"main table before a policy table",
         {{eth(2, "eth0"), {3, "wg0", ARPHRD_NONE, kRunning, "wireguard", false}}, {v4(2), v4(3)},
          {defaultVia(3, 0, AF_INET, 51820), defaultVia(2, 100)}},
         "satisfied eth0 wg0"},
        {"no carrier", {{eth(2, "eth0", IFF_UP)}, {v4(2)}, {defaultVia(2)}}, "unsatisfied"},
        {"administratively down", {{eth(2, "eth0", IFF_RUNNING)}, {v4(2)}, {defaultVia(2)}}, "unsatisfied"},
        {"link-local address only", {{eth(2, "eth0")}, {v6(2, RT_SCOPE_LINK)}, {}}, "unsatisfied"},
        {"a network without a default route", {{loopback, eth(2, "eth0"), eth(3, "eth1")}, {v4(3), v4(2)}, {}},
         "satisfied eth0 eth1"},
        {"default route through a nexthop object", {{eth(2, "eth0")}, {}, {defaultVia(0)}}, "satisfied"},
        {"blackhole and local-table routes do not count",
         {{loopback}, {}, {{AF_INET, 0, RT_TABLE_MAIN, RTN_BLACKHOLE, 0, 0, {}}, {AF_INET, 0, RT_TABLE_LOCAL, RTN_UNICAST, 0, 0, {}}}},
         "unsatisfied"},
        {"gateways of the used default routes, in route order, each once",
         {{eth(2, "eth0"), wlan(3, "wlan0")}, {v4(2), v4(3), v6(3)},
          {defaultVia(2, 700, AF_INET, RT_TABLE_MAIN, "192.0.2.1"), defaultVia(3, 600, AF_INET, RT_TABLE_MAIN, "198.51.100.1"),
           defaultVia(3, 600, AF_INET6, RT_TABLE_MAIN, "fe80::1"), defaultVia(3, 650, AF_INET, RT_TABLE_MAIN, "198.51.100.1")}},
         "satisfied wlan0 eth0 via 198.51.100.1 via fe80::1 via 192.0.2.1"},
        {"a gateway behind a dead interface is not the path's",
         {{eth(2, "eth0", IFF_UP), wlan(3, "wlan0")}, {v4(2), v4(3)}, {defaultVia(2, 1, AF_INET, RT_TABLE_MAIN, "192.0.2.1")}},
         "satisfied wlan0"},
        {"default route through a dead interface, another one usable",
         {{eth(2, "eth0", IFF_UP), wlan(3, "wlan0")}, {v4(2), v4(3)}, {defaultVia(2, 1)}},
         "satisfied wlan0"},
    };
    for (auto& c : cases) EXPECT_EQ(text(computePath(c.snapshot)), c.expected) << c.what;

    auto path = computePath(cases[2].snapshot);
    ASSERT_EQ(path.interfaces.size(), 2u);
    EXPECT_EQ(path.interfaces[0].type, InterfaceType::wifi);
    EXPECT_EQ(path.interfaces[1].type, InterfaceType::ethernet);
}

TEST(NetworkPath, InterfaceTypes) {
    struct Case {
        Link link;
        InterfaceType expected;
    } cases[] = {
        {lo(), InterfaceType::loopback},
        {{5, "weird", ARPHRD_ETHER, IFF_LOOPBACK, "", false}, InterfaceType::loopback},
        {wlan(2, "wlp3s0"), InterfaceType::wifi},
        {eth(2, "enp0s31f6"), InterfaceType::ethernet},
        {{2, "eth0.10", ARPHRD_ETHER, 0, "vlan", false}, InterfaceType::ethernet},
        {{2, "bond0", ARPHRD_ETHER, 0, "bond", false}, InterfaceType::ethernet},
        {{2, "wwan0", ARPHRD_NONE, 0, "", false}, InterfaceType::cellular},
        {{2, "rmnet_data0", ARPHRD_RAWIP, 0, "rmnet", false}, InterfaceType::cellular},
        {{2, "mbim0", ARPHRD_NONE, 0, "wwan", false}, InterfaceType::cellular},
        {{2, "br0", ARPHRD_ETHER, 0, "bridge", false}, InterfaceType::other},
        {{2, "veth1a2b", ARPHRD_ETHER, 0, "veth", false}, InterfaceType::other},
        {{2, "tap0", ARPHRD_ETHER, 0, "tun", false}, InterfaceType::other},
        {{2, "tun0", ARPHRD_NONE, 0, "tun", false}, InterfaceType::other},
        {{2, "wg0", ARPHRD_NONE, 0, "wireguard", false}, InterfaceType::other},
        {{2, "ppp0", ARPHRD_PPP, 0, "", false}, InterfaceType::other},
    };
    for (auto& c : cases) EXPECT_EQ(interfaceType(c.link), c.expected) << c.link.name;
}
