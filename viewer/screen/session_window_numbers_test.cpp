// Which session window a point of the screen shows: the decision over window lists, and one run on a
// private X server with windows that name this process and another one.

#include "viewer/screen/session_window_numbers.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "testing/xvfb.h"

namespace kn {
namespace {

using windowlist::WindowRecord;

TEST(SessionWindowNumbers, TheFirstVisibleWindowAtThePointDecides) {
    const int own = 100, other = 200;
    addSessionWindowNumber(7);
    const WindowRecord session{7, {0, 0, 400, 300}, std::nullopt, own};
    struct Row {
        const char* what;
        std::vector<WindowRecord> above;
        std::optional<std::uint32_t> found;
    } rows[] = {
        {"the session window alone", {}, 7u},
        {"another app's window above", {{9, {10, 10, 50, 50}, std::nullopt, other}}, std::nullopt},
        {"another app's transparent window above", {{9, {10, 10, 50, 50}, 0.0, other}}, 7u},
        {"another app's window elsewhere", {{9, {300, 250, 50, 50}, 1.0, other}}, 7u},
        {"our main window above", {{8, {0, 0, 100, 100}, std::nullopt, own}}, std::nullopt},
        {"a window naming no process above", {{9, {0, 0, 100, 100}, std::nullopt, std::nullopt}}, std::nullopt},
    };
    for (auto& r : rows) {
        auto list = r.above;
        list.push_back(session);
        EXPECT_EQ(sessionWindowAt(list, own, 20, 20), r.found) << r.what;
    }
    EXPECT_EQ(sessionWindowAt({}, own, 20, 20), std::nullopt);            // the empty desktop
    EXPECT_EQ(sessionWindowAt({session}, own, 400, 20), std::nullopt);    // right of it
    removeSessionWindowNumber(7);
    EXPECT_EQ(sessionWindowAt({session}, own, 20, 20), std::nullopt);  // closed
}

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
    // A mapped top-level window naming the process; made later lies above.
    xcb_window_t window(int x, int y, int w, int h, std::uint32_t pid, std::optional<std::uint32_t> opacity = std::nullopt) {
        xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (opacity)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &*opacity);
        xcb_map_window(c, id);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return id;
    }
};

TEST(SessionWindowNumbers, OnAPrivateXServer) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    Screen s(xvfb.display());
    const auto own = static_cast<std::uint32_t>(::getpid()), other = own + 1;
    auto session = s.window(0, 0, 400, 300, own);
    addSessionWindowNumber(session);
    s.window(300, 0, 100, 100, other);            // another app, opaque
    s.window(0, 200, 100, 100, other, 0u);        // another app, fully transparent
    s.window(200, 200, 100, 100, own);            // our main window
    struct Row {
        int x, y;
        std::optional<std::uint32_t> found;
    } rows[] = {{50, 50, session}, {350, 50, std::nullopt}, {50, 250, session}, {250, 250, std::nullopt}, {500, 400, std::nullopt}};
    for (const auto& r : rows) EXPECT_EQ(windowNumberAtPoint(r.x, r.y, xvfb.display()), r.found) << r.x << "," << r.y;
    removeSessionWindowNumber(session);
    EXPECT_EQ(windowNumberAtPoint(50, 50, xvfb.display()), std::nullopt);
    EXPECT_EQ(windowNumberAtPoint(50, 50, std::string()), std::nullopt);  // no display
}

}  // namespace
}  // namespace kn
