#include "platform/notify/notification_center.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "testing/main_loop.h"

namespace d = kn::dispatch;
using kn::Json;
using kn::NotificationCenter;

TEST(NotificationCenter, PostFromAnotherThreadRunsObserverOnTheMainThread) {
    NotificationCenter center;
    std::optional<Json> seen;
    bool onMain = false;
    auto observation = center.observe("KestrelonKeychainDidChange", [&](const Json& info) {
        seen = info;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread() && d::mainQueue().isCurrent();
    });
    std::thread([&] { center.post("KestrelonKeychainDidChange", Json{{"account", "entry-1"}}); }).join();
    EXPECT_FALSE(seen) << "delivery waits for the main queue";
    ASSERT_TRUE(kn::testing::runUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, (Json{{"account", "entry-1"}}));
    EXPECT_TRUE(onMain);
}

TEST(NotificationCenter, DeliversByNameInRegistrationOrderWithEmptyObjectByDefault) {
    d::ManualClock clock;
    NotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.observe("one", [&](const Json& info) { calls.push_back("a:" + info.dump()); });
    auto other = center.observe("two", [&](const Json&) { calls.push_back("other"); });
    auto b = center.observe("one", [&](const Json& info) { calls.push_back("b:" + info.dump()); });
    center.post("one");
    center.post("one", Json{{"n", 2}});
    center.post("nobody listens");
    clock.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"a:{}", "b:{}", "a:{\"n\":2}", "b:{\"n\":2}"}));
}

TEST(NotificationCenter, ObserverGoneBeforeDeliveryIsNotCalled) {
    d::ManualClock clock;
    NotificationCenter center;
    int cancelled = 0, destroyed = 0, late = 0, stopped = 0, kept = 0;
    auto c = center.observe("n", [&](const Json&) { ++cancelled; });
    std::optional<NotificationCenter::Observation> gone = center.observe("n", [&](const Json&) { ++destroyed; });
    // the first handler to run stops a later observer of the same delivery
    NotificationCenter::Observation victim;
    auto stopper = center.observe("n", [&](const Json&) { victim.cancel(); });
    victim = center.observe("n", [&](const Json&) { ++stopped; });
    auto keep = center.observe("n", [&](const Json&) { ++kept; });

    center.post("n");
    c.cancel();
    gone.reset();
    auto lateObserver = center.observe("n", [&](const Json&) { ++late; });  // registered after the post
    clock.runUntilIdle();
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(c.isActive());
    EXPECT_TRUE(keep.isActive());

    center.post("n");
    clock.runUntilIdle();
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(late, 1);
    EXPECT_EQ(cancelled + destroyed + stopped, 0);
}

TEST(NotificationCenter, ObservationMayOutliveItsCentre) {
    d::ManualClock clock;
    NotificationCenter::Observation observation;
    {
        NotificationCenter center;
        observation = center.observe("n", [](const Json&) {});
    }
    observation.cancel();
    EXPECT_FALSE(observation.isActive());
}
