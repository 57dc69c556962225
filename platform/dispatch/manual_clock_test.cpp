#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

using namespace std::chrono_literals;
namespace d = kn::dispatch;

TEST(ManualClock, StepsThroughADayOfTimersAtOnce) {
    d::ManualClock clock;
    int refreshes = 0, checkins = 0;
    d::RepeatingTimer refresh(d::mainQueue(), 120s, [&] { ++refreshes; });
    d::RepeatingTimer checkin(d::mainQueue(), 40s, [&] { ++checkins; });
    auto start = clock.now();
    clock.advance(24h);
    EXPECT_EQ(refreshes, 720);
    EXPECT_EQ(checkins, 2160);
    EXPECT_EQ(clock.now() - start, 24h);
    EXPECT_EQ(d::now(), clock.now());
}

TEST(ManualClock, RunsDelayedWorkInDueOrderAtItsTime) {
    d::ManualClock clock;
    auto serial = d::makeSerialQueue("kestrelon.test");
    std::vector<std::pair<int, d::Duration>> seen;
    auto start = clock.now();
    auto note = [&](int n) { return [&, n] { seen.emplace_back(n, d::now() - start); }; };
    d::mainQueue().asyncAfter(30s, note(3));
    serial->asyncAfter(10s, note(1));
    d::mainQueue().asyncAfter(10s, note(2));  // same due time: posted later, runs later
    auto cancelled = d::mainQueue().asyncAfter(20s, note(99));
    cancelled.cancel();
    d::mainQueue().async(note(0));
    clock.advance(9s);
    EXPECT_EQ(seen.size(), 1u);
    clock.advance(30s);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::pair(0, d::Duration(0s)));
    EXPECT_EQ(seen[1], std::pair(1, d::Duration(10s)));
    EXPECT_EQ(seen[2], std::pair(2, d::Duration(10s)));
    EXPECT_EQ(seen[3], std::pair(3, d::Duration(30s)));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ManualClock, WallClockMovesWithTimeAndCanBeSet) {
    using namespace std::chrono;
    d::ManualClock clock;
    EXPECT_EQ(d::wallNow(), d::WallTime(sys_days{2026y / January / 1}));
    d::WallTime atTick{};
    d::mainQueue().asyncAfter(36h, [&] { atTick = d::wallNow(); });
    clock.advance(48h);
    EXPECT_EQ(atTick, d::WallTime(sys_days{2026y / January / 2} + 12h));
    EXPECT_EQ(d::wallNow(), d::WallTime(sys_days{2026y / January / 3}));
    clock.setWallTime(sys_days{2027y / March / 1});
    EXPECT_EQ(d::wallNow(), d::WallTime(sys_days{2027y / March / 1}));
}

TEST(ManualClock, QueuesRunOnTheTestThreadAndKnowWhichIsCurrent) {
    d::ManualClock clock;
    auto serial = d::makeSerialQueue("kestrelon.test");
    bool serialCurrent = false, mainCurrentInSerial = true;
    serial->async([&] {
        serialCurrent = serial->isCurrent();
        mainCurrentInSerial = d::mainQueue().isCurrent();
    });
    EXPECT_TRUE(d::mainQueue().isCurrent());
    clock.runUntilIdle();
    EXPECT_TRUE(serialCurrent);
    EXPECT_FALSE(mainCurrentInSerial);
    // sync runs earlier work of the queue first
    std::vector<int> order;
    serial->async([&] { order.push_back(1); });
    serial->sync([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ManualClock, ATimerCancelledInsideItsTickStops) {
    d::ManualClock clock;
    int ticks = 0;
    d::RepeatingTimer timer;
    timer = d::RepeatingTimer(d::mainQueue(), 1s, [&] {
        if (++ticks == 3) timer.cancel();
    });
    clock.advance(10s);
    EXPECT_EQ(ticks, 3);
}

TEST(ManualClock, WorkThatPostsItselfForeverIsStopped) {
    kn::testing::LogCapture capture;
    d::ManualClock clock;
    std::function<void()> again = [&] { d::mainQueue().async(again); };
    d::mainQueue().async(again);
    clock.runUntilIdle();
    EXPECT_TRUE(capture.contains("the manual clock stopped work that kept posting more work"));
}
