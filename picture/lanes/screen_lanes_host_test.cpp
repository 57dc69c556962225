// The host's choice of lanes, resends, confirmations and bounds on fake outlets and the manual clock.
#include "picture/lanes/screen_lanes_host.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

struct FakeOutlet : LaneOutlet {
    std::vector<CodecBytes> sent;
    std::int64_t buffered = 0;
    bool open = true, refuse = false;
    bool send(CodecView bytes) override {
        if (refuse) return false;
        sent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    std::int64_t bufferedAmount() const override { return buffered; }
    bool isOpen() const override { return open; }
};

struct HostLanesFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::shared_ptr<FakeOutlet> screen = std::make_shared<FakeOutlet>();
    std::vector<std::shared_ptr<FakeOutlet>> outlets;
    std::shared_ptr<ScreenLanesHost> host;

    void make(int lanes, bool spare, ScreenLanesHost::Limits limits = ScreenLanesHost::Limits()) {
        host = ScreenLanesHost::make(screen, [](Json) {}, limits);
        outlets.clear();
        for (int i = 0; i < lanes + (spare ? 1 : 0); ++i) {
            outlets.push_back(std::make_shared<FakeOutlet>());
            host->addLaneForTest(i, outlets.back());
            host->setLaneOpenForTest(i, true);
        }
        if (spare) host->setSpareForTest(lanes);
    }
    void TearDown() override {
        host.reset();
        clock.runUntilIdle();
    }
    std::vector<int> sentCounts() const {
        std::vector<int> c;
        for (auto& o : outlets) c.push_back(int(o->sent.size()));
        return c;
    }
    void sendOne(std::uint8_t tag = 0x20) { host->send(CodecBytes{tag, 1, 2}); }
};

TEST_F(HostLanesFixture, FourMessagesGoOnLanesOneTwoThreeZero) {
    make(4, true);
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        auto before = sentCounts();
        sendOne();
        auto after = sentCounts();
        for (int l = 0; l < 5; ++l)
            if (after[l] != before[l]) order.push_back(l);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(outlets[1]->sent[0], lanes::numbered(0, CodecBytes{0x20, 1, 2}));
    EXPECT_EQ(host->unconfirmedLanes(), (std::vector<int>{1, 2, 3, 0}));
}

TEST_F(HostLanesFixture, OnlyTheSpareOrNoLane) {
    make(2, true);
    host->setLaneOpenForTest(0, false);
    host->setLaneOpenForTest(1, false);
    sendOne();
    EXPECT_EQ(outlets[2]->sent.size(), 1u);
    host->setLaneOpenForTest(2, false);
    sendOne();
    EXPECT_EQ(screen->sent.size(), 1u);
    EXPECT_EQ(host->screenWaiting(), 8);
}

TEST_F(HostLanesFixture, AResentMessageAvoidsItsLaneForTwoSeconds) {
    make(3, false);
    for (int i = 0; i < 3; ++i) sendOne();  // lanes 1, 2, 0
    host->receive(lanes::request({1}));   // number 1 went on lane 2
    EXPECT_EQ(host->unconfirmedLanes()[1] != 2, true);
    auto counts = sentCounts();
    EXPECT_EQ(counts[2], 1);
    // Lane 2 is passed over by new messages for 2 s.
    for (int i = 0; i < 4; ++i) sendOne();
    EXPECT_EQ(sentCounts()[2], 1);
    clock.advance(2001ms);
    for (int i = 0; i < 3; ++i) sendOne();
    EXPECT_GT(sentCounts()[2], 1);
}

