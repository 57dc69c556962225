#include "viewer/toolbar/monitor_map.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kn {
namespace {

TEST(MonitorMap, OneMonitorFillsNinetyFivePercentOfItsLimitingSide) {
    auto monitors = readMonitors(Json::parse(R"([{"id":"a","x":0,"y":0,"w":1600,"h":900}])"));
    auto tiles = monitorMap(monitors, "a", 320, 150);
    ASSERT_EQ(tiles.size(), 1u);
    const double scale = 0.95 * std::min(320.0 / 1600, 150.0 / 900);
    EXPECT_DOUBLE_EQ(tiles[0].width, 1600 * scale - 3);
    EXPECT_DOUBLE_EQ(tiles[0].height, 900 * scale - 3);
    EXPECT_DOUBLE_EQ(tiles[0].centerX, 160);
    EXPECT_DOUBLE_EQ(tiles[0].centerY, 75);
    EXPECT_TRUE(tiles[0].highlighted);
}

TEST(MonitorMap, DefaultsMinimumAndBadSizes) {
    EXPECT_TRUE(monitorMap({}, "0", 320, 150).empty());
    // No "w"/"h": a 1 × 1 frame, enlarged to the 8-point minimum tile.
    auto defaults = readMonitors(Json::parse(R"([{"x":0,"y":0},{"id":"b","x":1,"y":0}])"));
    auto tiles = monitorMap(defaults, "b", 320, 150);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].id, "");
    EXPECT_FALSE(tiles[0].highlighted);
    EXPECT_TRUE(tiles[1].highlighted);
    EXPECT_GE(tiles[0].width, 8);

    // Monitors reported with no width or no height, or with numbers that are not numbers at all.
    for (const char* text : {R"([{"x":0,"y":0,"w":0,"h":0}])", R"([{"x":0,"y":0,"w":1920,"h":0}])",
                             R"([{"x":0,"y":0,"w":0,"h":1080},{"x":0,"y":5,"w":0,"h":3}])",
                             R"([{"x":1e300,"y":-1e300,"w":1.5,"h":"big"}])", R"([{"x":0,"w":-1920,"h":1080}])"}) {
        for (const auto& t : monitorMap(readMonitors(Json::parse(text)), "0", 320, 150)) {
            for (double v : {t.centerX, t.centerY, t.width, t.height}) EXPECT_TRUE(std::isfinite(v)) << text;
            EXPECT_GE(t.width, 8) << text;
            EXPECT_TRUE(t.highlighted);
        }
    }
}

TEST(MonitorMap, SegmentsAndRowsFollowTheShownMonitor) {
    auto monitors = readMonitors(Json::parse(
        R"([{"id":"7","name":"Built-in","primary":true,"width":2560,"height":1600},{"id":"9"},"not an object"])"));
    auto rows = monitorRows(monitors, "9");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "1  Built-in");
    EXPECT_TRUE(rows[0].main);
    EXPECT_EQ(rows[0].size, "2560×1600");
    EXPECT_EQ(rows[0].symbol, "display");
    EXPECT_EQ(rows[1].symbol, "checkmark");
    EXPECT_EQ(rows[1].title, "2  Monitor");
    EXPECT_EQ(rows[2].size, "0×0");
    auto segments = monitorSegments(monitors, "0");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_TRUE(segments.back().selected);
    EXPECT_EQ(segments.back().value, "0");
    for (const auto& s : monitorSegments(monitors, "42")) EXPECT_FALSE(s.selected);
    EXPECT_EQ(monitorSegments({}, "0").size(), 1u);
}

}  // namespace
}  // namespace kn
