#include "connect/host_far_relay.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/webrtc/test_pair.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

const std::vector<IceServerConfig> sessionList{{{"stun:127.0.0.1:9"}, std::nullopt, std::nullopt, std::nullopt},
                                               {{"turn:eu.relay.test:3478?transport=tcp"}, "u", "p", std::nullopt},
                                               {{"turn:127.0.0.1:3478"}, "v", "q", std::nullopt}};

struct DomainSetting {
    DomainSetting() { UserDefaults::standard().registerDefaults({{"farRelayDomain", "relay.test"}}); }
    ~DomainSetting() { UserDefaults::standard().registerDefaults({{"farRelayDomain", ""}}); }
};

// The move on a connected pair: the host side ("a") makes the offers.
class HostFarRelayPair : public webrtc::test::LoopbackPair {
protected:
    DomainSetting domain;
};

TEST_F(HostFarRelayPair, MoveGivesRelayOnlyServersAndANewUfrag) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    auto host = std::make_shared<HostFarRelay>();
    host->id = "S1";
    host->pc = a.pc;
    host->iceServers = sessionList;
    std::vector<std::pair<std::size_t, bool>> lanes;
    host->setLaneServers = [&](const std::vector<IceServerConfig>& s, bool relayOnly) { lanes.emplace_back(s.size(), relayOnly); };
    auto oldUfrag = webrtc::test::ufragOf(a.pc->localDescription()->sdp);
    auto viewerUfrag = webrtc::test::ufragOf(b.pc->localDescription()->sdp);

    host->startAtFarRelay();
    ASSERT_TRUE(host->farRelaySince);
    auto configuration = a.pc->configuration();
    EXPECT_EQ(configuration.transportPolicy, webrtc::TransportPolicy::relay);
    ASSERT_EQ(configuration.iceServers.size(), 1u);
    EXPECT_EQ(configuration.iceServers[0].urls, std::vector<std::string>{"turn:eu.relay.test:3478?transport=tcp"});
    EXPECT_EQ(host->farRelayStaleUfrag, viewerUfrag);
    EXPECT_FALSE(host->farRelayAwaitsAnswer);
    EXPECT_TRUE(host->laneFarRelay);
    EXPECT_EQ(lanes, (std::vector<std::pair<std::size_t, bool>>{{1, true}}));
    auto offer = webrtc::test::createOffer(*a.pc);
    ASSERT_TRUE(offer);
    EXPECT_NE(webrtc::test::ufragOf(offer->sdp), oldUfrag);

    auto since = host->farRelaySince;
    host->startAtFarRelay();  // a second "signal" does nothing
    EXPECT_EQ(host->farRelaySince, since);
}

// The timers on the manual clock, with a real connection that never connects.
class HostFarRelayClock : public ::testing::Test {
protected:
    DomainSetting domain;
    dispatch::ManualClock clock;
    std::shared_ptr<webrtc::Factory> factory = *webrtc::Factory::create({.loopbackOnly = true});
    std::shared_ptr<HostFarRelay> host = std::make_shared<HostFarRelay>();
    int restarts = 0;
    std::vector<std::string> events;

    void SetUp() override {
        host->id = "S2";
        host->pc = *factory->createPeerConnection({});
        host->iceServers = sessionList;
        host->restartIce = [this] { ++restarts; };
        host->addConnectionEvent = [this](const std::string& e) { events.push_back(e); };
    }
    // The library completes on its own threads and posts to the main queue: wait for it.
    template <class F>
    void await(F&& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            clock.runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(done());
    }
    void haveLocalOffer() {
        std::optional<Result<webrtc::SessionDescription>> offer;
        host->pc->createDataChannel("input");
        host->pc->createOffer({}, [&](Result<webrtc::SessionDescription> r) { offer = std::move(r); });
        await([&] { return offer.has_value(); });
        bool set = false;
        host->pc->setLocalDescription(**offer, [&](Result<void>) { set = true; });
        await([&] { return set; });
        ASSERT_EQ(host->pc->signalingState(), webrtc::SignalingState::haveLocalOffer);
    }
};

