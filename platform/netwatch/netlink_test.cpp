#include "platform/netwatch/netlink.h"

#include <gtest/gtest.h>
#include <net/if.h>  // before the linux/ headers, which defer to it
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/netwatch/rtnetlink.h"

using namespace kn::netwatch;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds attributes by hand, apart from the code under test: length, type, value, padding to 4.
Bytes attr(std::uint16_t type, const Bytes& value) {
    std::uint16_t length = static_cast<std::uint16_t>(4 + value.size());
    Bytes out = {std::uint8_t(length & 0xff), std::uint8_t(length >> 8), std::uint8_t(type & 0xff), std::uint8_t(type >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    out.resize((out.size() + 3) & ~std::size_t(3));
    return out;
}
Bytes str(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
Bytes u32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
template <class T>
Bytes raw(const T& value) {
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    out.resize((out.size() + 3) & ~std::size_t(3));
    return out;
}

}  // namespace

TEST(Netlink, AttributesReadValuesAndStopAtMalformedLengths) {
    Bytes buffer = cat({attr(1, u32(7)), attr(2 | NLA_F_NESTED, attr(9, str("kind"))), attr(3, {1, 2}),
                        attr(4, {'a', 'b'})});
    netlink::Attributes a(buffer);
    EXPECT_EQ(a.u32(1), 7u);
    EXPECT_EQ(a.nested(2).string(9), "kind");  // the nested flag is not part of the type
    EXPECT_EQ(a.u16(3), 0x0201);
    EXPECT_EQ(a.u32(3), std::nullopt) << "a value of the wrong size is no value";
    EXPECT_EQ(a.string(4), "ab") << "a string without its NUL";
    EXPECT_FALSE(a.has(5));
    EXPECT_TRUE(a.nested(5).all().empty());

    struct Case {
        const char* what;
        Bytes buffer;
        std::size_t count;
    } cases[] = {
        {"length past the end", cat({attr(1, u32(1)), Bytes{40, 0, 2, 0, 1, 2, 3, 4}}), 1},
        {"length below the header", cat({Bytes{2, 0, 2, 0}, attr(1, u32(1))}), 0},
        {"a tail shorter than a header", cat({attr(1, u32(1)), Bytes{8, 0}}), 1},
        {"last attribute without padding", Bytes{5, 0, 1, 0, 9}, 1},
        {"empty", {}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(netlink::Attributes(c.buffer).all().size(), c.count) << c.what;
}

TEST(Netlink, MessagesOfADatagram) {
    auto message = [](std::uint16_t type, std::uint32_t length, Bytes payload) {
        nlmsghdr h{};
        h.nlmsg_len = length;
        h.nlmsg_type = type;
        h.nlmsg_seq = 9;
        return cat({raw(h), payload});
    };
    auto datagram = cat({message(RTM_NEWLINK, 20, u32(1)), message(NLMSG_DONE, 16, {}), message(RTM_NEWADDR, 200, u32(2))});
    auto list = netlink::messages(datagram);
    ASSERT_EQ(list.size(), 2u) << "the third claims more than there is";
    EXPECT_EQ(list[0].type, RTM_NEWLINK);
    EXPECT_EQ(list[0].sequence, 9u);
    EXPECT_EQ(list[0].payload.size(), 4u);
    EXPECT_EQ(list[1].type, NLMSG_DONE);
    EXPECT_TRUE(netlink::messages(message(RTM_NEWLINK, 8, {})).empty());
}

TEST(Rtnetlink, ParsesLinksAddressesAndRoutes) {
    ifinfomsg info{};
    info.ifi_index = 4;
    info.ifi_type = ARPHRD_NONE;
    info.ifi_flags = IFF_UP | IFF_RUNNING;
    auto link = rtnetlink::parseLink(cat({raw(info), attr(IFLA_MTU, u32(1420)), attr(IFLA_IFNAME, str("wg0")),
                                          attr(IFLA_LINKINFO, attr(IFLA_INFO_KIND, str("wireguard")))}));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 4);
    EXPECT_EQ(link->name, "wg0");
    EXPECT_EQ(link->kind, "wireguard");
    EXPECT_EQ(link->hardwareType, ARPHRD_NONE);
    EXPECT_EQ(link->flags, unsigned(IFF_UP | IFF_RUNNING));
    EXPECT_FALSE(rtnetlink::parseLink(Bytes(sizeof info - 1)));

    ifaddrmsg address{};
    address.ifa_family = AF_INET6;
    address.ifa_index = 4;
    address.ifa_scope = RT_SCOPE_UNIVERSE;
    auto parsed = rtnetlink::parseAddress(raw(address));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->index, 4);
    EXPECT_EQ(parsed->family, AF_INET6);
    // still in duplicate address detection: in the header's flags, or in IFA_FLAGS, which wins
    address.ifa_flags = IFA_F_TENTATIVE;
    EXPECT_FALSE(rtnetlink::parseAddress(raw(address)));
    EXPECT_TRUE(rtnetlink::parseAddress(cat({raw(address), attr(IFA_FLAGS, u32(IFA_F_PERMANENT))})));
    address.ifa_flags = 0;
    EXPECT_FALSE(rtnetlink::parseAddress(cat({raw(address), attr(IFA_FLAGS, u32(IFA_F_DADFAILED))})));

    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_type = RTN_UNICAST;
    auto plain = rtnetlink::parseRoute(cat({raw(route), attr(RTA_TABLE, u32(51820)), attr(RTA_PRIORITY, u32(600)),
                                            attr(RTA_OIF, u32(4))}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->table, 51820u);
    EXPECT_EQ(plain->priority, 600u);
    EXPECT_EQ(plain->outIndex, 4);
    EXPECT_EQ(plain->prefixLength, 0);

    rtnexthop hop{};
    hop.rtnh_len = sizeof hop;
    hop.rtnh_ifindex = 7;
    auto multipath = rtnetlink::parseRoute(cat({raw(route), attr(RTA_MULTIPATH, raw(hop))}));
    ASSERT_TRUE(multipath);
    EXPECT_EQ(multipath->outIndex, 7);
    EXPECT_EQ(multipath->table, unsigned(RT_TABLE_MAIN));
    EXPECT_EQ(rtnetlink::parseRoute(raw(route))->outIndex, 0);

    // the gateway as text; one of neither address size is left out
    std::uint8_t v4[4] = {192, 0, 2, 1};
    std::uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(rtnetlink::parseRoute(cat({raw(route), attr(RTA_GATEWAY, raw(v4))}))->gateway, "192.0.2.1");
    EXPECT_EQ(rtnetlink::parseRoute(cat({raw(route), attr(RTA_GATEWAY, raw(v6))}))->gateway, "fe80::1");
    EXPECT_EQ(rtnetlink::parseRoute(cat({raw(route), attr(RTA_GATEWAY, {1, 2, 3})}))->gateway, "");
    EXPECT_EQ(rtnetlink::parseRoute(raw(route))->gateway, "");
}
