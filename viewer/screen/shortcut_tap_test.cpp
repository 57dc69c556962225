// When the session window takes the keyboard for the remote computer, and the log of a refused grab.

#include "viewer/screen/shortcut_tap.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kn {
namespace {

TEST(ShortcutTap, GrabsWhileShortcutsGoRemote) {
    EXPECT_TRUE(localKeyHeld(LocalShortcutKey::right, key_flags::command | key_flags::rightCommand));
    EXPECT_FALSE(localKeyHeld(LocalShortcutKey::right, key_flags::command | key_flags::leftCommand));
    EXPECT_TRUE(localKeyHeld(LocalShortcutKey::left, key_flags::leftCommand));
    EXPECT_FALSE(localKeyHeld(LocalShortcutKey::none, key_flags::leftCommand | key_flags::rightCommand));

    using Change = ShortcutTap::Change;
    ShortcutTap tap;
    const ShortcutTapState on{true, true, true, false};
    struct Row {
        ShortcutTapState state;
        Change change;
    } rows[] = {
        {on, Change::grab},
        {{false, true, true, false}, Change::none},  // not connected
        {{true, false, true, false}, Change::none},  // the setting is off
        {{true, true, false, false}, Change::none},  // another window is in front
        {{true, true, true, true}, Change::none},    // the local key is held
    };
    for (const auto& r : rows) EXPECT_EQ(tap.wanted(r.state), r.change);
    tap.grabbed(true);
    EXPECT_EQ(tap.wanted(on), Change::none);
    EXPECT_EQ(tap.wanted({true, true, true, true}), Change::release);
    EXPECT_EQ(tap.wanted({true, true, false, false}), Change::release);
    tap.released();
    EXPECT_EQ(tap.wanted(on), Change::grab);
}

TEST(ShortcutTap, ARefusedGrabIsLoggedOnce) {
    testing::LogCapture log;
    ShortcutTap tap;
    tap.grabbed(false);
    tap.grabbed(false);
    EXPECT_FALSE(tap.holding());
    tap.grabbed(true);
    EXPECT_EQ(log.count("the keyboard grab could not be made"), 1u);
}

}  // namespace
}  // namespace kn
