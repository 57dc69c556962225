#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/xvfb.h"

namespace kn::display {
namespace {

TEST(DisplayTest, TwoMonitorsOfOneScreen) {
    testing::Xvfb x(1280, 800);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", x.display().c_str(), 1);
    forgetCachedMonitors();
    ASSERT_EQ(activeDisplayIDs().size(), 1u);
    DisplayID single = mainDisplayID();
    EXPECT_NE(single, 0u);
    EXPECT_EQ(displayBounds(single), (Rect{0, 0, 1280, 800}));

    ASSERT_TRUE(x.setMonitors("640x800+0+0", "640x800+640+0"));
    forgetCachedMonitors();
    auto ids = activeDisplayIDs();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[1], 0u);
    EXPECT_EQ(mainDisplayID(), ids[0]);  // the primary one
    EXPECT_EQ(displayBounds(ids[1]), (Rect{640, 0, 640, 800}));
    EXPECT_EQ(displayBounds(0), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(displayPoint(ids[1], 0.5, 0.25), (Point{960, 200}));
    EXPECT_EQ(displayContaining(Point{700, 10}), ids[1]);
    EXPECT_FALSE(displayContaining(Point{2000, 10}));
    EXPECT_FALSE(hasNewOnlineDisplay({ids[0], ids[1]}));
    EXPECT_TRUE(hasNewOnlineDisplay({ids[0]}));
    auto names = displayNames(ids);
    EXPECT_EQ(names[ids[0]], "screen");  // the output's name: Xvfb gives no EDID
    EXPECT_EQ(names[ids[1]], "M1");      // no output: the monitor's own name
    auto rects = displayRects({ids[1], 12345});
    EXPECT_EQ(rects[0].x, 640);
    EXPECT_TRUE(rects[1].null);
    unsetenv("DISPLAY");
    forgetCachedMonitors();
    EXPECT_TRUE(activeDisplayIDs().empty());
    EXPECT_TRUE(displayBounds(0).null);
}

TEST(DisplayTest, EdidMonitorName) {
    std::vector<std::uint8_t> edid(128, 0);
    std::uint8_t descriptor[18] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', '\n', ' ', ' ', ' ', ' '};
    std::copy(std::begin(descriptor), std::end(descriptor), edid.begin() + 72);
    edid[54 + 3] = 0xFF;  // a serial-number descriptor comes first
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "DELL U27");
    EXPECT_EQ(edidMonitorName(edid.data(), 80), "");  // cut short before the name
    edid[72 + 3] = 0xFE;
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "");
}

}  // namespace
}  // namespace kn::display
