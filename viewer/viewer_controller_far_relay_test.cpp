// The far relay on the viewer: the memory per computer and its 7 days, which sessions start there, the
// fall-back when it does not connect, and the check's decision table, on the manual clock.

#include <gtest/gtest.h>

#include "connect/far_relay_check.h"
#include "connect/rtc/peer_connection_factory.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

const std::vector<IceServerConfig> kServers{
    IceServerConfig{{"stun:stun.example.org:3478"}, std::nullopt, std::nullopt, std::nullopt},
    IceServerConfig{{"turn:eu.relay.kestrelon.net:3478?transport=udp"}, "1900000000:tech", "secret", std::nullopt}};

struct FarRelayTest : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    fakes::Link* link = nullptr;

    void SetUp() override {
        useLoopbackFactoriesForTesting();
        fx.links->makeLink = [this] {
            auto l = std::make_unique<fakes::Link>();
            link = l.get();
            return l;
        };
    }
    ViewerController& start(Mode mode = Mode::screen) {
        auto& v = make(mode);
        v.services.half = std::make_shared<ViewerFeatures>();
        connected();
        return v;
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(FarRelayTest, OnlyScreenSessionsWithAFreshEntryStartThere) {
    auto& v = start();
    v.setFarRelayResult(ViewerController::FarRelayEntry{300, 250});
    ASSERT_TRUE(v.farRelayResult());
    EXPECT_EQ(v.farRelayResult()->relayed, 250);
    clock.setWallTime(dispatch::wallNow() + ViewerController::kFarRelayMemory - 1s);
    EXPECT_TRUE(v.farRelayResult());
    clock.setWallTime(dispatch::wallNow() + 1s);
    EXPECT_FALSE(v.farRelayResult()) << "7 days old: no longer counts";

    v.setFarRelayResult(ViewerController::FarRelayEntry{300, 250});
    for (auto mode : {Mode::files, Mode::terminal, Mode::call, Mode::screen}) {
        auto& w = start(mode);
        w.startConnection(kServers);
        EXPECT_EQ(w.rtc.farRelayOn, mode == Mode::screen);
        EXPECT_EQ(w.rtc.farServers.empty(), mode != Mode::screen);
    }
    // The screen session told the host it starts at the far relay.
    ASSERT_TRUE(link);
    ASSERT_FALSE(link->sent.empty());
    EXPECT_EQ(link->sent.back().data->farRelay, 1);
    // A stored entry of another shape does not count.
    (void)defaults.set("sessionFarRelayPerComputer", Json{{"123456789", Json::array({"x", 1, 2})}});
    EXPECT_FALSE(viewer->farRelayResult());
}

TEST_F(FarRelayTest, NoConnectionAtTheFarRelayWithinEightSecondsGoesBackToEveryWay) {
    auto& v = start();
    v.setFarRelayResult(ViewerController::FarRelayEntry{300, 250});
    v.startConnection(kServers);
    ASSERT_TRUE(v.rtc.farRelayOn);
    EXPECT_EQ(v.rtc.pc->configuration().transportPolicy, webrtc::TransportPolicy::relay);
    // At the far relay only relay candidates of the host are taken.
    EXPECT_FALSE(v.hostCandidate({"candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host", "0", 0}));
    clock.advance(7900ms);
    EXPECT_TRUE(v.rtc.farRelayOn);
    clock.advance(100ms);
    EXPECT_FALSE(v.rtc.farRelayOn);
    EXPECT_FALSE(v.farRelayResult());
    EXPECT_EQ(v.rtc.pc->configuration().transportPolicy, webrtc::TransportPolicy::all);
    for (auto& m : sent()) EXPECT_NE(m.value("t", ""), "far-relay");  // the host is not told

    // The host turns it off: back to every way, the host told, the entry kept.
    auto& w = start();
    w.setFarRelayResult(ViewerController::FarRelayEntry{300, 250});
    w.startConnection(kServers);
    w.handleChannelMessage({{"t", "far-relay"}, {"on", false}});
    EXPECT_FALSE(w.rtc.farRelayOn);
    EXPECT_TRUE(w.farRelayResult());
    auto out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), (Json{{"t", "far-relay"}, {"on", false}, {"why", "the remote computer"}}));
}

