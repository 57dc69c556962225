#include "platform/netwatch/rtnetlink.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kn::netwatch::rtnetlink {
namespace {

template <class Header>
netlink::Attributes attributesAfter(netlink::Bytes payload) {
    constexpr std::size_t offset = (sizeof(Header) + 3) & ~std::size_t(3);
    if (payload.size() <= offset) return {};
    return netlink::Attributes(payload.subspan(offset));
}

bool isWireless(const std::string& name) {
    std::string base = "/sys/class/net/" + name;
    return ::access((base + "/wireless").c_str(), F_OK) == 0 || ::access((base + "/phy80211").c_str(), F_OK) == 0;
}

std::optional<std::vector<netlink::Reply>> dumpOf(netlink::Socket& socket, std::uint16_t type) {
    netlink::Request request(type, NLM_F_REQUEST | NLM_F_DUMP);
    rtgenmsg family{};
    family.rtgen_family = AF_UNSPEC;
    request.append(&family, sizeof family);
    return socket.transact(std::move(request));
}

}  // namespace

std::optional<Link> parseLink(netlink::Bytes payload) {
    auto header = netlink::fixedHeader<ifinfomsg>(payload);
    if (!header) return std::nullopt;
    auto attributes = attributesAfter<ifinfomsg>(payload);
    Link link;
    link.index = header->ifi_index;
    link.hardwareType = header->ifi_type;
    link.flags = header->ifi_flags;
    link.name = attributes.string(IFLA_IFNAME).value_or("");
    link.kind = attributes.nested(IFLA_LINKINFO).string(IFLA_INFO_KIND).value_or("");
    return link;
}

std::optional<Address> parseAddress(netlink::Bytes payload) {
    auto header = netlink::fixedHeader<ifaddrmsg>(payload);
    if (!header) return std::nullopt;
    auto attributes = attributesAfter<ifaddrmsg>(payload);
    // An address still in duplicate detection, or that failed it, cannot be used yet.
    std::uint32_t flags = attributes.u32(IFA_FLAGS).value_or(header->ifa_flags);
    if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) return std::nullopt;
    return Address{static_cast<int>(header->ifa_index), header->ifa_family, header->ifa_scope};
}

std::optional<Route> parseRoute(netlink::Bytes payload) {
    auto header = netlink::fixedHeader<rtmsg>(payload);
    if (!header) return std::nullopt;
    auto attributes = attributesAfter<rtmsg>(payload);
    Route route;
    route.family = header->rtm_family;
    route.prefixLength = header->rtm_dst_len;
    route.table = attributes.u32(RTA_TABLE).value_or(header->rtm_table);
    route.type = header->rtm_type;
    route.priority = attributes.u32(RTA_PRIORITY).value_or(0);
    if (auto gateway = attributes.find(RTA_GATEWAY)) {
        char text[INET6_ADDRSTRLEN] = {};
        int family = gateway->data.size() == 4 ? AF_INET : gateway->data.size() == 16 ? AF_INET6 : 0;
        if (family && inet_ntop(family, gateway->data.data(), text, sizeof text)) route.gateway = text;
    }
    if (auto oif = attributes.u32(RTA_OIF)) {
        route.outIndex = static_cast<int>(*oif);
    } else if (auto multipath = attributes.find(RTA_MULTIPATH); multipath && multipath->data.size() >= sizeof(rtnexthop)) {
        // The first hop stands for the route: enough to name the interface it leaves through.
        if (auto hop = netlink::fixedHeader<rtnexthop>(multipath->data)) route.outIndex = hop->rtnh_ifindex;
    }
    return route;
}

std::optional<Snapshot> dump(netlink::Socket& socket) {
    Snapshot snapshot;
    auto links = dumpOf(socket, RTM_GETLINK);
    if (!links) return std::nullopt;
    for (auto& reply : *links)
        if (reply.type == RTM_NEWLINK)
            if (auto link = parseLink(reply.payload)) {
                link->wireless = isWireless(link->name);
                snapshot.links.push_back(std::move(*link));
            }
    auto addresses = dumpOf(socket, RTM_GETADDR);
    if (!addresses) return std::nullopt;
    for (auto& reply : *addresses)
        if (reply.type == RTM_NEWADDR)
            if (auto address = parseAddress(reply.payload)) snapshot.addresses.push_back(*address);
    auto routes = dumpOf(socket, RTM_GETROUTE);
    if (!routes) return std::nullopt;
    for (auto& reply : *routes)
        if (reply.type == RTM_NEWROUTE)
            if (auto route = parseRoute(reply.payload)) snapshot.routes.push_back(*route);
    return snapshot;
}

}  // namespace kn::netwatch::rtnetlink
