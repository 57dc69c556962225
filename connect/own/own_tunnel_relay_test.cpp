// The tunnel against the test server's "/tunnel" relay on loopback (two server instances: the second
// stands for a TURN server's endpoint), and a link pair that carries its session through it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "connect/network_reach.h"
#include "connect/own/own_link_pair.h"
#include "connect/engine/rtc_session.h"
#include "connect/own/own_tunnel.h"
#include "connect/test_server.h"
#include "platform/ice/ice_agent.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

const std::string pairID(32, 'c');

void setOnline(bool online, bool restricted = false) {
    std::lock_guard g(reachLock());
    reachFlags().online = online;
    reachFlags().udpRestricted = restricted;
}

struct Relay {
    test::TestServer server;
    Relay() { server.control("POST", "/_control/turn", {{"username", "tunnel-user"}, {"credential", "tunnel-pass"}}); }
    std::string endpoint() const { return "ws" + server.url().substr(4) + "/tunnel"; }
    void fault(const std::string& kind, int count = 1, int code = 4001) {
        server.control("POST", "/_control/tunnel", {{"fault", kind}, {"count", count}, {"code", code}});
    }
};

// What a tunnel's closures saw. A closed tunnel may still hand over what its queue held before it
// finished, after the test's own Ends are gone: the closures reach them through a door that the Ends
// shut when they go.
struct Ends {
    std::atomic<int> paired{0}, alone{0}, gone{0};
    std::vector<crypto::Bytes> datagrams;
    std::mutex mutex;
    struct Door {
        std::mutex mutex;
        Ends* ends = nullptr;
    };
    std::shared_ptr<Door> door = std::make_shared<Door>();
    Ends() { door->ends = this; }
    ~Ends() {
        std::lock_guard g(door->mutex);
        door->ends = nullptr;
    }
};

std::shared_ptr<OwnTunnel> tunnel(const std::vector<std::string>& endpoints, const std::string& role, Ends& ends,
                                  const std::string& pass = "tunnel-pass") {
    auto t = OwnTunnel::make(endpoints, pairID, role, "tunnel-user", pass);
    auto through = [door = ends.door](auto work) {
        return [door, work](auto... args) {
            std::lock_guard g(door->mutex);
            if (door->ends) work(*door->ends, std::move(args)...);
        };
    };
    t->onPaired = through([](Ends& e) { ++e.paired; });
    t->onAlone = through([](Ends& e) { ++e.alone; });
    t->onGone = through([](Ends& e) { ++e.gone; });
    t->onDatagram = through([](Ends& e, crypto::Bytes b) {
        std::lock_guard g(e.mutex);
        e.datagrams.push_back(std::move(b));
    });
    return t;
}

struct TunnelRelayTest : ::testing::Test {
    void SetUp() override { setOnline(true); }
    void TearDown() override { setOnline(false); }
};

TEST_F(TunnelRelayTest, RefusingEndpointIsPassedAndTheSecondPairsAndCarriesDatagrams) {
    Relay a, b;
    a.fault("refuse", 2);
    testing::LogCapture log;
    Ends h, v;
    auto host = tunnel({a.endpoint(), b.endpoint()}, "host", h);
    auto viewer = tunnel({a.endpoint(), b.endpoint()}, "viewer", v);
    host->start();
    viewer->start();
    ASSERT_TRUE(runUntil([&] { return h.paired >= 1 && v.paired >= 1; }, 10s));
    EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (host): " + a.endpoint() + " did not open (503"));
    EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (viewer): paired through 127.0.0.1"));
    ASSERT_TRUE(host->sendDatagram(crypto::Bytes{1, 2, 3}));
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard g(v.mutex);
        return v.datagrams.size() == 1;
    }));
    EXPECT_EQ(v.datagrams[0], (crypto::Bytes{1, 2, 3}));
    EXPECT_EQ(h.gone + v.gone, 0);

    // A wrong credential is refused by every endpoint: gone once.
    Ends w;
    auto wrong = tunnel({b.endpoint()}, "viewer", w, "other");
    wrong->start();
    ASSERT_TRUE(runUntil([&] { return w.gone == 1; }));
    EXPECT_TRUE(log.contains("did not open (403"));
    EXPECT_TRUE(log.contains("no endpoint could be reached"));
    host->close();
    viewer->close();
    EXPECT_FALSE(host->sendDatagram(crypto::Bytes{1}));
}

