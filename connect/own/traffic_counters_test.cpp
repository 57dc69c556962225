#include "connect/own/traffic_counters.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

TEST(TrafficCounters, VpnNamesAndPacketOverhead) {
    for (const char* vpn : {"utun3", "ppp0", "tun0", "wg0", "ipsec1", "vti2"}) EXPECT_TRUE(isVPNInterface(vpn)) << vpn;
    for (const char* plain : {"en0", "eth0", "bridge100", "lo", "Tun0"}) EXPECT_FALSE(isVPNInterface(plain)) << plain;
    struct Case {
        std::optional<std::string> name;
        bool ipv6;
        int overhead;
    } cases[] = {{std::nullopt, false, 42}, {std::nullopt, true, 62}, {"eth0", false, 42},
                 {"utun3", true, 48},       {"wg0", false, 28},       {"eth0", true, 62}};
    for (const auto& c : cases) EXPECT_EQ(packetOverhead(c.name, c.ipv6), c.overhead);
}

TEST(TrafficCounters, TotalsAddHeadersPerPacketAndPer1100OwnBytes) {
    webrtc::StatsReport report;
    report.entries.push_back({"T1", "transport", 0, {{"bytesReceived", 1000}, {"packetsReceived", 10}, {"bytesSent", 500}, {"packetsSent", 5}}});
    report.entries.push_back({"C1", "candidate-pair", 0, {{"bytesReceived", 9999}}});
    report.entries.push_back({"T2", "transport", 0, {{"bytesSent", "many"}, {"packetsSent", 2}}});
    struct Case {
        std::vector<webrtc::StatsReport> reports;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> own;
        TrafficTotals expected;
    } cases[] = {
        {{}, {}, {0, 0}},
        {{webrtc::StatsReport{}}, {}, {0, 0}},
        {{report}, {}, {1000 + 420, 500 + 5 * 42 + 2 * 42}},
        {{}, {{1099, 2200}}, {2284, 1099}},
        {{report}, {{1100, 0}}, {1420, 794 + 1142}},
    };
    for (const auto& c : cases) EXPECT_EQ(transportTotals(c.reports, c.own, 42), c.expected);
}

TEST(TrafficCounters, LoopbackCountersGrowByWhatWasSent) {
    EXPECT_FALSE(interfaceByteCounts("no-such-if0"));
    EXPECT_FALSE(interfaceByteCounts("../lo"));
    auto before = interfaceByteCounts("lo");
    ASSERT_TRUE(before.has_value());
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard; nobody needs to listen
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char payload[1000] = {};
    for (int i = 0; i < 100; ++i) sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    auto after = interfaceByteCounts("lo");
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(after->out - before->out, 100u * sizeof payload);
}

// Both connections of a loopback pair answer; the completion runs once, on the main queue, and their
// transport figures count what crossed.
class CollectStatsPair : public webrtc::test::LoopbackPair {};

TEST_F(CollectStatsPair, EveryConnectionAnswersOnTheMainQueue) {
    using namespace std::chrono_literals;
    int calls = 0;
    bool onMain = false;
    collectStats({}, [&](std::vector<webrtc::StatsReport> reports) {
        ++calls;
        onMain = dispatch::mainQueue().isCurrent();
        EXPECT_TRUE(reports.empty());
    });
    EXPECT_EQ(calls, 0);  // never inside the call
    ASSERT_TRUE(kn::testing::runUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onMain);

    auto channel = a.pc->createDataChannel("input");
    ASSERT_TRUE(channel);
    connect();
    ASSERT_TRUE(kn::testing::runUntil([&] { return !b.remoteChannels.empty(); }, 10s));
    roundTrip(**channel, *b.remoteChannels[0], "stats");

    std::vector<webrtc::StatsReport> got;
    calls = 0;
    collectStats({a.pc, b.pc}, [&](std::vector<webrtc::StatsReport> reports) {
        ++calls;
        onMain = dispatch::mainQueue().isCurrent();
        got = std::move(reports);
    });
    ASSERT_TRUE(kn::testing::runUntil([&] { return calls == 1; }, 10s));
    EXPECT_TRUE(onMain);
    ASSERT_EQ(got.size(), 2u);
    auto totals = transportTotals(got, {}, 42);
    EXPECT_GT(totals.sent, 2 * 42u);
    EXPECT_GT(totals.received, 2 * 42u);
}

}  // namespace
}  // namespace kn
