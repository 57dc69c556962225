// The glue on real connections: a lane that follows a relayed path through coturn, and (inside the test's
// network namespace, where the pair has a public-looking address) a host-first gate that opens from the
// layer's own statistics.

#include <gtest/gtest.h>

#include <cstdlib>

#include "connect/ice_candidate_lines.h"
#include "connect/rtc/connection_stats.h"
#include "connect/rtc/host_first.h"
#include "connect/rtc/lane_path.h"
#include "connect/rtc/peer_connection_factory.h"
#include "platform/webrtc/test_pair.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;

// Both ends of a lane: what each gathered, and what passed its filter on the way to the other.
struct LaneEnd {
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::vector<std::string> gathered;
    std::vector<std::string> signalled;
    std::vector<webrtc::IceCandidate> early;
    bool hasRemote = false;
    bool complete = false;
    webrtc::ConnectionState state = webrtc::ConnectionState::newState;
    std::vector<std::shared_ptr<webrtc::DataChannel>> channels;

    void take(const webrtc::IceCandidate& c) {
        if (!hasRemote) return early.push_back(c);
        pc->addIceCandidate(c, [](Result<void> r) { EXPECT_TRUE(r) << r.error().message; });
    }
    void remoteSet() {
        hasRemote = true;
        for (auto& c : std::exchange(early, {})) take(c);
    }
};

void wire(LaneEnd& end, LaneEnd& other, const RTCPath& path) {
    end.pc->onIceCandidate = [&end, &other, path](const webrtc::IceCandidate& c) {
        end.gathered.push_back(c.candidate);
        if (!pathAllowsLocalCandidate(c.candidate, path)) return;
        end.signalled.push_back(c.candidate);
        if (pathAllowsRemoteCandidate(c.candidate, path)) other.take(c);
    };
    end.pc->onIceGatheringState = [&end](webrtc::IceGatheringState s) { end.complete |= s == webrtc::IceGatheringState::complete; };
    end.pc->onConnectionState = [&end](webrtc::ConnectionState s) { end.state = s; };
    end.pc->onDataChannel = [&end](std::shared_ptr<webrtc::DataChannel> c) { end.channels.push_back(std::move(c)); };
}

void negotiate(LaneEnd& offerer, LaneEnd& answerer) {
    auto offer = createOffer(*offerer.pc);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(setLocal(*offerer.pc, *offer));
    ASSERT_TRUE(setRemote(*answerer.pc, *offer));
    answerer.remoteSet();
    auto answer = createAnswer(*answerer.pc);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(setLocal(*answerer.pc, *answer));
    ASSERT_TRUE(setRemote(*offerer.pc, *answer));
    offerer.remoteSet();
}

class RelayLane : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KN_RTC_NETNS")) GTEST_SKIP() << "runs in the ordinary test run";
        if (::access(turnserver, X_OK) != 0) GTEST_SKIP() << "turnserver is not installed (Debian package coturn)";
        turn_ = std::make_unique<TurnServer>();
        ASSERT_TRUE(turn_->running()) << "turnserver did not start";
        auto relay = turn_->server();
        auto udpUrl = relay.urls[0].substr(0, relay.urls[0].find('?'));
        servers_ = {IceServerConfig{{"stun:" + udpUrl.substr(5)}, std::nullopt, std::nullopt, std::nullopt},
                    IceServerConfig{relay.urls, relay.username, relay.credential, true}};
    }
    void TearDown() override {
        if (HasFailure() && turn_) std::cerr << turn_->log();
    }
    std::unique_ptr<TurnServer> turn_;
    std::vector<IceServerConfig> servers_;
};

