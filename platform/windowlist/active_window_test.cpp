#include "platform/windowlist/active_window.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "testing/xvfb.h"

namespace kn::windowlist {
namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

// Plays the window manager: a window with a class, marked active on the root window.
void activate(xcb_connection_t* c, const std::string& wmClass) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all of it is in
}

TEST(ActiveWindow, ClassOfTheActiveWindowAndItsChanges) {
    EXPECT_EQ(activeWindowClass(std::string()), "");
    EXPECT_FALSE(ActiveWindowWatch([](std::string) {}, std::string()).watching());
    testing::Xvfb x(320, 240);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(activeWindowClass(x.display()), "");  // no window manager marks one
    auto* c = xcb_connect(x.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    activate(c, std::string("xterm\0XTerm\0", 12));
    EXPECT_EQ(activeWindowClass(x.display()), "XTerm");

    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> seen;
    {
        ActiveWindowWatch watch(
            [&](std::string name) {
                std::lock_guard g(lock);
                seen.push_back(std::move(name));
                cv.notify_all();
            },
            x.display());
        ASSERT_TRUE(watch.watching());
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        activate(c, std::string("nautilus\0", 9));  // an instance without a class
        std::unique_lock g(lock);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen.back(), "nautilus");
    }
    xcb_disconnect(c);
}

}  // namespace
}  // namespace kn::windowlist
