// The watchers and counters against a real network: a namespace of the test's own (run_in_netns.sh)
// with a veth pair, kn0 on 198.51.100.7/24, and a TURN server on its loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connect/network_reach.h"
#include "connect/own/network_watcher.h"
#include "connect/own/traffic_counters.h"
#include "platform/netwatch/path_monitor.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runUntil;

struct NetnsTest : ::testing::Test {
    void SetUp() override {
        if (!std::getenv("KN_OWN_NETNS")) GTEST_SKIP() << "needs the test network namespace (run_in_netns.sh)";
    }
    static void ip(const std::string& arguments) { ASSERT_EQ(std::system(("ip " + arguments).c_str()), 0) << arguments; }
};

TEST_F(NetnsTest, WatcherSeesTheLinkGoDownAndComeBackOnce) {
    netwatch::PathMonitor monitor("kestrelon.network.test");
    NetworkWatcher::Sources sources;
    sources.startPath = [&monitor](std::function<void(std::optional<std::string>)> report) {
        monitor.start([report](const netwatch::Path& path) {
            dispatch::mainQueue().async([report, d = NetworkWatcher::describePath(path)] { report(d); });
        });
    };
    testing::LogCapture log;
    NetworkWatcher watcher(std::move(sources));
    int changes = 0;
    watcher.handlers["test"] = [&] { ++changes; };

    ASSERT_TRUE(runUntil([&] { return watcher.lastPath() == "kn0"; }));
    ip("link set kn0 down");
    ASSERT_TRUE(runUntil([&] { return watcher.lastPath() == "offline"; }));
    EXPECT_EQ(changes, 0);
    ip("link set kn0 up");
    ASSERT_TRUE(runUntil([&] { return changes == 1; }));
    runFor(300ms);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(watcher.lastPath(), "kn0");
    EXPECT_TRUE(log.contains("Kestrelon network: offline \u2192 kn0"));
    monitor.stop();
}

TEST_F(NetnsTest, VethCountersGrowByWhatWasSentAndABridgeHasNone) {
    // Datagrams to a neighbour that is kn1's hardware address leave through kn0 and arrive at kn1.
    std::string mac;
    std::ifstream("/sys/class/net/kn1/address") >> mac;
    ip("neigh replace 198.51.100.9 lladdr " + mac + " dev kn0 nud permanent");
    auto outBefore = interfaceByteCounts("kn0");
    auto inBefore = interfaceByteCounts("kn1");
    ASSERT_TRUE(outBefore && inBefore);

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "198.51.100.9", &to.sin_addr);
    const std::string payload(1000, 'x');
    const int count = 50;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(payload.size()));
    ::close(fd);

    const std::uint64_t onTheWire = count * (payload.size() + packetOverhead("kn0", false));
    ASSERT_TRUE(runUntil([&] { return interfaceByteCounts("kn1")->in - inBefore->in >= onTheWire; }, 2s));
    EXPECT_GE(interfaceByteCounts("kn0")->out - outBefore->out, onTheWire);

    ip("link add knbr0 type bridge");
    EXPECT_EQ(interfaceByteCounts("knbr0"), std::nullopt);
    EXPECT_EQ(interfaceByteCounts("kn9"), std::nullopt);
    ip("link del knbr0");
}

// The reach watch on the namespace's own path, probing a real TURN server on its loopback.
struct ReachRun {
    netwatch::PathMonitor monitor{"kestrelon.networkReach.test"};
    std::vector<std::string> posted;
    int bridgeStarts = 0;
    std::shared_ptr<ReachWatch> watch;

    explicit ReachRun(int port) {
        {
            std::lock_guard g(reachLock());
            reachFlags() = {};
        }
        ReachWatch::Environment env;
        env.watchPaths = [this](std::function<void(const netwatch::Path&)> handler) { monitor.start(std::move(handler)); };
        env.startBridge = [this] { ++bridgeStarts; };
        env.whenBridgeListening = [](std::function<void()> listening) { dispatch::mainQueue().async(std::move(listening)); };
        env.post = [this](const std::string& name) { posted.push_back(name); };
        env.turnTarget = {"127.0.0.1", port};
        watch = ReachWatch::make(std::move(env));
        const std::string at = "127.0.0.1:" + std::to_string(port);
        watch->noteServers({IceServerConfig{{"stun:" + at, "turn:" + at + "?transport=udp"}, "u", "p", {}}});
        watch->start();
    }
    ~ReachRun() {
        monitor.stop();
        std::lock_guard g(reachLock());
        reachFlags() = {};
    }
    static ReachFlags flags() {
        std::lock_guard g(reachLock());
        return reachFlags();
    }
};

TEST_F(NetnsTest, ReachBothOpenSetsNothing) {
    webrtc::test::TurnServer turn;
    ASSERT_TRUE(turn.running());
    ReachRun run(turn.port());
    ASSERT_TRUE(runUntil([&] { return run.watch->probeGeneration() >= 1 && ReachRun::flags().online; }));
    runFor(3s);  // longer than a UDP probe's deadline: every probe has reported
    auto flags = ReachRun::flags();
    EXPECT_FALSE(flags.udpRestricted);
    EXPECT_FALSE(flags.bridgeNeeded);
    EXPECT_EQ(run.bridgeStarts, 0);
    EXPECT_TRUE(run.posted.empty());
}

TEST_F(NetnsTest, ReachUdpUnansweredTwiceRestricts) {
    webrtc::test::TurnServer turn(/*udp=*/false);
    ASSERT_TRUE(turn.running());
    // A socket on the server's UDP port that swallows every request: UDP goes unanswered.
    int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(std::uint16_t(turn.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

    testing::LogCapture log;
    ReachRun run(turn.port());
    // The first failure looks again 5 s later; the second one restricts.
    ASSERT_TRUE(runUntil([&] { return run.watch->probeGeneration() >= 1; }));
    runFor(4s);
    EXPECT_FALSE(ReachRun::flags().udpRestricted);
    ASSERT_TRUE(runUntil([&] { return ReachRun::flags().udpRestricted; }, 12s));
    EXPECT_GE(run.watch->probeGeneration(), 2u);
    EXPECT_FALSE(ReachRun::flags().bridgeNeeded);
    EXPECT_EQ(run.posted, std::vector<std::string>{"Kestrelon.networkRestrictionChanged"});
    EXPECT_TRUE(log.contains("Kestrelon: the network lets no UDP out"));
    ::close(sink);
}

TEST_F(NetnsTest, ReachNothingOpenStartsTheBridge) {
    int port = webrtc::test::freePort();  // nothing listens there
    testing::LogCapture log;
    ReachRun run(port);
    ASSERT_TRUE(runUntil([&] { return ReachRun::flags().bridgeNeeded; }, 5s));
    EXPECT_EQ(run.bridgeStarts, 1);
    ASSERT_TRUE(runUntil([&] { return !run.posted.empty(); }));
    EXPECT_EQ(run.posted.front(), "Kestrelon.networkBridgeNeeded");
    EXPECT_TRUE(log.contains("Kestrelon: the network lets no UDP and no TCP to 127.0.0.1:" + std::to_string(port) +
                             ": WebRTC's TURN goes through HTTPS (the bridge)"));
}

}  // namespace
}  // namespace kn
