#include "connect/own/network_watcher.h"

#include <gtest/gtest.h>

#include "platform/netwatch/network_path.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct Fake {
    std::function<void(std::optional<std::string>)> path;
    std::function<void()> sleep, wake, screens;
    std::optional<bool> dark = false;
    NetworkWatcher::Sources sources() {
        return {[this](auto report) { path = std::move(report); },
                [this](auto s, auto w, auto d) {
                    sleep = std::move(s);
                    wake = std::move(w);
                    screens = std::move(d);
                },
                [this] { return dark; }};
    }
};

TEST(NetworkWatcher, FirstReportAndOfflineAreSilentAndAReturnRunsTheHandlersOnce) {
    dispatch::ManualClock clock;
    Fake fake;
    NetworkWatcher w(fake.sources());
    testing::LogCapture log;
    int runs = 0;
    w.handlers["a"] = [&] { ++runs; };
    fake.path("eth0");
    EXPECT_EQ(w.lastPath(), "eth0");
    fake.path(std::nullopt);
    EXPECT_EQ(w.lastPath(), "offline");
    EXPECT_EQ(runs, 0);
    fake.path("eth0,wlan0");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.contains("Kestrelon network: offline \u2192 eth0,wlan0"));
    fake.path("eth0,wlan0");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(NetworkWatcher, WakesReportTheSecondsAsleepAndDarkWakesWaitForTheDisplays) {
    dispatch::ManualClock clock;
    Fake fake;
    NetworkWatcher w(fake.sources());
    testing::LogCapture log;
    int paths = 0, fullWakes = 0;
    std::vector<double> asleep;
    w.handlers["p"] = [&] { ++paths; };
    w.wakeHandlers["w"] = [&](double s) { asleep.push_back(s); };
    w.fullWakeHandlers["f"] = [&] { ++fullWakes; };

    fake.wake();  // no will-sleep before it
    EXPECT_EQ(asleep, std::vector<double>{0});
    EXPECT_EQ(paths, 1);
    fake.screens();  // no dark wake: nothing
    EXPECT_EQ(fullWakes, 0);

    fake.sleep();
    clock.advance(90s);
    fake.dark = true;
    fake.wake();
    EXPECT_EQ(asleep.back(), 90);
    EXPECT_TRUE(w.wokeInDark());
    EXPECT_TRUE(log.contains("Kestrelon network: woke after 90 s asleep with the displays asleep (sessions wait for them)"));
    fake.screens();
    EXPECT_FALSE(w.wokeInDark());
    EXPECT_EQ(fullWakes, 1);
    EXPECT_TRUE(log.contains("Kestrelon network: the displays woke after a dark wake"));

    // Displays that cannot be read count as awake: a headless computer never wakes in the dark.
    fake.dark = std::nullopt;
    fake.wake();
    EXPECT_FALSE(w.wokeInDark());
    EXPECT_FALSE(w.displaysAsleep());
}

TEST(NetworkWatcher, DescribesSatisfiedPathsOnly) {
    netwatch::Path path;
    EXPECT_FALSE(NetworkWatcher::describePath(path));
    path.status = netwatch::PathStatus::satisfied;
    EXPECT_EQ(NetworkWatcher::describePath(path), "");
    path.interfaces = {{"eth0", {}}, {"wlan0", {}}};
    EXPECT_EQ(NetworkWatcher::describePath(path), "eth0,wlan0");
}

}  // namespace
}  // namespace kn
