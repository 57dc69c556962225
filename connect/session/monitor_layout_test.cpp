#include "connect/session/monitor_layout.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

const Json kThree = Json::parse(R"([{"id":"0"},{"id":"1","x":0,"y":0},{"id":"3","x":3840,"y":0},
                                    {"id":"2","x":1920,"y":"top"},{"id":7},{"x":5}])");

TEST(MonitorLayout, ThreeMonitorsTwoFreeScreensNoPlacements) {
    auto plans = planMonitorWindows(kThree, {"1"}, {1, 2}, std::nullopt);
    EXPECT_EQ(plans, (std::vector<MonitorWindowPlan>{{"3", 1, false}, {"2", 2, false}}));
    // Asked again with everything shown: nothing new.
    EXPECT_TRUE(planMonitorWindows(kThree, {"1", "2", "3"}, {1, 2}, std::nullopt).empty());
    // More monitors than free screens: the rest stays where the window controller put it.
    plans = planMonitorWindows(kThree, {"1"}, {}, std::nullopt);
    EXPECT_EQ(plans, (std::vector<MonitorWindowPlan>{{"3", std::nullopt, false}, {"2", std::nullopt, false}}));
    // A monitor named twice gets one window.
    auto twice = Json::parse(R"([{"id":"1"},{"id":"2"},{"id":"2"}])");
    EXPECT_EQ(planMonitorWindows(twice, {"1"}, {1, 2}, std::nullopt).size(), 1u);
}

TEST(MonitorLayout, SpreadingOverTwoScreensSideBySide) {
    std::vector<ScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    auto spread = spreadMonitors(kThree, screens, 0);
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->monitors, 3u);
    EXPECT_EQ(spread->windowShows, "1");
    EXPECT_EQ(spread->placements, (std::vector<Placement>{{"2", 1}}));
    // The session then shows "1"; the free screens are all but the window's own.
    auto plans = planMonitorWindows(kThree, {spread->windowShows}, {1}, spread->placements);
    EXPECT_EQ(plans, (std::vector<MonitorWindowPlan>{{"3", 1, false}, {"2", 1, true}}));

    // The window on the right-hand screen shows the right-hand monitor of the pairs.
    spread = spreadMonitors(kThree, screens, 1);
    EXPECT_EQ(spread->windowShows, "2");
    EXPECT_EQ(spread->placements, (std::vector<Placement>{{"1", 0}}));

    // Screens listed right to left, and two stacked at one x (the upper one first).
    std::vector<ScreenRect> stacked = {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 1080, 1920, 1080}};
    spread = spreadMonitors(kThree, stacked, 0);
    EXPECT_EQ(spread->windowShows, "3");
    EXPECT_EQ(spread->placements, (std::vector<Placement>{{"1", 2}, {"2", 1}}));

    EXPECT_FALSE(spreadMonitors(kThree, {{0, 0, 10, 10}}, 0));
    EXPECT_FALSE(spreadMonitors(Json::parse(R"([{"id":"0"}])"), screens, 0));
}

TEST(MonitorLayout, CentredOnTheVisibleFrame) {
    EXPECT_EQ(centredOrigin({1920, 40, 1920, 1040}, 800, 600), (std::pair<double, double>{2480, 260}));
}

}  // namespace
}  // namespace kn
