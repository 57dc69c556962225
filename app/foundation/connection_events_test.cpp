#include "app/foundation/connection_events.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using kn::ConnectionEvents;
using kn::NetworkPath;
using kn::WifiState;
namespace d = kn::dispatch;

namespace {
NetworkPath wifiPath() {
    return {NetworkPath::Status::satisfied,
            {{"en0", NetworkPath::InterfaceType::wifi}, {"utun3", NetworkPath::InterfaceType::other}}};
}
std::vector<std::string> texts(const ConnectionEvents& log, double seconds) {
    std::vector<std::string> out;
    for (auto& [time, text] : log.recentLines(seconds)) out.push_back(text);
    return out;
}
}  // namespace

TEST(ConnectionEvents, LogsPathChangesButNotTheFirstPath) {
    d::ManualClock clock;
    ConnectionEvents log;
    log.pathUpdated(wifiPath());
    EXPECT_TRUE(texts(log, 300).empty());
    EXPECT_EQ(log.wifiLine(), "interfaces: en0 (Wi-Fi), utun3 (other)");
    log.pathUpdated(wifiPath());
    EXPECT_TRUE(texts(log, 300).empty());
    log.pathUpdated({NetworkPath::Status::unsatisfied, {}});
    EXPECT_EQ(texts(log, 300), (std::vector<std::string>{"network: no network (unsatisfied)"}));
    log.systemEvent(ConnectionEvents::SystemEvent::willSleep);
    log.systemEvent(ConnectionEvents::SystemEvent::displaysDidWake);
    EXPECT_EQ(texts(log, 300).back(), "display awake");
}

TEST(ConnectionEvents, KeepsFiveMinutesAndAtMost300Lines) {
    d::ManualClock clock;
    ConnectionEvents log;
    for (int i = 0; i < 301; ++i) log.add("line " + std::to_string(i));
    auto lines = texts(log, 300);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "line 1");

    clock.advance(3min);
    EXPECT_TRUE(texts(log, 120).empty());  // a quiet period longer than two minutes
    clock.advance(3min);
    EXPECT_EQ(texts(log, 600).size(), 300u);  // old lines leave only when the next comes
    log.add("later");
    EXPECT_EQ(texts(log, 600), (std::vector<std::string>{"later"}));
}

TEST(ConnectionEvents, WritesTimesWithMilliseconds) {
    setenv("TZ", "UTC", 1);
    tzset();
    d::ManualClock clock(d::ManualClock::defaultWallStart() + 13h + 4min + 5s + 67ms);
    ConnectionEvents log;
    log.add("x");
    EXPECT_EQ(log.recentLines(10).at(0).first, "13:04:05.067");
    unsetenv("TZ");
    tzset();
}

TEST(ConnectionEvents, WifiLineShowsSignalOrNotConnected) {
    d::ManualClock clock;
    std::optional<WifiState> wifi = WifiState{"en0", true, -58, -92, 866.7, 36};
    ConnectionEvents log([&] { return wifi; });
    log.pathUpdated({NetworkPath::Status::satisfied, {{"en0", NetworkPath::InterfaceType::wifi}}});
    EXPECT_EQ(log.wifiLine(),
              "Wi-Fi en0: signal -58 dBm, noise -92 dBm, 866 Mbit/s, channel 36 \u00b7 interfaces: en0 (Wi-Fi)");
    wifi = WifiState{"en0", true, 0, 0, 0, std::nullopt};
    EXPECT_EQ(log.wifiLine(), "Wi-Fi en0: not connected \u00b7 interfaces: en0 (Wi-Fi)");
    wifi->powerOn = false;
    EXPECT_EQ(log.wifiLine(), "interfaces: en0 (Wi-Fi)");
    ConnectionEvents none;
    EXPECT_EQ(none.wifiLine(), "interfaces: ?");
}

TEST(ConnectionEventsShared, StartsWithTheComputersPath) {
    auto& log = ConnectionEvents::shared();
    EXPECT_EQ(&log, &ConnectionEvents::shared());
    // The first path arrives from the route watcher shortly after the start.
    bool known = false;
    for (int i = 0; i < 200 && !known; ++i) {
        known = log.wifiLine().find("interfaces: ?") == std::string::npos;
        if (!known) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(known) << log.wifiLine();
}