TEST_F(HostLanesFixture, ConfirmationsRequestsAndLanesGoingDown) {
    make(2, false);
    for (int i = 0; i < 5; ++i) sendOne();
    EXPECT_TRUE(host->receive(lanes::confirmation(3)));
    EXPECT_EQ(host->firstUnconfirmed(), 3u);
    EXPECT_EQ(host->unconfirmedCount(), 2u);
    EXPECT_TRUE(host->receive(lanes::confirmation(1)));  // before the oldest: nothing
    EXPECT_EQ(host->unconfirmedCount(), 2u);
    EXPECT_TRUE(host->receive(CodecBytes{7, 1}));  // too short: consumed, no effect
    EXPECT_FALSE(host->receive(CodecBytes{2, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(host->receive(CodecBytes{}));
    // A request whose count says 3 but carries one number sends that one.
    const auto screenBefore = screen->sent.size() + outlets[0]->sent.size() + outlets[1]->sent.size();
    CodecBytes odd{8, 3, 4, 0, 0, 0};
    EXPECT_TRUE(host->receive(odd));
    EXPECT_EQ(screen->sent.size() + outlets[0]->sent.size() + outlets[1]->sent.size(), screenBefore + 1);
    host->receive(lanes::request({0, 99}));  // no longer kept, never sent
    EXPECT_EQ(screen->sent.size() + outlets[0]->sent.size() + outlets[1]->sent.size(), screenBefore + 1);

    // Lane 0 goes down: what it carried goes again on lane 1, oldest first.
    auto lanesNow = host->unconfirmedLanes();
    const auto onZero = std::count(lanesNow.begin(), lanesNow.end(), 0);
    const auto before1 = outlets[1]->sent.size();
    host->laneDown(0, "failed");
    EXPECT_EQ(outlets[1]->sent.size(), before1 + std::size_t(onZero));
    for (int lane : host->unconfirmedLanes()) EXPECT_EQ(lane, 1);
}

TEST_F(HostLanesFixture, UnconfirmedMessagesAreBoundedByCountAndBytes) {
    ScreenLanesHost::Limits limits;
    limits.unconfirmedCount = 50;
    limits.dropCount = 10;
    make(1, false, limits);
    for (int i = 0; i < 51; ++i) sendOne();
    EXPECT_EQ(host->unconfirmedCount(), 41u);
    EXPECT_EQ(host->firstUnconfirmed(), 10u);
    const auto sent = outlets[0]->sent.size();
    host->receive(lanes::request({3}));
    EXPECT_EQ(outlets[0]->sent.size(), sent);

    limits = ScreenLanesHost::Limits();
    limits.unconfirmedBytes = 10'000;
    make(1, false, limits);
    for (int i = 0; i < 5; ++i) host->send(CodecBytes(3'000, 1));
    EXPECT_LE(host->unconfirmedBytes(), 10'000);
    EXPECT_EQ(host->unconfirmedCount(), 3u);
    EXPECT_EQ(host->firstUnconfirmed(), 2u);
}

webrtc::StatsReport checks(double requests) {
    webrtc::StatsReport report;
    webrtc::StatsEntry pair{"p", "candidate-pair", 0, Json{{"nominated", true}, {"requestsReceived", requests}, {"responsesReceived", 1}}};
    webrtc::StatsEntry other{"q", "candidate-pair", 0, Json{{"nominated", false}, {"requestsReceived", 1000}}};
    report.entries = {pair, other};
    return report;
}

TEST_F(HostLanesFixture, AStallResendsOnTheSpareLaneOnceWhenTheChecksGrowAgain) {
    make(2, true);
    for (int i = 0; i < 3; ++i) sendOne();
    clock.advance(999ms);
    EXPECT_FALSE(host->stalledForTest());
    clock.advance(1ms);
    ASSERT_TRUE(host->stalledForTest());
    host->countChecksForTest(checks(10), true);  // the first count: the link carries traffic, nothing gone
    clock.advance(2799ms);
    host->countChecksForTest(checks(10), true);
    host->countChecksForTest(checks(11), true);  // not gone yet: growing checks change nothing
    EXPECT_TRUE(outlets[2]->sent.empty());
    clock.advance(2800ms);
    host->countChecksForTest(checks(11), true);  // frozen for 2.8 s: the link is gone
    EXPECT_TRUE(outlets[2]->sent.empty());
    host->countChecksForTest(checks(12), true);  // and back: everything unconfirmed on the spare lane
    ASSERT_EQ(outlets[2]->sent.size(), 3u);
    EXPECT_EQ(outlets[2]->sent[0], lanes::numbered(0, CodecBytes{0x20, 1, 2}));
    EXPECT_EQ(host->unconfirmedLanes(), (std::vector<int>{2, 2, 2}));
    clock.advance(2800ms);
    host->countChecksForTest(checks(12), true);
    host->countChecksForTest(checks(13), true);  // once a stall
    EXPECT_EQ(outlets[2]->sent.size(), 3u);
    // A confirmation that removes messages ends the stall's once.
    host->receive(lanes::confirmation(1));
    sendOne();
    clock.advance(3000ms);
    host->countChecksForTest(checks(13), true);
    clock.advance(2800ms);
    host->countChecksForTest(checks(13), true);
    host->countChecksForTest(checks(14), true);
    EXPECT_EQ(outlets[2]->sent.size(), 6u);
}

TEST_F(HostLanesFixture, QueuedBytesReadsTheChannelsAtMostEveryQuarterSecond) {
    make(2, false);
    outlets[0]->buffered = 100;
    outlets[1]->buffered = 50;
    screen->buffered = 7;
    clock.advance(1s);
    EXPECT_EQ(host->queuedBytes(), 157);
    outlets[0]->buffered = 900;
    EXPECT_EQ(host->queuedBytes(), 157);
    clock.advance(250ms);
    EXPECT_EQ(host->queuedBytes(), 957);
}

}  // namespace
}  // namespace kn
