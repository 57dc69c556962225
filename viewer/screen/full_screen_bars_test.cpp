// The full-screen bars and the way-out panel's timeline: 0.6 s at the top shows it, 1.2 s after leaving
// by more than 140 points hides it; shortcut and pointer modes.

#include "viewer/screen/full_screen_bars.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(FullScreenBars, ThePanelsTimeline) {
    FullScreenBars bars;
    EXPECT_TRUE(bars.barsVisible());  // not in full screen
    bars.enter(false);
    EXPECT_FALSE(bars.barsVisible());
    auto s = bars.pointerMoved(1, 10.0);
    ASSERT_TRUE(s.dwellAt);
    EXPECT_DOUBLE_EQ(*s.dwellAt, 10.6);
    EXPECT_TRUE(bars.barsVisible());  // pointer mode: the bars come with the pointer at the top
    EXPECT_FALSE(bars.pointerMoved(0, 10.3).dwellAt);  // one check at a time
    EXPECT_TRUE(bars.dwellCheck(10.0, 0));
    EXPECT_TRUE(bars.handleShown());
    EXPECT_FALSE(bars.pointerMoved(100, 11).hideAt);  // within reach of the panel
    EXPECT_TRUE(bars.barsVisible());
    s = bars.pointerMoved(300, 12);
    ASSERT_TRUE(s.hideAt);
    EXPECT_DOUBLE_EQ(*s.hideAt, 13.2);
    EXPECT_FALSE(bars.barsVisible());
    EXPECT_FALSE(bars.pointerMoved(400, 12.5).hideAt);  // one hide check pending
    EXPECT_TRUE(bars.hideCheck(400));
    EXPECT_FALSE(bars.handleShown());

    // Left the top before the dwell: no panel; back at the top later: a new dwell.
    s = bars.pointerMoved(0, 20);
    bars.pointerMoved(50, 20.3);
    EXPECT_FALSE(bars.dwellCheck(*s.dwellAt - FullScreenBars::kDwell, 50));
    s = bars.pointerMoved(0, 21);
    EXPECT_FALSE(bars.dwellCheck(20, 0));  // a stale check
    EXPECT_TRUE(bars.dwellCheck(21, 0));
    // Back at the top before the hide check: the panel stays.
    s = bars.pointerMoved(500, 22);
    bars.pointerMoved(0, 22.5);
    EXPECT_FALSE(bars.hideCheck(0));
    EXPECT_TRUE(bars.handleShown());
}

TEST(FullScreenBars, ShortcutMode) {
    FullScreenBars bars;
    bars.enter(true);
    EXPECT_EQ(bars.toggleTitle(), std::optional<const char*>("Show Menu Bar"));
    bars.pointerMoved(0, 1);
    EXPECT_FALSE(bars.barsVisible());
    bars.toggleBars();
    EXPECT_TRUE(bars.barsVisible());
    EXPECT_STREQ(*bars.toggleTitle(), "Hide Menu Bar");
    EXPECT_FALSE(bars.dwellCheck(1, 0));  // the bars show: no panel over them
    EXPECT_TRUE(bars.settingChanged(false));
    EXPECT_FALSE(bars.barsShown());
    EXPECT_FALSE(bars.toggleTitle());
    EXPECT_FALSE(bars.settingChanged(false));
    bars.leave();
    EXPECT_FALSE(bars.settingChanged(true));
    EXPECT_TRUE(bars.barsVisible());
}

}  // namespace
}  // namespace kn
