#include "platform/netwatch/local_networks.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/netwatch/rtnetlink.h"

namespace kn::netwatch {

namespace {

std::uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1); }

bool isPrivate(std::uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

// Wired and wireless interfaces by their usual names.
bool isLocalInterface(std::string_view name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

std::optional<std::string> reverseName(std::uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    char host[1025] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

}  // namespace

std::string ipv4Text(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
           std::to_string(a & 255);
}

std::optional<std::uint32_t> ipv4Value(std::string_view text) {
    in_addr out{};
    if (text.size() > 15 || inet_pton(AF_INET, std::string(text).c_str(), &out) != 1) return std::nullopt;
    return ntohl(out.s_addr);
}

bool containsHost(std::uint32_t address, const std::vector<LocalNetwork>& networks) {
    for (const auto& n : networks) {
        std::uint32_t mask = maskOf(n.prefix);
        if ((address & mask) != n.network) continue;
        if (n.prefix >= 31) return true;
        std::uint32_t host = address & ~mask;
        if (host != 0 && host != ~mask) return true;
    }
    return false;
}

std::optional<std::uint32_t> mappedAddress(std::uint32_t address, const std::vector<LocalNetwork>& networks) {
    for (const auto& n : networks)
        if ((address & maskOf(n.prefix)) == n.network) return (n.mapped & 0xFFFF0000u) | (address & 0xFFFFu);
    return std::nullopt;
}

std::vector<LocalNetwork> ownNetworks(const std::vector<InterfaceAddress>& interfaces, const std::vector<int>& blocks) {
    std::vector<int> free;
    for (int b : blocks)
        if (b >= 78 && b <= 85) free.push_back(b);
    std::vector<LocalNetwork> out;
    for (const auto& i : interfaces) {
        if (!isLocalInterface(i.interface)) continue;
        if (!(i.flags & IFF_UP) || !(i.flags & IFF_RUNNING) || (i.flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
        if (!isPrivate(i.address) || i.netmask == 0) continue;
        int prefix = std::max(16, __builtin_popcount(i.netmask));
        std::uint32_t network = i.address & maskOf(prefix);
        if (std::any_of(out.begin(), out.end(), [&](const auto& n) { return n.network == network && n.prefix == prefix; }))
            continue;
        if (out.size() >= free.size()) break;
        out.push_back({i.interface, network, prefix, (100u << 24) | (static_cast<std::uint32_t>(free[out.size()]) << 16)});
    }
    return out;
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        out.push_back({a->ifa_name ? a->ifa_name : "", ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr),
                       ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr), a->ifa_flags});
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::uint32_t> neighbourAddresses(std::string_view arpTable) {
    // "IP address  HW type  Flags  HW address  Mask  Device"; flags 0x0 is an incomplete entry.
    std::vector<std::uint32_t> out;
    std::istringstream lines{std::string(arpTable)};
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hardware;
        if (!(fields >> ip >> type >> flags >> hardware)) continue;
        if (flags == "0x0" || hardware == "00:00:00:00:00:00") continue;
        if (auto a = ipv4Value(ip)) out.push_back(*a);
    }
    return out;
}

std::vector<Device> listDevices(const std::vector<LocalNetwork>& networks, double nameWait) {
    std::set<std::uint32_t> own, all;
    for (const auto& i : interfaceAddresses())
        if (containsHost(i.address, networks)) own.insert(i.address);
    all = own;
    std::ifstream arp("/proc/net/arp");
    std::stringstream table;
    table << arp.rdbuf();
    for (auto a : neighbourAddresses(table.str()))
        if (containsHost(a, networks)) all.insert(a);

    // Reverse names, each on a thread of its own; those slower than the wait stay empty.
    struct Names {
        std::mutex lock;
        std::condition_variable done;
        std::map<std::uint32_t, std::string> found;
        std::size_t pending = 0;
    };
    auto names = std::make_shared<Names>();
    for (auto a : all) {
        if (own.contains(a)) continue;
        {
            std::lock_guard g(names->lock);
            ++names->pending;
        }
        std::thread([names, a] {
            auto name = reverseName(a);
            std::lock_guard g(names->lock);
            if (name) names->found[a] = *name;
            --names->pending;
            names->done.notify_all();
        }).detach();
    }
    std::map<std::uint32_t, std::string> found;
    {
        std::unique_lock g(names->lock);
        names->done.wait_for(g, std::chrono::duration<double>(nameWait), [&] { return names->pending == 0; });
        found = names->found;
    }
    std::vector<Device> devices;
    for (auto a : all) {
        auto mapped = mappedAddress(a, networks);
        if (!mapped) continue;
        bool isOwn = own.contains(a);
        devices.push_back({a, *mapped, isOwn ? "This computer" : (found.contains(a) ? found[a] : std::string()), isOwn});
    }
    return devices;
}

std::string defaultRouter() {
    auto socket = netlink::Socket::open(NETLINK_ROUTE);
    if (!socket) return {};
    auto snapshot = rtnetlink::dump(*socket);
    if (!snapshot) return {};
    const Route* best = nullptr;
    for (const auto& r : snapshot->routes)
        if (r.family == AF_INET && r.prefixLength == 0 && r.type == RTN_UNICAST && r.table == RT_TABLE_MAIN &&
            !r.gateway.empty() && (!best || r.priority < best->priority))
            best = &r;
    return best ? best->gateway : std::string();
}

}  // namespace kn::netwatch
