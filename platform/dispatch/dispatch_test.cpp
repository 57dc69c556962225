#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/main_loop.h"

using namespace std::chrono_literals;
namespace d = kn::dispatch;

TEST(MainQueue, RunsWorkFromOtherThreadsOnTheMainThreadInOrder) {
    std::vector<int> seen;
    std::atomic<bool> allOnMain{true};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            d::mainQueue().async([&, i] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread()) allOnMain = false;
                seen.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(kn::testing::runUntil([&] { return seen.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(d::mainQueue().isCurrent());
}

TEST(MainQueue, DelayedWorkWaitsItsTimeAndCanBeCancelled) {
    bool early = false, late = false, cancelled = false;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lateAt;
    d::mainQueue().asyncAfter(10ms, [&] { early = true; });
    d::mainQueue().asyncAfter(60ms, [&] {
        late = true;
        lateAt = std::chrono::steady_clock::now();
    });
    auto item = d::mainQueue().asyncAfter(30ms, [&] { cancelled = true; });
    item.cancel();
    ASSERT_TRUE(kn::testing::runUntil([&] { return late; }));
    EXPECT_TRUE(early);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(item.isCancelled());
    EXPECT_GE(lateAt - start, 60ms);
}

TEST(SerialQueue, RunsInOrderOnItsOwnThreadAndSyncWaits) {
    auto queue = d::makeSerialQueue("kestrelon.test");
    EXPECT_EQ(queue->label(), "kestrelon.test");
    std::vector<int> seen;
    std::atomic<bool> current{true};
    for (int i = 0; i < 50; ++i)
        queue->async([&, i] {
            if (!queue->isCurrent() || d::mainQueue().isCurrent()) current = false;
            seen.push_back(i);
        });
    queue->sync([&] { seen.push_back(50); });
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
    // sync from inside the queue runs at once instead of waiting for itself
    bool inner = false;
    queue->sync([&] { queue->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueue, DroppingTheLastReferenceFinishesReadyWorkAndDropsDelayedWork) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        auto queue = d::makeSerialQueue("kestrelon.test.drop");
        queue->async([&] {
            std::this_thread::sleep_for(20ms);
            ++ran;
        });
        queue->async([&] { ++ran; });
        queue->asyncAfter(10s, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueue, DelayedWorkRunsInDueOrder) {
    auto queue = d::makeSerialQueue("kestrelon.test.delay");
    std::mutex m;
    std::vector<int> seen;
    queue->asyncAfter(40ms, [&] { std::lock_guard l(m); seen.push_back(2); });
    queue->asyncAfter(10ms, [&] { std::lock_guard l(m); seen.push_back(1); });
    queue->asyncAfter(25ms, [&] { std::lock_guard l(m); seen.push_back(3); }).cancel();
    std::this_thread::sleep_for(80ms);
    queue->sync([] {});
    std::lock_guard l(m);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(RepeatingTimer, TicksUntilCancelled) {
    int ticks = 0;
    d::RepeatingTimer timer(d::mainQueue(), 5ms, [&] { ++ticks; });
    ASSERT_TRUE(kn::testing::runUntil([&] { return ticks >= 3; }));
    timer.cancel();
    int atCancel = ticks;
    kn::testing::runFor(30ms);
    EXPECT_EQ(ticks, atCancel);
    EXPECT_FALSE(timer.isRunning());
}

TEST(ConcurrentPerform, CallsEveryIndexOnce) {
    std::mutex m;
    std::multiset<std::size_t> seen;
    d::concurrentPerform(1000, [&](std::size_t i) {
        std::lock_guard l(m);
        seen.insert(i);
    });
    ASSERT_EQ(seen.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(seen.count(i), 1u);
    d::concurrentPerform(0, [](std::size_t) { FAIL(); });
}

TEST(Queues, AnExceptionInATaskIsLoggedAndTheQueueGoesOn) {
    kn::testing::LogCapture capture;
    auto queue = d::makeSerialQueue("kestrelon.test.throw");
    queue->async([] { throw std::runtime_error("boom"); });
    bool after = false;
    queue->sync([&] { after = true; });
    EXPECT_TRUE(after);
    EXPECT_TRUE(capture.contains("Kestrelon dispatch: a task on kestrelon.test.throw ended with an exception: boom"));
}

TEST(OnMainRunLoop, RunsOnTheMainThread) {
    std::atomic<bool> ran{false};
    std::thread([&] { d::onMainRunLoop([&] { ran = QThread::currentThread() == QCoreApplication::instance()->thread(); }); }).join();
    EXPECT_TRUE(kn::testing::runUntil([&] { return ran.load(); }));
}