TEST_F(FarRelayTest, TheCheckDecides) {
    using Sample = FarRelay::Sample;
    auto samples = [](std::int64_t sent, std::size_t count, double rtt) { return Sample{sent, std::vector<double>(count, rtt)}; };
    struct Case {
        const char* name;
        bool atFarRelay;
        Sample direct, relay;
        bool stays;                 // at the far relay afterwards
        std::optional<double> stored;  // the relayed ms stored, none when no entry after
        bool told;
    };
    for (const auto& c : std::vector<Case>{
             {"far, direct not clearly worse", true, samples(10, 10, 0.30), samples(10, 10, 0.27), false, std::nullopt, true},
             {"far, no direct path", true, samples(10, 0, 0), samples(10, 10, 0.25), true, 300.0, false},
             {"far, faster", true, samples(10, 10, 0.30), samples(10, 10, 0.25), true, 250.0, false},
             {"direct, no verdict", false, samples(10, 10, 0.10), samples(10, 10, 0.09), false, std::nullopt, false},
             {"direct, less loss", false, samples(100, 90, 0.20), samples(100, 97, 0.21), false, 210.0, false},
             {"direct, faster", false, samples(10, 10, 0.10), samples(10, 10, 0.08), false, 80.0, false}}) {
        auto& v = start();
        v.setFarRelayResult(std::nullopt);
        if (c.atFarRelay) v.setFarRelayResult(ViewerController::FarRelayEntry{0, 300});
        v.startConnection(kServers);
        ASSERT_EQ(v.rtc.farRelayOn, c.atFarRelay) << c.name;
        auto check = FarRelayCheck::create(sharedFactory(), kServers, [](const Json&) {});
        ASSERT_TRUE(check);
        v.rtc.farCheck = check;
        (void)sent();
        v.farCheckFinished(check, c.direct, c.relay, {});
        EXPECT_EQ(v.rtc.farRelayOn, c.stays) << c.name;
        auto entry = v.farRelayResult();
        EXPECT_EQ(entry ? std::optional(entry->relayed) : std::nullopt, c.stored) << c.name;
        auto out = sent();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), (Json{{"t", "far-probe-end"}}));
        const bool told = std::ranges::any_of(out, [](const Json& m) { return m.value("t", "") == "far-relay"; });
        EXPECT_EQ(told, c.told) << c.name;
        // A result of a check that is no longer the running one changes nothing.
        v.farCheckFinished(check, c.direct, c.relay, {});
        EXPECT_TRUE(sent().empty());
        check->stop();
    }
}

TEST_F(FarRelayTest, AHostThatDoesNotTakePartIsNeverChecked) {
    // A direct session with a far pair: without the host's "farRelay" the check stops before any probe.
    auto& v = start();
    v.setFarRelayResult(std::nullopt);
    v.startConnection(kServers);
    v.connect.route = "direct";
    v.rtc.pairRTT = 0.2;
    v.checkFarRelay(v.connect.connectionNumber);
    EXPECT_TRUE(v.rtc.farChecked);
    EXPECT_FALSE(v.rtc.farCheck);
    // At the far relay: back to every way, the host told, the entry gone.
    auto& w = start();
    w.setFarRelayResult(ViewerController::FarRelayEntry{0, 300});
    w.startConnection(kServers);
    w.checkFarRelay(w.connect.connectionNumber);
    EXPECT_FALSE(w.rtc.farRelayOn);
    EXPECT_FALSE(w.farRelayResult());
    auto out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().value("why", ""), "the remote computer's app doesn't take part");
    // A near direct session is not checked at all.
    auto& n = start();
    n.startConnection(kServers);
    n.connect.route = "direct";
    n.rtc.pairRTT = 0.09;
    n.checkFarRelay(n.connect.connectionNumber);
    EXPECT_FALSE(n.rtc.farCheck);
}

}  // namespace
}  // namespace kn::test
