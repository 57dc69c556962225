// Touchpad swipes as Spaces actions, on recorded gesture sequences (phases, travel, fingers).

#include "viewer/screen/trackpad_swipes.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

TEST(TrackpadSwipes, SettingsAndFingers) {
    EXPECT_TRUE(swipesGoRemote("always", false));
    EXPECT_FALSE(swipesGoRemote("off", true));
    EXPECT_TRUE(swipesGoRemote("fullScreen", true));
    EXPECT_FALSE(swipesGoRemote("", false));
    EXPECT_EQ(swipeSettingLabel("always"), "Also with a three-finger swipe");
    EXPECT_EQ(swipeSettingLabel("off"), std::nullopt);
    EXPECT_EQ(swipeSettingLabel("whatever"), "In full screen also with a three-finger swipe");
    dispatch::ManualClock clock;
    magicMouseWalk() = [] { return false; };
    clock.advance(std::chrono::seconds(20));  // past an answer cached before
    EXPECT_TRUE(swipeStaysHere(4, false));
    EXPECT_TRUE(swipeStaysHere(0, false));
    EXPECT_FALSE(swipeStaysHere(3, false));
    EXPECT_TRUE(swipeStaysHere(3, true));
}

// A swipe without a finger count with a Magic Mouse attached goes remote unless the local key is held;
// the device walk runs at most every 15 s; a vertical swipe is never the mouse's.
TEST(TrackpadSwipes, MagicMouseFromTheDeviceWalk) {
    dispatch::ManualClock clock;
    int walks = 0;
    bool attached = true;
    magicMouseWalk() = [&] { return ++walks, attached; };
    clock.advance(std::chrono::seconds(40));  // every manual clock starts at one time: past the first test's answer
    EXPECT_FALSE(swipeStaysHere(0, false));
    EXPECT_TRUE(swipeStaysHere(0, true));
    EXPECT_TRUE(swipeStaysHere(4, false));
    EXPECT_TRUE(isMagicMouseSwipe(1));
    EXPECT_FALSE(isMagicMouseSwipe(2));
    EXPECT_EQ(walks, 1);
    attached = false;
    clock.advance(std::chrono::seconds(14));
    EXPECT_TRUE(magicMousePresent());
    clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(magicMousePresent());
    EXPECT_TRUE(swipeStaysHere(0, false));
    EXPECT_EQ(walks, 2);
    magicMouseWalk() = [] { return false; };
}

TEST(TrackpadSwipes, RecordedSequences) {
    struct Step {
        int phase;
        double dx, dy;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::optional<std::string> action;
    } cases[] = {
        {"left, fingers to the right", {{1, 0, 0}, {2, 40, 2}, {2, 60, 0}, {4, 0, 0}}, "left"},
        {"right, fingers to the left", {{1, 0, 0}, {2, -30, 0}, {2, -30, 5}, {4, 0, 0}}, "right"},
        {"up: Mission Control", {{1, 0, 0}, {2, 0, -50}, {4, 0, 0}}, "mission-control"},
        {"down: the app's windows", {{1, 0, 0}, {2, 3, 60}, {4, 0, 0}}, "app-windows"},
        {"a short flick", {{1, 0, 0}, {2, 30, 0}, {4, 0, 0}}, std::nullopt},  // 30 of 800 < 0.05
        {"cancelled after travel", {{1, 0, 0}, {2, -100, 0}, {8, 0, 0}}, "right"},
        {"no travel", {{1, 0, 0}, {4, 0, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SwipeTracker t;
        std::optional<std::string> got;
        for (const auto& s : c.steps) got = t.trackTravel(s.phase, s.dx, s.dy, 800, 600, 3);
        EXPECT_EQ(got, c.action) << c.what;
    }
    // The direction is the first one seen: a swipe that starts sideways stays sideways.
    SwipeTracker t;
    t.trackTravel(1, 0, 0, 800, 600, 3);
    t.trackTravel(2, 50, 0, 800, 600, 3);
    t.trackTravel(2, 0, 200, 800, 600, 3);
    EXPECT_EQ(t.motion, 1);
    // Phase values straight from the gesture's own progress.
    SwipeTracker direct;
    direct.track(1, 2, 0, 3, "gesture");
    EXPECT_EQ(direct.track(4, 0, -0.2, 3, "gesture"), "mission-control");
}

}  // namespace
}  // namespace kn