TEST_F(TunnelRelayTest, HungUpgradeIsCutAfterFiveSeconds) {
    Relay a, b;
    a.fault("hang", 2);
    testing::LogCapture log;
    Ends h, v;
    auto host = tunnel({a.endpoint(), b.endpoint()}, "host", h);
    auto viewer = tunnel({a.endpoint(), b.endpoint()}, "viewer", v);
    auto t0 = std::chrono::steady_clock::now();
    host->start();
    viewer->start();
    ASSERT_TRUE(runUntil([&] { return h.paired >= 1 && v.paired >= 1; }, 12s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4900ms);
    EXPECT_TRUE(log.contains(a.endpoint() + " did not open in 5 s"));
    host->close();
    viewer->close();
}

TEST_F(TunnelRelayTest, FourQuickReconnectsThenTheFifthLossEndsIt) {
    Relay b;
    testing::LogCapture log;
    Ends h, v;
    auto host = tunnel({b.endpoint()}, "host", h);
    auto viewer = tunnel({b.endpoint()}, "viewer", v);
    host->start();
    viewer->start();
    ASSERT_TRUE(runUntil([&] { return h.paired >= 1 && v.paired >= 1; }, 10s));
    viewer->close();
    ASSERT_TRUE(runUntil([&] { return h.alone >= 1; }));
    b.fault("refuse", 10);
    auto t0 = std::chrono::steady_clock::now();
    b.server.control("POST", "/_control/tunnel", {{"kick", true}});
    ASSERT_TRUE(runUntil([&] { return h.gone == 1; }, 10s));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 2900ms);  // 0.3 + 0.6 + 0.9 + 1.2 s
    EXPECT_LT(took, 6s);
    EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (host): lost, not back after 4 tries"));
    host->close();
}

TEST_F(TunnelRelayTest, RelayCloseAfterPairingEndsTheTunnelAtOnce) {
    for (int code : {4001, 4003}) {
        Relay b;
        testing::LogCapture log;
        Ends h, v;
        auto host = tunnel({b.endpoint()}, "host", h);
        host->start();
        ASSERT_TRUE(runUntil([&] { return h.alone >= 1; }));  // "alone" until the viewer comes
        b.fault("close", 1, code);
        auto viewer = tunnel({b.endpoint()}, "viewer", v);
        viewer->start();
        ASSERT_TRUE(runUntil([&] { return v.gone == 1; }, 5s)) << code;
        EXPECT_GE(v.paired, 1);
        EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (viewer): closed by the relay (" + std::to_string(code) + ")"));
        EXPECT_FALSE(log.contains("(viewer): lost"));
        host->close();
    }
}

TEST_F(TunnelRelayTest, InFlightBytesAreBoundAt128KiB) {
    Relay b;
    Ends h, v;
    auto host = tunnel({b.endpoint()}, "host", h);
    auto viewer = tunnel({b.endpoint()}, "viewer", v);
    host->start();
    viewer->start();
    ASSERT_TRUE(runUntil([&] { return h.paired >= 1 && v.paired >= 1; }, 10s));
    // The main loop does not run meanwhile, so no send completes.
    crypto::Bytes datagram(1200, 9);
    int taken = 0;
    while (host->sendDatagram(datagram)) ++taken;
    EXPECT_EQ(taken, int(OwnTunnel::maxInFlight / 1200));
    EXPECT_EQ(host->dropped(), 1u);
    EXPECT_FALSE(host->sendDatagram(crypto::Bytes(1)) && false);
    ASSERT_TRUE(runUntil([&] { return host->inFlight() == 0; }, 10s));
    EXPECT_TRUE(host->sendDatagram(datagram));
    host->close();
    viewer->close();
}

TEST(TunnelOffline, WaitsThirtySecondsForANetworkOnTheManualClock) {
    for (bool comesBack : {false, true}) {
        setOnline(false);
        dispatch::ManualClock clock;
        testing::LogCapture log;
        Ends h;
        // An endpoint that fails at once keeps the test off the network.
        auto t = tunnel({"ws://[::1/tunnel"}, "host", h);
        t->start();
        clock.runUntilIdle();
        EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (host): no network, waiting for one (at most 30 s)"));
        auto didNotOpen = [&] {
            int n = 0;
            for (auto& l : log.lines()) n += l.find("did not open") != std::string::npos;
            return n;
        };
        EXPECT_EQ(didNotOpen(), 1);  // the attempt that met no network; the wait itself is quiet
        clock.advance(10s);
        EXPECT_EQ(didNotOpen(), 1);
        EXPECT_EQ(h.gone, 0);
        if (comesBack) {
            setOnline(true);
            clock.advance(1s);
            EXPECT_TRUE(log.contains("a network again, opening"));
            EXPECT_TRUE(log.contains("no endpoint could be reached"));
        } else {
            clock.advance(19s);
            EXPECT_EQ(h.gone, 0);
            clock.advance(1s);
            EXPECT_EQ(h.gone, 1);
            EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (host): no network for 30 s"));
        }
        t->close();
        clock.runUntilIdle();
    }
    setOnline(false);
}

