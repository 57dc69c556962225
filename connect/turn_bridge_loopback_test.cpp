// The TURN bridge end to end on loopback: the WebRTC library's TURN client, the bridge, the test
// server's "/turn" and a real TURN server (coturn), on the real main loop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "connect/test_server.h"
#include "connect/turn_bridge.h"
#include "platform/webrtc/test_pair.h"
#include "testing/loopback.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runFor;
using kn::testing::runUntil;
using test::TestServer;
using webrtc::test::TurnServer;

// coturn, the test server pointed at it, and a bridge of the test's own that reaches the server's
// "/turn" over plain ws:// on loopback (the program's own rule takes only https server addresses).
class BridgeFixture : public webrtc::test::LoopbackPair {
protected:
    void SetUp() override {
        if (::access(webrtc::test::turnserver, X_OK) != 0) GTEST_SKIP() << "turnserver is not installed (Debian package coturn)";
        turn_ = std::make_unique<TurnServer>();
        ASSERT_TRUE(turn_->running()) << "turnserver did not start";
        ASSERT_FALSE(server_.url().empty()) << "the test server did not start";
        server_.control("POST", "/_control/turn", {{"port", turn_->port()}, {"username", TurnServer::username()}, {"credential", turn_->password()}});
        list_ = {{{"stun:127.0.0.1:9"}, std::nullopt, std::nullopt, std::nullopt},
                 {turn_->server().urls, TurnServer::username(), turn_->password(), std::nullopt}};
        TurnBridge::Environment environment;
        environment.bridgeNeeded = [] { return true; };
        environment.bridgeURL = [url = "ws" + server_.url().substr(4) + "/turn"] { return std::optional<std::string>(url); };
        environment.limits.idle = idleLimit();
        bridge_ = TurnBridge::make(std::move(environment));
        bridge_->bridgeServer(list_);
        ASSERT_TRUE(runUntil([&] { return (entry_ = bridge_->bridgeServer(list_)).has_value(); }));
    }
    void TearDown() override {
        a.pc.reset();
        b.pc.reset();
        if (HasFailure() && turn_) std::cerr << turn_->log();
    }
    virtual std::chrono::milliseconds idleLimit() { return 30s; }
    void configure(webrtc::Configuration& configuration) override {
        configuration.iceServers = {webrtc::IceServer{entry_->urls, *entry_->username, *entry_->credential}};
        configuration.transportPolicy = webrtc::TransportPolicy::relay;
    }
    Json lastSession() {
        auto state = server_.control("GET", "/_control/turn");
        return state["sessions"].empty() ? Json() : state["sessions"].back();
    }

    std::unique_ptr<TurnServer> turn_;
    TestServer server_;
    std::vector<IceServerConfig> list_;
    std::shared_ptr<TurnBridge> bridge_;
    std::optional<IceServerConfig> entry_;
};

class BridgeIdle : public BridgeFixture {
    std::chrono::milliseconds idleLimit() override { return 1s; }
};

TEST_F(BridgeIdle, CarriesARelayOnlyChannelAndClosesWith1000WhenIdle) {
    LoopbackPair::SetUp();
    auto channel = a.pc->createDataChannel("input");
    ASSERT_TRUE(channel);
    connect();
    for (const auto& candidate : a.gathered) EXPECT_NE(candidate.candidate.find(" typ relay"), std::string::npos) << candidate.candidate;
    auto inputB = b.remoteChannel("input");
    ASSERT_TRUE(inputB);
    roundTrip(**channel, *inputB, "bridged");
    auto session = lastSession();
    EXPECT_EQ(session["opens"], Json::array({1, 2})) << session.dump();
    EXPECT_EQ(session["close_code"], nullptr);
    // The WebRTC side goes: its TCP connections end, the server hears of each, and the link closes
    // after the idle limit with a normal closure.
    a.pc.reset();
    b.pc.reset();
    ASSERT_TRUE(runUntil([&] { return lastSession()["close_code"] == 1000; }, 10s)) << lastSession().dump();
    EXPECT_EQ(lastSession()["client_closes"].size(), 2u);
}

TEST_F(BridgeFixture, ConnectionsOfOtherProcessesAreCutOff) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    std::uint16_t port = bridge_->port();
    pid_t child = ::fork();
    if (child == 0) {
        int fd = kn::testing::connectLoopback(port);
        ssize_t n = ::write(fd, "\0\x03\0\0", 4);  // the start of a TURN request
        char byte;
        n = fd >= 0 ? ::read(fd, &byte, 1) : -1;  // 0 (end) or -1 (reset): cut off
        char verdict = n <= 0 ? 'c' : 'o';
        [[maybe_unused]] auto w = ::write(result[1], &verdict, 1);
        _exit(0);
    }
    // The listener lives on the main loop, which must run while the child waits.
    std::atomic<char> verdict{0};
    std::thread reader([&] {
        char v = 'x';
        [[maybe_unused]] auto r = ::read(result[0], &v, 1);
        verdict = v;
    });
    runUntil([&] { return verdict.load() != 0; }, 10s);
    reader.join();
    ::waitpid(child, nullptr, 0);
    ::close(result[0]);
    ::close(result[1]);
    EXPECT_EQ(verdict.load(), 'c');
    EXPECT_TRUE(server_.control("GET", "/_control/turn")["sessions"].empty()) << "no WebSocket for it";
}

TEST_F(BridgeFixture, AFloodTowardAStalledConnectionDropsItInsteadOfGrowing) {
    server_.control("POST", "/_control/turn", {{"fault", "flood"}, {"id", 1}, {"bytes", 256 << 20}});
    int stalled = kn::testing::connectLoopback(bridge_->port());  // never read
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(runUntil([&] { return lastSession()["client_closes"] == Json::array({1}); }, 30s)) << lastSession().dump();
    // The stalled side finds its connection gone once it reads.
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(stalled, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {}
    runFor(100ms);
    n = ::recv(stalled, buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_LE(n, 0);
    ::close(stalled);
}

}  // namespace
}  // namespace kn
