#include "app/ui/dock_visibility.h"

#include <gtest/gtest.h>

using namespace kn::ui;

namespace {
int handles[8];
WindowFacts win(int n, bool visible = true) {
    WindowFacts w;
    w.handle = &handles[n];
    w.visible = visible;
    return w;
}

struct Fixture {
    bool menuBarItem = true;
    std::vector<WindowFacts> windows;
    ActivationPolicy policy = ActivationPolicy::regular;
    std::vector<bool> background;
    DockVisibility dock{DockVisibility::Hooks{
        .showMenuBarItem = [this] { return menuBarItem; },
        .windows = [this] { return windows; },
        .policy = [this] { return policy; },
        .setPolicy = [this](ActivationPolicy p) { policy = p; },
        .activate = {},
        .setHostInBackground = [this](bool b) { background.push_back(b); },
    }};
};
}  // namespace

TEST(RegularWindows, OnlyOrdinaryWindowsCount) {
    WindowFacts main = win(0), panel = win(1), top = win(2), bare = win(3), hidden = win(4, false),
                mini = win(5, false), plain = win(6);
    main.identifier = "main";
    panel.isPanel = true;
    top.normalLevel = false;
    bare.titled = false;
    mini.minimized = true;
    auto found = regularWindows({main, panel, top, bare, hidden, mini, plain});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, mini.handle);
    EXPECT_EQ(found[1].handle, plain.handle);
    EXPECT_EQ(regularWindows({plain}, plain.handle).size(), 0u);
}

TEST(DockVisibility, IconFollowsTheMainWindowAndTheLastOrdinaryWindow) {
    Fixture f;
    WindowFacts session = win(1);
    f.windows = {session};
    f.dock.mainVisibilityChanged(false);  // a session window is open: the icon stays
    EXPECT_EQ(f.policy, ActivationPolicy::regular);
    EXPECT_TRUE(f.dock.watchingCloses());
    f.dock.windowWillClose(session.handle);  // ... until it closes
    EXPECT_EQ(f.policy, ActivationPolicy::accessory);

    f.dock.mainVisibilityChanged(true);
    EXPECT_EQ(f.policy, ActivationPolicy::regular);
    f.dock.windowWillClose(session.handle);  // the main window is shown: no change
    EXPECT_EQ(f.policy, ActivationPolicy::regular);

    WindowFacts panel = win(2);
    panel.isPanel = true;
    f.windows = {panel};
    f.dock.mainVisibilityChanged(false);  // only a panel left: the icon goes at once
    EXPECT_EQ(f.policy, ActivationPolicy::accessory);
    EXPECT_EQ(f.background, (std::vector<bool>{true, false, true}));
}

TEST(DockVisibility, WithoutTheMenuBarItemOnlyTheHostFollows) {
    Fixture f;
    f.menuBarItem = false;
    f.policy = ActivationPolicy::regular;
    f.dock.mainVisibilityChanged(false);
    EXPECT_EQ(f.policy, ActivationPolicy::regular);
    f.policy = ActivationPolicy::accessory;
    f.dock.mainVisibilityChanged(true);
    EXPECT_EQ(f.policy, ActivationPolicy::accessory);
    EXPECT_EQ(f.background, (std::vector<bool>{true, false}));
}
