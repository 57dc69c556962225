#include "platform/windowlist/window_frames.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "testing/xvfb.h"

namespace kn::windowlist {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

TEST(WindowFrames, TopmostWindowAtAPoint) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto window = [&](int x, int y, int w, int h) {
        xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        return id;
    };
    // A desktop window over the left half, a program's window above it, and a later one on top of both.
    xcb_window_t desktop = window(0, 0, 160, 240), program = window(20, 20, 100, 100), top = window(60, 60, 100, 100);
    xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, desktop, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    std::uint32_t pid = 4242;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, program, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    for (auto w : {desktop, program, top}) xcb_map_window(c, w);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    struct Case {
        int x, y;
        std::optional<xcb_window_t> window;
        std::optional<int> pid;
        bool desktop;
    };
    const Case cases[] = {
        {30, 30, program, 4242, false}, {70, 70, top, std::nullopt, false}, {159, 159, top, std::nullopt, false}, {159, 160, desktop, std::nullopt, true},
        {10, 200, desktop, std::nullopt, true}, {300, 10, std::nullopt, std::nullopt, false},
        {-1, 10, std::nullopt, std::nullopt, false},
    };
    for (const auto& k : cases) {
        auto found = windowAtPoint(k.x, k.y, xvfb.display());
        ASSERT_EQ(found.has_value(), k.window.has_value()) << k.x << "," << k.y;
        if (!found) continue;
        EXPECT_EQ(found->id, *k.window) << k.x << "," << k.y;
        EXPECT_EQ(found->pid, k.pid);
        EXPECT_EQ(found->desktop, k.desktop);
    }
    EXPECT_EQ(windowFrames(xvfb.display()).at(program), (WindowFrame{20, 20, 100, 100}));
    xcb_disconnect(c);
    EXPECT_EQ(windowAtPoint(1, 1, std::string()), std::nullopt);
}

}  // namespace
}  // namespace kn::windowlist
