#include "platform/desktop/window_state.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/xcb/connection.h"
#include "testing/xvfb.h"

namespace kn::desktop {
namespace {

std::vector<std::uint32_t> values(const xcb::Connection& x, std::uint32_t window, xcb_atom_t name, xcb_atom_t type) {
    auto bytes = x.property(window, name, type);
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A window not shown yet carries the states itself, for the window manager to read when it maps it.
TEST(WindowState, StatesAndUrgencyOnAWindowNotShownYet) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    xcb::Connection x(xvfb.display());
    ASSERT_TRUE(x.c);
    auto window = xcb_generate_id(x.c);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, window, x.root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_flush(x.c);

    ASSERT_TRUE(setSticky(window, true, xvfb.display()));
    ASSERT_TRUE(setAbove(window, true, xvfb.display()));
    ASSERT_TRUE(setUrgent(window, true, xvfb.display()));
    auto state = x.atom("_NET_WM_STATE");
    auto states = values(x, window, state, XCB_ATOM_ATOM);
    EXPECT_EQ(states, (std::vector<std::uint32_t>{x.atom("_NET_WM_STATE_STICKY"), x.atom("_NET_WM_STATE_ABOVE")}));
    EXPECT_EQ(values(x, window, x.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{0xFFFFFFFF});
    EXPECT_EQ(values(x, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS)[0] & 256u, 256u);

    ASSERT_TRUE(setSticky(window, false, xvfb.display()));
    ASSERT_TRUE(setUrgent(window, false, xvfb.display()));
    EXPECT_EQ(values(x, window, state, XCB_ATOM_ATOM), std::vector<std::uint32_t>{x.atom("_NET_WM_STATE_ABOVE")});
    EXPECT_TRUE(values(x, window, x.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL).empty());
    EXPECT_EQ(values(x, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS)[0] & 256u, 0u);
    EXPECT_FALSE(setAbove(window, true, std::string(":9999")));
}

// Without a window manager the desktop type alone keeps nothing at the bottom: the window is lowered.
TEST(WindowState, DesktopTypeAndTheBottomOfTheStack) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    xcb::Connection x(xvfb.display());
    ASSERT_TRUE(x.c);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    auto make = [&] {
        auto window = xcb_generate_id(x.c);
        xcb_create_window(x.c, XCB_COPY_FROM_PARENT, window, x.root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(x.c, window);
        return window;
    };
    auto first = make(), second = make();
    xcb_flush(x.c);
    EXPECT_FALSE(windowManagerRuns(xvfb.display()));
    ASSERT_TRUE(setDesktopType(second, xvfb.display()));
    EXPECT_EQ(values(x, second, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM),
              std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
    ASSERT_TRUE(lowerToBottom(second, xvfb.display()));
    auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr);
    ASSERT_TRUE(tree);
    auto* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> order(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    EXPECT_EQ(order, (std::vector<xcb_window_t>{second, first}));

    // A check window that names itself back counts as a running window manager; a stale one does not.
    auto check = x.atom("_NET_SUPPORTING_WM_CHECK");
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, x.root, check, XCB_ATOM_WINDOW, 32, 1, &first);
    xcb_flush(x.c);
    EXPECT_FALSE(windowManagerRuns(xvfb.display()));
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, first, check, XCB_ATOM_WINDOW, 32, 1, &first);
    xcb_flush(x.c);
    EXPECT_TRUE(windowManagerRuns(xvfb.display()));
}

}  // namespace
}  // namespace kn::desktop