TEST_F(HostFarRelayClock, TheTenSecondWatchLeavesTheFarRelay) {
    host->startAtFarRelay();
    EXPECT_TRUE(host->farRelayAwaitsAnswer) << "no answer yet";
    EXPECT_EQ(restarts, 1);
    clock.advance(9'999ms);
    EXPECT_TRUE(host->farRelaySince);
    clock.advance(1ms);
    EXPECT_FALSE(host->farRelaySince);
    EXPECT_EQ(host->pc->configuration().transportPolicy, webrtc::TransportPolicy::all);
    EXPECT_EQ(host->pc->configuration().iceServers.size(), 3u);
    EXPECT_EQ(host->laneICE, sessionList);
    EXPECT_EQ(restarts, 2) << "stable: restarted at once";
    EXPECT_EQ(events, std::vector<std::string>{"ICE restart (every way again after the far relay)"});
}

TEST_F(HostFarRelayClock, AnEarlierWatchFindsANewerStayAndDoesNothing) {
    host->startAtFarRelay();
    clock.advance(3s);
    host->leaveFarRelay("the direct path isn't clearly worse");
    clock.advance(2s);
    host->startAtFarRelay();  // a new stay at 5 s
    clock.advance(5s);        // the first watch (10 s)
    EXPECT_TRUE(host->farRelaySince);
    clock.advance(5s);        // the second watch (15 s)
    EXPECT_FALSE(host->farRelaySince);
}

TEST_F(HostFarRelayClock, RestartWaitsForStableSignallingOnceASecondSixteenTimes) {
    haveLocalOffer();
    host->route = "relay";
    host->leaveFarRelay(std::nullopt);  // not at the far relay, but the route is relayed: every way again
    EXPECT_EQ(restarts, 0);
    clock.advance(16s);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(clock.pendingCount(), 0u) << "tries end after 16 s";
    // When the signalling settles within the tries, exactly one restart follows.
    host->leaveFarRelay(std::nullopt);
    clock.advance(2'500ms);
    bool rolledBack = false;
    host->pc->rollback([&](Result<void>) { rolledBack = true; });
    await([&] { return rolledBack; });
    clock.advance(1s);
    EXPECT_EQ(restarts, 1);
    clock.advance(20s);
    EXPECT_EQ(restarts, 1);
}

TEST_F(HostFarRelayClock, RefusalsAndLeavingWhileDirect) {
    host->iceServers = {sessionList[0]};
    std::vector<Json> sent;
    host->sendControl = [&](const Json& m) { sent.push_back(m); };
    host->startAtFarRelay();
    EXPECT_FALSE(host->farRelaySince);
    EXPECT_TRUE(host->farRelayRefused);
    host->reportFarRelayRefusal();
    host->reportFarRelayRefusal();
    EXPECT_EQ(sent, (std::vector<Json>{{{"t", "far-relay"}, {"on", false}, {"why", "none"}}}));
    // Other sessions never move.
    host->iceServers = sessionList;
    host->mode = "files";
    host->farRelayRefused = false;
    host->startAtFarRelay();
    EXPECT_FALSE(host->farRelaySince || host->farRelayRefused);
    // Leaving while direct resets the servers and restarts nothing.
    host->route = "direct";
    host->leaveFarRelay("x");
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(host->laneICE, sessionList);
}

TEST(HostFarRelay, StaleCandidates) {
    HostFarRelay host;
    auto line = [](const char* type, const char* ufrag) {
        return std::string("candidate:1 1 udp 100 203.0.113.9 5000 typ ") + type + (ufrag ? std::string(" ufrag ") + ufrag : "");
    };
    EXPECT_FALSE(host.isStaleAtFarRelay(line("host", nullptr))) << "not at the far relay: every candidate is used";
    host.farRelaySince = 1.0;
    host.farRelayStaleUfrag = "old";
    struct Row {
        std::string line;
        bool stale;
    };
    const Row rows[] = {
        {line("host", nullptr), true},
        {line("srflx", "new"), true},
        {line("relay", "old"), true},
        {line("relay", "new"), false},
        {line("relay", nullptr), false},
        {"garbage", false},
    };
    for (const auto& row : rows) EXPECT_EQ(host.isStaleAtFarRelay(row.line), row.stale) << row.line;
    host.farRelayStaleUfrag.reset();
    EXPECT_FALSE(host.isStaleAtFarRelay(line("relay", "old")));
    // The first answer after a move made before any names the stale fragment.
    host.farRelayAwaitsAnswer = true;
    host.answerApplied("v=0\r\na=ice-ufrag:abcd\r\n");
    EXPECT_EQ(host.farRelayStaleUfrag, "abcd");
    EXPECT_FALSE(host.farRelayAwaitsAnswer);
}

}  // namespace
}  // namespace kn