TEST_F(RelayLane, FollowsARelayPathThroughCoturn) {
    const RTCPath relayPath{"relay", "127.0.0.1", "relay", "127.0.0.1", "tcp"};
    // The host's lane as a far-relay lane (relay only), the viewer's as an ordinary one whose filter
    // signals only its relay candidates.
    LaneEnd host, viewer;
    host.pc = makePeerConnection(iceServersFor(servers_, relayPath), true, 1, false, false, true);
    viewer.pc = makePeerConnection(iceServersFor(servers_, relayPath), false, 1, false, false, false);
    ASSERT_TRUE(host.pc && viewer.pc);
    wire(host, viewer, relayPath);
    wire(viewer, host, relayPath);
    auto channel = host.pc->createDataChannel("files");
    ASSERT_TRUE(channel);
    negotiate(host, viewer);
    ASSERT_TRUE(runUntil([&] { return host.state == webrtc::ConnectionState::connected && viewer.state == webrtc::ConnectionState::connected; }, 15s));
    ASSERT_TRUE(runUntil([&] { return host.complete; }, 10s));
    ASSERT_FALSE(host.gathered.empty());
    for (const auto& line : host.gathered) EXPECT_EQ(connect::candidateSummary(line)->type, "relay") << line;
    ASSERT_FALSE(viewer.signalled.empty());
    for (const auto& line : viewer.signalled) EXPECT_EQ(connect::candidateSummary(line)->type, "relay") << line;
    EXPECT_GT(viewer.gathered.size(), viewer.signalled.size()) << "the viewer's host candidates stayed there";

    std::optional<webrtc::StatsReport> report;
    host.pc->getStats([&](webrtc::StatsReport r) { report = std::move(r); });
    auto stats = await(report);
    auto path = RTCPath::fromStats(stats);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->localType, "relay");
    EXPECT_TRUE(isRelayed(stats));
    host.pc->close();
    viewer.pc->close();
}

TEST_F(RelayLane, ServerReflexivePathGathersNoRelayCandidates) {
    const RTCPath srflxPath{"srflx", "127.0.0.1", "srflx", "127.0.0.1", "udp"};
    auto servers = iceServersFor(servers_, srflxPath);
    ASSERT_EQ(servers.size(), 1u);
    LaneEnd lane, unused;
    lane.pc = makePeerConnection(servers, true, 2, false, false, false);
    ASSERT_TRUE(lane.pc);
    wire(lane, unused, srflxPath);
    ASSERT_TRUE(lane.pc->createDataChannel("files"));
    auto offer = createOffer(*lane.pc);
    ASSERT_TRUE(offer && setLocal(*lane.pc, *offer));
    ASSERT_TRUE(runUntil([&] { return lane.complete; }, 10s));
    ASSERT_FALSE(lane.gathered.empty());
    for (const auto& line : lane.gathered) EXPECT_NE(connect::candidateSummary(line)->type, "relay") << line;
    lane.pc->close();
}

// Inside the namespace of run_in_netns.sh: an interface with a public-looking address, which the
// gate counts as the technician's address.
class HostFirstPair : public LoopbackPair {
protected:
    void SetUp() override {
        if (!std::getenv("KN_RTC_NETNS")) GTEST_SKIP() << "needs the test network namespace (run_in_netns.sh)";
        LoopbackPair::SetUp();
    }
    webrtc::FactoryOptions factoryOptions() override { return {}; }
};

TEST_F(HostFirstPair, GateOpensCheckedFromTheLayersStatistics) {
    kn::testing::LogCapture log;
    ASSERT_TRUE(a.pc->createDataChannel("input"));
    std::vector<std::string> goes;
    auto offer = createOffer(*a.pc);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(setLocal(*a.pc, *offer));
    auto gate = HostFirstGate::create(a.pc, offer->sdp, [&](const std::string& ufrag) { goes.push_back(ufrag); });
    ASSERT_TRUE(gate);
    // The technician's candidates reach the gate after the host has added them.
    b.pc->onIceCandidate = [&](const webrtc::IceCandidate& c) {
        b.gathered.push_back(c);
        a.takeCandidate(c);
        gate->noteRemoteCandidate(c.candidate);
    };
    a.pc->onIceCandidate = [&](const webrtc::IceCandidate& c) {
        a.gathered.push_back(c);
        gate->noteLocalCandidate(c.candidate);
        b.takeCandidate(c);
    };
    ASSERT_TRUE(setRemote(*b.pc, *offer));
    b.remoteSet();
    auto answer = createAnswer(*b.pc);
    ASSERT_TRUE(answer);
    gate->setViewerUfrag(*connect::iceUfrag(answer->sdp));
    ASSERT_TRUE(setLocal(*b.pc, *answer));
    ASSERT_TRUE(setRemote(*a.pc, *answer));
    a.remoteSet();
    ASSERT_TRUE(runUntil([&] { return !goes.empty(); }, 10s));
    EXPECT_EQ(goes, std::vector<std::string>{gate->ufrag()});
    bool checked = false;
    for (const auto& line : log.lines())
        if (line.starts_with("Kestrelon host: go for " + gate->ufrag())) checked = line.ends_with(", checked)");
    EXPECT_TRUE(checked) << "the go came from the statistics, not the 2 s limit";
}

}  // namespace
}  // namespace kn