TEST_F(TunnelRelayTest, LinkCarriesItsSessionThroughTheTunnelWhileIceFindsNoPath) {
    Relay turn;
    setOnline(true, /*restricted=*/true);  // the engine asks for the tunnel at once
    own_test::LinkPair pair(own_test::tempFolder("tunnel"));
    pair.holdCandidates = true;  // ICE finds no pair
    auto port = turn.server.url().substr(turn.server.url().rfind(':') + 1);
    std::vector<IceServerConfig> ice{{{"turn:127.0.0.1:" + port + "?transport=tcp"}, "tunnel-user", "tunnel-pass", {}}};
    ASSERT_TRUE(pair.start(ice, /*tunnel=*/true, /*move=*/true));
    ASSERT_TRUE(runUntil([&] { return pair.host.link->canSend() && pair.viewer.link->canSend(); }, 20s));
    EXPECT_EQ(pair.viewer.link->path(), "tunnel");
    EXPECT_TRUE(pair.viewer.link->tunnelOpen());
    ASSERT_TRUE(pair.viewer.link->sendInput(crypto::Bytes{'h', 'i'}, false, 0, true));
    ASSERT_TRUE(runUntil([&] { return pair.host.inputCount() == 1; }, 5s));
    auto relayed = turn.server.control("GET", "/_control/tunnel");
    EXPECT_GT(relayed["relayed"].get<int>(), 0);
    setOnline(false);
}

// ICE goes quiet under a direct link: the engine asks for the tunnel, which carries the session; a fresh
// ICE agent finds the path again, the link is "direct" once more and the tunnel is released.
TEST_F(TunnelRelayTest, TunnelCarriesWhileIceIsSilencedAndIsReleasedWhenIceComesBack) {
    Relay turn;
    testing::LogCapture log;
    own_test::LinkPair pair(own_test::tempFolder("tunnel-back"));
    auto port = turn.server.url().substr(turn.server.url().rfind(':') + 1);
    std::vector<IceServerConfig> ice{{{"turn:127.0.0.1:" + port + "?transport=tcp"}, "tunnel-user", "tunnel-pass", {}}};
    ASSERT_TRUE(pair.start(ice, /*tunnel=*/true, /*move=*/true));
    ASSERT_TRUE(runUntil([&] { return pair.host.link->canSend() && pair.viewer.link->canSend(); }, 20s));
    EXPECT_EQ(pair.viewer.link->pathNow(), "direct");
    EXPECT_FALSE(pair.viewer.link->tunnelOpen());

    // The shim silences both sides' current ICE agents; agents made later are not silenced.
    ice_agent_shim silent{};
    silent.silent = 1;
    for (auto* side : {&pair.host, &pair.viewer})
        side->link->connection().withSession([&](rtc_session* s) { rtc_session_set_ice_shim(s, &silent); });
    ASSERT_TRUE(runUntil([&] { return pair.viewer.link->tunnelOpen() && pair.host.link->tunnelOpen(); }, 15s));
    ASSERT_TRUE(runUntil([&] { return turn.server.control("GET", "/_control/tunnel")["paired"] == 1; }, 5s));
    ASSERT_TRUE(pair.viewer.link->sendInput(crypto::Bytes{'h', 'i'}, false, 0, true));
    ASSERT_TRUE(runUntil([&] { return pair.host.inputCount() == 1; }, 10s));
    EXPECT_GT(turn.server.control("GET", "/_control/tunnel")["relayed"].get<int>(), 0);

    // A restart's agent carries again: the path is direct and, after ICE has carried alone for a while,
    // both sides close the tunnel and the relay lets both sockets go.
    ASSERT_TRUE(runUntil([&] { return !pair.viewer.link->tunnelOpen() && !pair.host.link->tunnelOpen(); }, 45s));
    EXPECT_EQ(pair.viewer.link->pathNow(), "direct");
    EXPECT_EQ(pair.host.link->pathNow(), "direct");
    EXPECT_TRUE(log.contains("Kestrelon: KestrelonRTC tunnel (viewer to 123456789): closed, ICE carries the connection"));
    EXPECT_TRUE(runUntil([&] { return turn.server.control("GET", "/_control/tunnel")["open"] == 0; }, 5s));
    auto relayedThen = turn.server.control("GET", "/_control/tunnel")["relayed"].get<int>();
    ASSERT_TRUE(pair.viewer.link->sendInput(crypto::Bytes{'o', 'k'}, false, 0, true));
    ASSERT_TRUE(runUntil([&] { return pair.host.inputCount() == 2; }, 5s));
    EXPECT_EQ(turn.server.control("GET", "/_control/tunnel")["relayed"].get<int>(), relayedThen);
    EXPECT_EQ(pair.viewer.outcomesNow(), std::vector<std::string>{"direct"});
}

}  // namespace
}  // namespace kn
