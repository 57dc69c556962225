// A whole far-relay check on loopback: the viewer's check against the host's answerers, with coturn as
// the far relay. coturn listens on 127.0.0.1. Run inside the network and mount namespace that CTest's
// "far_relay_namespace" makes, KN_FAR_RELAY_HOST names that address inside the domain "relay.test"
// (its /etc/hosts says so); run plainly, the far-relay domain is set to "0.1" and the address itself
// stands in for a name inside the provider's domain.

#include "connect/far_relay_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "connect/host_far_relay.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runFor;
using kn::testing::runUntil;

class FarRelayCheckLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(webrtc::test::turnserver, X_OK) != 0) GTEST_SKIP() << "turnserver is not installed (Debian package coturn)";
        turn_ = std::make_unique<webrtc::test::TurnServer>();
        ASSERT_TRUE(turn_->running());
        auto server = turn_->server();
        const char* host = std::getenv("KN_FAR_RELAY_HOST");
        UserDefaults::standard().registerDefaults({{"farRelayDomain", host ? "relay.test" : "0.1"}});
        if (host) server.urls = {"turn:" + std::string(host) + ":" + std::to_string(turn_->port()) + "?transport=tcp"};
        list_ = {{server.urls, server.username, server.credential, std::nullopt}};
        viewerFactory_ = *webrtc::Factory::create({.loopbackOnly = true});
        host_ = std::make_shared<HostFarRelay>();
        host_->id = "S1";
        host_->factory = *webrtc::Factory::create({.loopbackOnly = true});
        host_->iceServers = list_;
        // Control messages travel through the main queue, as over the session's channel.
        host_->sendControl = [this](const Json& m) {
            toViewer_.push_back(m);
            dispatch::mainQueue().async([this, m] {
                if (check_) check_->receive(m);
            });
        };
    }
    void TearDown() override {
        if (check_) check_->stop();
        if (host_) host_->closeFarProbes();
        check_.reset();
        runFor(100ms);
        UserDefaults::standard().registerDefaults({{"farRelayDomain", ""}});
    }
    void makeCheck() {
        std::weak_ptr<HostFarRelay> host = host_;
        check_ = FarRelayCheck::create(viewerFactory_, list_, [host](const Json& m) {
            dispatch::mainQueue().async([host, m] {
                if (auto h = host.lock()) h->handleFarProbe(m);
            });
        });
        ASSERT_TRUE(check_);
    }

    std::unique_ptr<webrtc::test::TurnServer> turn_;
    std::vector<IceServerConfig> list_;
    std::shared_ptr<webrtc::Factory> viewerFactory_;
    std::shared_ptr<HostFarRelay> host_;
    std::shared_ptr<FarRelayCheck> check_;
    std::vector<Json> toViewer_;
};

TEST_F(FarRelayCheckLoopback, TwoSamplesOfFiftyThroughTheRelayAndDirect) {
    makeCheck();
    std::optional<std::pair<std::optional<FarRelayCheck::Result>, std::string>> done;
    check_->start([&](std::optional<FarRelayCheck::Result> r, std::string why) { done.emplace(std::move(r), std::move(why)); });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }, 20s)) << turn_->log();
    ASSERT_TRUE(done->first) << done->second;
    EXPECT_EQ(done->second, "");
    EXPECT_EQ(done->first->direct.sent, 50);
    EXPECT_EQ(done->first->relay.sent, 50);
    EXPECT_GE(done->first->direct.rtts.size(), 45u);
    EXPECT_GE(done->first->relay.rtts.size(), 45u);
    EXPECT_TRUE(check_->relayProbe()->closed());
    // The relay probe is relay-only, so its answers came through coturn.
    check_->stop();
    host_->handleFarProbe({{"t", "far-probe-end"}});
    EXPECT_TRUE(host_->farProbes.empty());
}

TEST_F(FarRelayCheckLoopback, AHostWithoutFarRelayServersAnswersWithTheError) {
    host_->iceServers = {};
    makeCheck();
    std::optional<std::string> why;
    int calls = 0;
    check_->start([&](std::optional<FarRelayCheck::Result> r, std::string w) {
        EXPECT_FALSE(r);
        ++calls;
        why = std::move(w);
    });
    ASSERT_TRUE(runUntil([&] { return why.has_value(); }, 5s));
    EXPECT_EQ(*why, "the remote computer made no relay probe (none)");
    EXPECT_TRUE(check_->directProbe()->closed());
    check_->receive({{"t", "far-probe-answer"}, {"kind", "direct"}, {"error", "none"}});
    runFor(100ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(FarRelayCheckLoopback, StopRightAfterStartNeverReports) {
    makeCheck();
    bool called = false;
    check_->start([&](std::optional<FarRelayCheck::Result>, std::string) { called = true; });
    check_->stop();
    EXPECT_TRUE(check_->directProbe()->closed());
    EXPECT_TRUE(check_->relayProbe()->closed());
    runFor(500ms);
    EXPECT_FALSE(called);
}

TEST_F(FarRelayCheckLoopback, ANewProbeOfAKindReplacesTheOldAnswerer) {
    std::optional<Json> offer;
    auto probe = FarRelayProbe::create(viewerFactory_, "direct", {}, [&](const Json& m) {
        if (m.value("t", "") == "far-probe") offer = m;
    });
    ASSERT_TRUE(probe);
    probe->makeOffer();
    ASSERT_TRUE(runUntil([&] { return offer.has_value(); }));
    host_->handleFarProbe(*offer);
    ASSERT_EQ(host_->farProbes.count("direct"), 1u);
    auto first = host_->farProbes["direct"];
    host_->handleFarProbe(*offer);
    EXPECT_TRUE(first->closed());
    EXPECT_NE(host_->farProbes["direct"], first);
    host_->handleFarProbe({{"t", "far-probe-ice"}, {"kind", "relay"}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}});
    host_->handleFarProbe({{"t", "far-probe"}, {"kind", "other"}, {"sdp", (*offer)["sdp"]}});
    EXPECT_EQ(toViewer_.back(), (Json{{"t", "far-probe-answer"}, {"kind", "other"}, {"error", "none"}}));
    host_->handleFarProbe({{"t", "far-probe-end"}});
    EXPECT_TRUE(host_->farProbes.empty());
    host_->handleFarProbe({{"t", "far-probe-end"}});
    probe->close();
}

TEST(FarRelayCheck, NoCheckWithoutFarRelayServers) {
    auto factory = *webrtc::Factory::create({.loopbackOnly = true});
    EXPECT_FALSE(FarRelayCheck::create(factory, {{{"stun:127.0.0.1:9"}, std::nullopt, std::nullopt, std::nullopt}}, nullptr));
}

}  // namespace
}  // namespace kn
