#include "platform/netwatch/network_path.h"

#include <net/if.h>  // before the linux/ headers, which defer to it
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

namespace kn::netwatch {
namespace {

bool isLoopback(const Link& link) {
    return (link.flags & IFF_LOOPBACK) != 0 || link.hardwareType == ARPHRD_LOOPBACK;
}

// Scopes wider than the link: a link-local address alone does not reach anything beyond the cable.
bool reachesBeyondLink(const Address& address) {
    return address.scope == RT_SCOPE_UNIVERSE || address.scope == RT_SCOPE_SITE;
}

}  // namespace

InterfaceType interfaceType(const Link& link) {
    if (isLoopback(link)) return InterfaceType::loopback;
    if (link.wireless) return InterfaceType::wifi;
    if (link.hardwareType == ARPHRD_RAWIP || link.kind == "wwan" || link.kind == "rmnet" ||
        std::string_view(link.name).starts_with("wwan"))
        return InterfaceType::cellular;
    // A VLAN, bond or team still runs over the wire; bridges, veth pairs, taps and the like are virtual.
    if (link.hardwareType == ARPHRD_ETHER &&
        (link.kind.empty() || link.kind == "vlan" || link.kind == "bond" || link.kind == "team"))
        return InterfaceType::ethernet;
    return InterfaceType::other;
}

Path computePath(const Snapshot& snapshot) {
    std::set<int> addressed;
    for (auto& a : snapshot.addresses)
        if (reachesBeyondLink(a)) addressed.insert(a.index);

    std::map<int, const Link*> usable;  // by index, so the rest come out in index order
    for (auto& link : snapshot.links) {
        bool running = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
        if (running && !isLoopback(link) && addressed.contains(link.index)) usable[link.index] = &link;
    }

    std::vector<const Route*> defaults;
    for (auto& r : snapshot.routes)
        if (r.prefixLength == 0 && r.type == RTN_UNICAST && r.table != RT_TABLE_LOCAL) defaults.push_back(&r);
    // The main table decides where ordinary traffic goes; other tables only under policy rules.
    std::stable_sort(defaults.begin(), defaults.end(), [](const Route* a, const Route* b) {
        auto key = [](const Route* r) {
            return std::tuple(r->table != RT_TABLE_MAIN, r->priority, r->family != AF_INET);
        };
        return key(a) < key(b);
    });

    Path path;
    bool defaultRoute = false;
    std::set<int> listed;
    auto noteGateway = [&path](const Route& r) {
        if (!r.gateway.empty() && std::find(path.gateways.begin(), path.gateways.end(), r.gateway) == path.gateways.end())
            path.gateways.push_back(r.gateway);
    };
    for (auto* r : defaults) {
        if (r->outIndex == 0) {
            defaultRoute = true;
            noteGateway(*r);
            continue;
        }
        auto it = usable.find(r->outIndex);
        if (it == usable.end()) continue;
        defaultRoute = true;
        noteGateway(*r);
        if (listed.insert(r->outIndex).second) path.interfaces.push_back({it->second->name, interfaceType(*it->second)});
    }
    for (auto& [index, link] : usable)
        if (listed.insert(index).second) path.interfaces.push_back({link->name, interfaceType(*link)});

    path.status = (defaultRoute || !usable.empty()) ? PathStatus::satisfied : PathStatus::unsatisfied;
    return path;
}

}  // namespace kn::netwatch
