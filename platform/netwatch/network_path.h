#pragma once
// The computer's network path as the rest of the program sees it: whether it can reach a network at
// all, and which interfaces it could use, the one carrying the default route first.
//
// computePath() is the whole rule, kept apart from the sockets that gather its input so that it can be
// checked against tables of made-up machines.

#include <cstdint>
#include <string>
#include <vector>

namespace kn::netwatch {

enum class PathStatus { satisfied, unsatisfied };
enum class InterfaceType { wifi, ethernet, cellular, loopback, other };

struct PathInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    bool operator==(const PathInterface&) const = default;
};

struct Path {
    PathStatus status = PathStatus::unsatisfied;
    // Interfaces that are up, running and hold a global or site address, the default route's first
    // (lowest metric first), then the rest by interface index. Loopback is never listed: it is always
    // there and says nothing about the network.
    std::vector<PathInterface> interfaces;
    // The gateways of the default routes that are used, in the same order, each once, as text
    // ("192.0.2.1", "fe80::1"); a change of router on the same link changes the path.
    std::vector<std::string> gateways;
    bool operator==(const Path&) const = default;
};

// One moment's links, addresses and routes, as route netlink reports them.
struct Link {
    int index = 0;
    std::string name;
    std::uint16_t hardwareType = 0;  // ARPHRD_*
    std::uint32_t flags = 0;         // IFF_*
    std::string kind;                // IFLA_INFO_KIND ("bridge", "wireguard", "tun", ...); empty for hardware
    bool wireless = false;           // /sys/class/net/<name>/wireless or phy80211 exists
};

struct Address {
    int index = 0;
    int family = 0;           // AF_INET or AF_INET6
    std::uint8_t scope = 0;   // RT_SCOPE_*
};

struct Route {
    int family = 0;
    int prefixLength = 0;
    std::uint32_t table = 0;  // RT_TABLE_*
    std::uint8_t type = 0;    // RTN_*
    std::uint32_t priority = 0;
    int outIndex = 0;  // 0 when the route names no interface (a nexthop object)
    std::string gateway;  // RTA_GATEWAY as text; empty for a route on the link
};

struct Snapshot {
    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<Route> routes;
};

InterfaceType interfaceType(const Link& link);

// Satisfied when some non-loopback interface is usable, or a unicast default route leaves through a
// usable interface or through a nexthop object; unsatisfied otherwise.
Path computePath(const Snapshot& snapshot);

}  // namespace kn::netwatch
