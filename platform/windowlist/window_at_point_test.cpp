#include "platform/windowlist/window_at_point.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/xvfb.h"

namespace kn::windowlist {
namespace {

struct Screen {
    xcb_connection_t* c;
    xcb_screen_t* screen;

    explicit Screen(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~Screen() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    // A mapped top-level window; created later lies above earlier ones.
    xcb_window_t window(int x, int y, int w, int h, std::optional<std::uint32_t> pid, const char* type = nullptr,
                        std::optional<std::uint32_t> opacity = std::nullopt) {
        xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        if (pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
        if (type) {
            xcb_atom_t t = atom(type);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
        }
        if (opacity)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &*opacity);
        xcb_map_window(c, id);
        sync();
        return id;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

// No window manager runs: the root's children are the windows, stacked in the order they were made.
TEST(WindowAtPoint, TopmostWindowThatCountsForADrop) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Screen s(xvfb.display());
    ASSERT_FALSE(xcb_connection_has_error(s.c));
    const int own = static_cast<int>(getpid());
    EXPECT_EQ(windowAtPoint(10, 10, own, xvfb.display()), std::nullopt);  // the bare root

    auto desk = s.window(0, 0, 640, 480, 900, "_NET_WM_WINDOW_TYPE_DESKTOP");
    auto editor = s.window(100, 100, 200, 100, 901);
    s.window(100, 100, 50, 50, static_cast<std::uint32_t>(own));          // our own banner: passed over
    s.window(260, 100, 40, 40, 902, nullptr, 0u);                         // fully transparent: passed over
    s.window(280, 150, 40, 40, 903, "_NET_WM_WINDOW_TYPE_POPUP_MENU");    // a menu: passed over

    struct Row {
        int x, y;
        xcb_window_t window;
        bool desktop;
    } rows[] = {{10, 10, desk, true},      {120, 120, editor, false}, {270, 110, editor, false},
                {290, 160, editor, false}, {299, 199, editor, false}, {300, 200, desk, true}};
    for (const auto& r : rows) {
        auto found = windowAtPoint(r.x, r.y, own, xvfb.display());
        ASSERT_TRUE(found) << r.x << "," << r.y;
        EXPECT_EQ(found->window, r.window) << r.x << "," << r.y;
        EXPECT_EQ(found->desktop, r.desktop) << r.x << "," << r.y;
    }
    EXPECT_EQ(windowAtPoint(120, 120, own, xvfb.display())->pid, 901);
    EXPECT_EQ(windowAtPoint(1, 1, own, std::string()), std::nullopt);  // no display
}

TEST(WindowAtPoint, WindowsFrontToBackAndActivation) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Screen s(xvfb.display());
    s.window(0, 0, 640, 480, 900, "_NET_WM_WINDOW_TYPE_DESKTOP");  // left out
    auto editor = s.window(10, 10, 200, 100, 901);
    auto agent = s.window(50, 50, 300, 150, 902);
    const char cls[] = "polkit-gnome-authentication-agent-1\0Polkit-gnome-authentication-agent-1";
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, agent, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
    const char only[] = "xterm";
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, editor, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof only, only);
    s.sync();
    auto list = windowsFrontToBack(xvfb.display());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].window, agent);
    EXPECT_EQ(list[0].windowClass, "Polkit-gnome-authentication-agent-1");
    EXPECT_EQ(list[0].pid, 902);
    EXPECT_EQ(list[0].width, 300);
    EXPECT_EQ(list[1].windowClass, "xterm");  // only an instance string

    // No window manager runs: the focus is set on the window itself.
    EXPECT_TRUE(activateWindow(agent, xvfb.display()));
    EXPECT_EQ(focusedWindowFrame(xvfb.display()), (WindowFrame{50, 50, 300, 150}));
    EXPECT_FALSE(activateWindow(agent, std::string()));
}

// Titles: the UTF-8 _NET_WM_NAME, else the older WM_NAME, else none.
TEST(WindowAtPoint, ListedWindowsCarryTheirTitles) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Screen s(xvfb.display());
    auto plain = s.window(0, 0, 100, 100, 901);
    auto old = s.window(10, 10, 100, 100, 902);
    auto named = s.window(20, 20, 100, 100, 903);
    const std::string utf8 = "Notes \u2014 caf\u00e9", latin = "xterm";
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, named, s.atom("_NET_WM_NAME"), s.atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(utf8.size()), utf8.data());
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, old, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(latin.size()), latin.data());
    s.sync();
    auto list = windowsFrontToBack(xvfb.display());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].window, named);
    EXPECT_EQ(list[0].title, utf8);
    EXPECT_EQ(list[1].window, old);
    EXPECT_EQ(list[1].title, latin);
    EXPECT_EQ(list[2].window, plain);
    EXPECT_EQ(list[2].title, "");
}

TEST(WindowAtPoint, FocusedWindowFrame) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Screen s(xvfb.display());
    auto w = s.window(30, 40, 300, 20, 901);
    xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
    s.sync();
    EXPECT_EQ(focusedWindowFrame(xvfb.display()), (WindowFrame{30, 40, 300, 20}));
    xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    s.sync();
    EXPECT_EQ(focusedWindowFrame(xvfb.display()), std::nullopt);
}

}  // namespace
}  // namespace kn::windowlist
