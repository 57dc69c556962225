// The restarter's timeline on the manual clock with a fake connection.
#include "picture/lanes/lane_restarter.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using webrtc::ConnectionState;
using webrtc::SignalingState;

struct FakeConnection : RestartableConnection {
    SignalingState signaling = SignalingState::stable;
    ConnectionState connection = ConnectionState::newState;
    int restarts = 0, rollbacks = 0;
    SignalingState signalingState() const override { return signaling; }
    ConnectionState connectionState() const override { return connection; }
    void restartIce() override { ++restarts; }
    void createOffer(webrtc::PeerConnection::DescriptionDone done) override {
        dispatch::mainQueue().async([done = std::move(done)]() mutable { done(webrtc::SessionDescription{webrtc::SdpType::offer, "v=0"}); });
    }
    void setLocalDescription(webrtc::SessionDescription, webrtc::PeerConnection::Done done) override {
        signaling = SignalingState::haveLocalOffer;
        dispatch::mainQueue().async([done = std::move(done)]() mutable { done({}); });
    }
    void rollback(webrtc::PeerConnection::Done done) override {
        ++rollbacks;
        signaling = SignalingState::stable;
        dispatch::mainQueue().async([done = std::move(done)]() mutable { done({}); });
    }
};

struct RestarterFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::shared_ptr<FakeConnection> pc = std::make_shared<FakeConnection>();
    std::vector<std::string> offers;
    std::vector<bool> holds;
    std::shared_ptr<LaneRestarter> restarter = LaneRestarter::make(
        pc, "lane 1", [this](std::string sdp) { offers.push_back(std::move(sdp)); }, [this](bool on) { holds.push_back(on); });
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
    void lose(ConnectionState state) {
        pc->connection = state;
        restarter->connectionChanged(state);
        clock.runUntilIdle();
    }
};

TEST_F(RestarterFixture, ALaneNeverConnectedIsNeverRestarted) {
    lose(ConnectionState::failed);
    restarter->networkChanged();
    lose(ConnectionState::disconnected);
    step(10s);
    EXPECT_EQ(pc->restarts, 0);
}

TEST_F(RestarterFixture, TakeBackAfter15SecondsThenRetriesAfter4_8_16AndNoMore) {
    lose(ConnectionState::connected);
    lose(ConnectionState::failed);
    EXPECT_EQ(pc->restarts, 1);
    EXPECT_EQ(restarter->tries(), 1);
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_EQ(holds, std::vector<bool>{true});
    const int waits[] = {4, 8, 16};
    for (int i = 0; i < 3; ++i) {
        step(14'999ms);
        EXPECT_EQ(pc->rollbacks, i);
        step(1ms);  // no answer within 15 s: taken back, the candidates let in
        EXPECT_EQ(pc->rollbacks, i + 1);
        EXPECT_FALSE(holds.back());
        step(std::chrono::milliseconds(waits[i] * 1000 - 1));
        EXPECT_EQ(pc->restarts, i + 1);
        step(1ms);
        EXPECT_EQ(pc->restarts, i + 2) << "retry after " << waits[i] << " s";
        EXPECT_EQ(restarter->tries(), i + 2);
    }
    step(15s);
    step(60s);
    EXPECT_EQ(pc->restarts, 4);  // the fourth try is the last
}

TEST_F(RestarterFixture, ANetworkChangeRollsTheOfferBackAndStartsAgain) {
    lose(ConnectionState::connected);
    lose(ConnectionState::failed);
    ASSERT_TRUE(restarter->offered());
    restarter->networkChanged();
    clock.runUntilIdle();
    EXPECT_EQ(pc->rollbacks, 1);
    EXPECT_EQ(pc->restarts, 2);
    EXPECT_EQ(restarter->tries(), 1);
    EXPECT_EQ(holds, (std::vector<bool>{true, false, true}));
}

TEST_F(RestarterFixture, DownOnlyWhenStillLostAfterFiveSecondsAndADirectPathOnce) {
    lose(ConnectionState::connected);
    lose(ConnectionState::disconnected);
    step(3s);
    lose(ConnectionState::connected);
    step(3s);
    EXPECT_EQ(pc->restarts, 0);
    lose(ConnectionState::disconnected);
    step(5s);
    EXPECT_EQ(pc->restarts, 1);

    auto other = std::make_shared<FakeConnection>();
    auto direct = LaneRestarter::make(other, "lane 2", [](std::string) {}, [](bool) {});
    direct->retry("a direct path", true);
    EXPECT_EQ(other->restarts, 0);  // never connected
    other->connection = ConnectionState::connected;
    direct->connectionChanged(ConnectionState::connected);
    direct->retry("a direct path", true);
    direct->retry("a direct path", true);
    clock.runUntilIdle();
    EXPECT_EQ(other->restarts, 1);
    EXPECT_EQ(direct->tries(), 0);
}

}  // namespace
}  // namespace kn
