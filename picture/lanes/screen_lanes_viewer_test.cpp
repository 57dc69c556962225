// Ordered delivery, confirmations and requests on the manual clock, and the bounds that keep a
// peer's numbering from freezing the picture or filling memory.
#include "picture/lanes/screen_lanes_viewer.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

CodecBytes msg(std::uint32_t n, std::uint8_t tag) { return lanes::numbered(n, CodecBytes{tag}); }

struct ViewerFixture : ::testing::Test {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    std::shared_ptr<ScreenLanesViewer> viewer;
    std::vector<CodecBytes> delivered, sent;
    std::vector<std::int64_t> arrivals;
    int anew = 0;

    void make(ScreenLanesViewer::Limits limits = ScreenLanesViewer::Limits()) {
        viewer = ScreenLanesViewer::make(limits);
        viewer->deliver = [this](CodecView m) { delivered.emplace_back(m.begin(), m.end()); };
        viewer->arrival = [this](CodecView, std::int64_t waiting) { arrivals.push_back(waiting); };
        viewer->send = [this](CodecBytes m) { sent.push_back(std::move(m)); };
        viewer->askCodecAnew = [this] { ++anew; };
    }
    void SetUp() override { make(); }
    void TearDown() override {
        viewer.reset();
        clock.runUntilIdle();
    }
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
    std::vector<std::uint8_t> tags() const {
        std::vector<std::uint8_t> t;
        for (auto& d : delivered) t.push_back(d.empty() ? 0 : d[0]);
        return t;
    }
};

TEST_F(ViewerFixture, ArrivalsTwoZeroOneComeOutInOrderAndConfirm) {
    viewer->receive(msg(2, 12));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(arrivals, std::vector<std::int64_t>{0});
    viewer->receive(msg(0, 10));
    viewer->receive(msg(0, 10));  // a duplicate after delivery: dropped
    viewer->receive(msg(1, 11));
    EXPECT_EQ(tags(), (std::vector<std::uint8_t>{10, 11, 12}));
    EXPECT_EQ(viewer->expected(), 3u);
    step(200ms);
    EXPECT_EQ(sent, std::vector<CodecBytes>{lanes::confirmation(3)});
    viewer->receive(msg(3, 13));
    step(100ms);  // 0.1 s after the last confirmation: not yet
    EXPECT_EQ(sent.size(), 1u);
    step(100ms);
    EXPECT_EQ(sent.back(), lanes::confirmation(4));
    step(500ms);
    EXPECT_EQ(sent.size(), 2u);  // nothing new to confirm
    viewer->confirmNow();
    EXPECT_EQ(sent.back(), lanes::confirmation(4));

    // Not numbered: handed on at once, unchanged, the numbering untouched.
    viewer->receive(CodecBytes{6, 1, 2, 3});
    EXPECT_EQ(delivered.back(), (CodecBytes{6, 1, 2, 3}));
    viewer->receive(lanes::numbered(4, {}));
    EXPECT_TRUE(delivered.back().empty());
    EXPECT_EQ(viewer->expected(), 5u);
}

TEST_F(ViewerFixture, TheWrapAtTwoToTheThirtySecondAndFarAheadNumbers) {
    viewer->setExpectedForTest(0xFFFFFFFFu);
    viewer->receive(msg(0, 8));
    EXPECT_TRUE(delivered.empty());
    viewer->receive(msg(0xFFFFFFFFu, 7));
    EXPECT_EQ(tags(), (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(viewer->expected(), 1u);
    viewer->receive(msg(1u + 0x80000000u, 9));  // 2^31 ahead counts as behind
    viewer->receive(msg(1u + (1u << 21), 9));  // far ahead: dropped with a log line
    EXPECT_EQ(viewer->waitingCount(), 0u);
    EXPECT_TRUE(logs.contains("ahead of the next one – dropped"));
}

TEST_F(ViewerFixture, RequestsListAtMost64MissingNumbersEveryHalfSecond) {
    viewer->setExpectedForTest(10);
    viewer->receive(msg(12, 12));
    viewer->receive(msg(15, 15));
    sent.clear();
    step(500ms);
    EXPECT_TRUE(sent.empty() || sent.back()[0] == 7);
    step(100ms);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), lanes::request({10, 11, 13, 14}));
    const auto count = sent.size();
    step(400ms);
    EXPECT_EQ(sent.size(), count);  // no second request within 0.5 s
    step(200ms);
    EXPECT_EQ(sent.back(), lanes::request({10, 11, 13, 14}));

    viewer->receive(msg(200, 0));
    step(600ms);
    auto asked = lanes::readRequest(sent.back());
    ASSERT_EQ(asked.size(), 64u);
    EXPECT_EQ(asked.front(), 10u);
}

TEST_F(ViewerFixture, AGapThatNeverFillsIsGivenUpAndTheCodecAskedAnew) {
    // The host gave message 0 up (its unconfirmed messages overflowed): the viewer must not wait forever.
    viewer->receive(msg(1, 1));
    viewer->receive(msg(2, 2));
    int requests = 0;
    for (int i = 0; i < 60 && delivered.empty(); ++i) {
        step(100ms);
        requests = 0;
        for (auto& s : sent) requests += s[0] == 8;
    }
    EXPECT_EQ(requests, 6);
    EXPECT_EQ(tags(), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(anew, 1);
    EXPECT_EQ(viewer->gapsGivenUp(), 1);
    EXPECT_TRUE(logs.contains("never came after 6 requests"));
}

TEST_F(ViewerFixture, ABacklogPastItsBoundsSkipsToTheLowestHeld) {
    ScreenLanesViewer::Limits limits;
    limits.waitingCount = 4;
    limits.waitingBytes = 1000;
    make(limits);
    for (std::uint32_t n = 1; n <= 4; ++n) viewer->receive(msg(n * 2, std::uint8_t(n)));
    EXPECT_EQ(viewer->waitingCount(), 4u);
    viewer->receive(msg(20, 20));  // the fifth: 2 is delivered as the lowest held, 20 waits
    EXPECT_EQ(tags(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(viewer->expected(), 3u);
    EXPECT_EQ(anew, 1);
    EXPECT_EQ(viewer->waitingCount(), 4u);
    // Bytes: one large message past the byte bound skips as well.
    viewer->receive(lanes::numbered(30, CodecBytes(2000, 1)));
    EXPECT_EQ(anew, 2);
}

TEST_F(ViewerFixture, AHookThatHandsAMessageBackIsServedAfterTheLock) {
    bool once = false;
    viewer->deliver = [this, &once](CodecView m) {
        delivered.emplace_back(m.begin(), m.end());
        if (!once) {
            once = true;
            viewer->receive(msg(1, 11));  // on the same thread, while the lock is held
        }
    };
    viewer->receive(msg(0, 10));
    EXPECT_EQ(tags(), (std::vector<std::uint8_t>{10, 11}));
}

}  // namespace
}  // namespace kn
