#include <gtest/gtest.h>

#include <thread>

#include "app/lifecycle/app_delegate.h"
#include "app/lifecycle/test_support.h"
#include "platform/notify/notification_center.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

class QuitPath : public ::testing::Test {
protected:
    void SetUp() override {
        setQuitReason(QuitReason::userQuit);
        delegate.steps.exitProcess = [this] { ++exits; };
        delegate.steps.watchTerminationSignal = [this](std::function<void()> f) { signal = std::move(f); };
        underWay = NotificationCenter::shared().observe("KestrelonQuitUnderWay", [this](const Json&) { ++posted; });
    }
    void TearDown() override { setQuitReason(QuitReason::userQuit); }

    dispatch::ManualClock clock;
    testing::TestDefaults settings;
    AppHooks hooks;
    AppDelegate delegate{hooks, *settings.defaults};
    NotificationCenter::Observation underWay;
    std::function<void()> signal;
    int exits = 0;
    int posted = 0;
};

TEST_F(QuitPath, DecisionFollowsTheSlots) {
    struct Case {
        const char* name;
        std::function<bool(QuitReason)> ask;
        std::function<bool(QuitReason, std::function<void()>)> wait;
        AppDelegate::QuitAnswer expected;
        int posts;
    };
    const Case cases[] = {
        {"empty slots", nullptr, nullptr, AppDelegate::QuitAnswer::now, 1},
        {"ask refuses", [](QuitReason) { return false; }, nullptr, AppDelegate::QuitAnswer::cancel, 0},
        {"nothing to wait for", [](QuitReason) { return true; }, [](QuitReason, auto) { return false; },
         AppDelegate::QuitAnswer::now, 1},
        {"goodbyes under way", nullptr, [](QuitReason, auto) { return true; }, AppDelegate::QuitAnswer::later, 1},
    };
    for (const auto& c : cases) {
        AppHooks h;
        h.askBeforeQuit = c.ask;
        h.waitBeforeQuit = c.wait;
        AppDelegate d(h, *settings.defaults);
        posted = 0;
        EXPECT_EQ(d.shouldTerminate(), c.expected) << c.name;
        clock.runUntilIdle();
        EXPECT_EQ(posted, c.posts) << c.name;
        EXPECT_EQ(d.quitUnderWay(), c.posts == 1) << c.name;
    }
}

TEST_F(QuitPath, UnfinishedGoodbyesAreAnsweredOnceAfterTwoSeconds) {
    testing::LogCapture log;
    hooks.waitBeforeQuit = [](QuitReason, std::function<void()>) { return true; };
    delegate.terminate();
    clock.advance(1999ms);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(delegate.isQuitPending());
    clock.advance(1ms);
    clock.runUntilIdle();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(log.contains("Kestrelon: quitting \u2013 someone quit it"));
    clock.advance(10s);
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, GroupCallHandOverWaitsSixSecondsFromTheQuestion) {
    hooks.waitBeforeQuit = [](QuitReason, std::function<void()>) { return true; };
    delegate.terminate();
    clock.advance(1s);
    delegate.extendQuitTimeout();
    clock.advance(4999ms);
    EXPECT_EQ(exits, 0);
    clock.advance(1ms);
    clock.runUntilIdle();
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, CompletionAndTimeOutRacingAnswerExactlyOnce) {
    std::function<void()> completion;
    hooks.waitBeforeQuit = [&](QuitReason, std::function<void()> done) {
        completion = done;
        // The goodbyes finish at the very moment the time-out fires.
        dispatch::mainQueue().asyncAfter(2s, [done] { done(); });
        return true;
    };
    delegate.terminate();
    clock.advance(2s);
    // ...and once more from another thread, as a late group of goodbyes would.
    std::thread late([&] { completion(); });
    late.join();
    clock.runUntilIdle();
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, CompletionBeforeTimeOutEndsAtOnceAndRequestsMeanwhileAreIgnored) {
    int asked = 0;
    std::function<void()> completion;
    hooks.askBeforeQuit = [&](QuitReason) { return ++asked, true; };
    hooks.waitBeforeQuit = [&](QuitReason, std::function<void()> done) { return completion = done, true; };
    delegate.terminate();
    delegate.terminate();
    EXPECT_EQ(asked, 1);
    clock.advance(500ms);
    completion();
    clock.runUntilIdle();
    EXPECT_EQ(exits, 1);
    clock.advance(5s);
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, CancelledQuitMayBeAskedAgain) {
    bool allow = false;
    hooks.askBeforeQuit = [&](QuitReason) { return allow; };
    delegate.terminate();
    EXPECT_EQ(exits, 0);
    allow = true;
    delegate.terminate();
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, TerminationSignalQuitsInOrderWithPowerOffReasonAndADeadline) {
    testing::LogCapture log;
    hooks.askBeforeQuit = [](QuitReason) { return false; };  // even a refusing slot cannot keep it alive
    delegate.didFinishLaunching();
    ASSERT_TRUE(signal);
    signal();
    EXPECT_EQ(quitReason(), QuitReason::systemPowerOff);
    clock.advance(AppDelegate::kTerminationSignalDeadline - 1ms);
    EXPECT_EQ(exits, 0);
    clock.advance(1ms);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(log.contains("Kestrelon: quitting \u2013 the computer shuts down, restarts or logs out"));
    signal();
    clock.advance(20s);
    EXPECT_EQ(exits, 1);
}

TEST_F(QuitPath, LastWindowAndReopenFollowSettingsAndSlots) {
    settings.defaults->registerDefaults({{"showMenuBarItem", true}});
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed());
    (void)settings.defaults->set("showMenuBarItem", false);
    EXPECT_TRUE(delegate.shouldTerminateAfterLastWindowClosed());
    int shown = 0;
    hooks.showMain = [&] { ++shown; };
    EXPECT_FALSE(delegate.handleReopen());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(delegate.dockMenu());
}

TEST(QuitReasonWords, EachReasonHasItsWords) {
    EXPECT_EQ(quitReasonWords(QuitReason::userQuit), "someone quit it");
    EXPECT_EQ(quitReasonWords(QuitReason::update), "for an update");
    EXPECT_EQ(quitReasonWords(QuitReason::restartBySelf), "to start again by itself");
    EXPECT_EQ(quitReasonWords(QuitReason::systemPowerOff), "the Mac shuts down, restarts or logs out");
}

}  // namespace
}  // namespace kn
