#pragma once
// This computer's own private IPv4 networks and the devices seen on them, for the technician's list of
// what tunnels and the private network can reach. Each network gets a mapped block 100.N.0.0/16
// (N from 78 to 85) under which the technician reaches its devices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::netwatch {

struct LocalNetwork {
    std::string name;           // the interface's name
    std::uint32_t network = 0;  // host order, host bits zero
    int prefix = 24;            // 16 to 32
    std::uint32_t mapped = 0;   // 100.N.0.0
    bool operator==(const LocalNetwork&) const = default;
};

// One interface address as the system lists it.
struct InterfaceAddress {
    std::string interface;
    std::uint32_t address = 0, netmask = 0;  // host order
    std::uint32_t flags = 0;                 // IFF_*
};

struct Device {
    std::uint32_t address = 0;
    std::uint32_t mapped = 0;
    std::string name;  // "This computer" for an own address, else its reverse name, else empty
    bool own = false;
};

std::string ipv4Text(std::uint32_t address);
std::optional<std::uint32_t> ipv4Value(std::string_view text);

// Whether the address is a host address (neither the network's nor its broadcast address, save for
// /31 and /32) of one of the networks.
bool containsHost(std::uint32_t address, const std::vector<LocalNetwork>& networks);
// The mapped address of a real one: the upper half of the first containing network's block.
std::optional<std::uint32_t> mappedAddress(std::uint32_t address, const std::vector<LocalNetwork>& networks);

// The private networks (10/8, 172.16/12, 192.168/16) of wired and wireless interfaces that are up and
// running, each once, at most a /16, given the free block numbers in order (only 78 to 85 count).
std::vector<LocalNetwork> ownNetworks(const std::vector<InterfaceAddress>& interfaces, const std::vector<int>& blocks);
std::vector<InterfaceAddress> interfaceAddresses();

// The addresses of the kernel's neighbour table (/proc/net/arp text) that have a hardware address.
std::vector<std::uint32_t> neighbourAddresses(std::string_view arpTable);

// The devices of the networks: own addresses and neighbours, sorted by address, with reverse names
// looked up for at most `nameWait` seconds in all. Blocks: call it off the main queue.
std::vector<Device> listDevices(const std::vector<LocalNetwork>& networks, double nameWait = 3.0);

// The IPv4 gateway of the default route; empty without one.
std::string defaultRouter();

}  // namespace kn::netwatch
