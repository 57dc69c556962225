// The password-prompt watch: what counts as a prompt, reports once per change, and who hears them.

#include "host/controller/auth_prompt_watch.h"

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "testing/xvfb.h"

#include <xcb/xcb.h>

namespace kn::testing {
namespace {

using Window = AuthPromptWatch::Window;

TEST(AuthPromptWatch, WhatCountsAsAPrompt) {
    auto agent = [](const std::string& name) { return name.rfind("polkit-", 0) == 0; };
    struct Case {
        std::vector<Window> windows;
        AuthPromptWatch::Look look;
    } cases[] = {
        {{{"polkit-agent", 7, 120, 200}}, {}},
        {{{"polkit-agent", 7, 200, 80}}, {}},
        {{{"polkit-agent", 7, 121, 81}}, {"dialog", 7}},
        {{{"editor", 3, 800, 600}, {"polkit-agent", std::nullopt, 300, 200}}, {"dialog", std::nullopt}},
        {{{"polkit-agent", 7, 100, 50}, {"polkit-agent", 8, 300, 200}}, {"dialog", 8}},
    };
    for (auto& c : cases) EXPECT_EQ(AuthPromptWatch::dialogAmong(c.windows, agent), c.look);
    // A locked screen wins over a dialog in front.
    AuthPromptWatch both({[] { return true; }, [] { return std::vector<Window>{{"polkit-agent", 7, 300, 200}}; }, agent});
    EXPECT_EQ(both.poll(), (AuthPromptWatch::Look{"lock", std::nullopt}));
    EXPECT_EQ(AuthPromptWatch::message(std::nullopt), (Json{{"t", "auth-prompt"}, {"on", false}}));
    EXPECT_EQ(AuthPromptWatch::message("lock"), (Json{{"t", "auth-prompt"}, {"on", true}, {"kind", "lock"}}));
}

TEST(AuthPromptWatch, ReportsEachChangeOnceToTheControllingViewers) {
    ControllerFixture f;
    bool locked = false;
    std::vector<Window> windows;
    f.services.authPromptSources = [&] {
        return AuthPromptWatch::Sources{[&]() -> std::optional<bool> { return locked; }, [&] { return windows; },
                                        [](const std::string& name) { return name == "polkit-agent"; }};
    };
    auto& host = f.start();
    auto viewer = std::make_shared<RecordingSession>("v", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    viewer->connected = true;
    auto watcher = std::make_shared<RecordingSession>("w", TechnicianIdentity{}, ControlledSession::Mode::screen, false);
    watcher->connected = true;
    host.setSessions({viewer, watcher});
    host.sessionsChanged();
    ASSERT_TRUE(host.authPrompts && host.authPrompts->active());
    auto prompts = [&] {
        std::vector<Json> out;
        for (auto& m : std::exchange(viewer->controls, {}))
            if (m["t"] == "auth-prompt") out.push_back(m);
        return out;
    };
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(prompts().empty());  // nothing asked, nothing said
    windows = {{"polkit-agent", 7, 300, 200}};
    f.clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(prompts(), std::vector<Json>{AuthPromptWatch::message("dialog")});
    EXPECT_EQ(host.authPrompts->dialogPID, std::optional<int>(7));
    windows = {{"polkit-agent", 9, 300, 200}};  // another process: no report, the process noted
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(host.authPrompts->dialogPID, std::optional<int>(9));
    locked = true;
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(prompts(), std::vector<Json>{AuthPromptWatch::message("lock")});
    EXPECT_TRUE(watcher->controls.empty() ||
                std::none_of(watcher->controls.begin(), watcher->controls.end(), [](auto& m) { return m["t"] == "auth-prompt"; }));
    // Stopped and started while the prompt stays: it is told again.
    host.authPrompts->setActive(false);
    host.authPrompts->setActive(true);
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(prompts(), std::vector<Json>{AuthPromptWatch::message("lock")});
    locked = false;
    windows.clear();
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(prompts(), std::vector<Json>{AuthPromptWatch::message(std::nullopt)});
    // Nobody watches the screen any more: the watch stops.
    host.setSessions({});
    host.sessionsChanged();
    EXPECT_FALSE(host.authPrompts->active());
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

// On an X display: an agent's dialog is told apart by its window class and brought to the keyboard;
// a process without a window has no field to give.
TEST(AuthPromptWatch, AgentDialogOnTheDisplay) {
    kn::testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const xcb_atom_t pidAtom = r->atom;
    std::free(r);
    auto window = [&](int w, int h, std::uint32_t pid, std::string_view cls) {
        xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 20, 20, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(cls.size()), cls.data());
        xcb_map_window(c, id);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    auto sources = AuthPromptWatch::thisComputer(xvfb.display());
    sources.screenLocked = [] { return std::optional<bool>(false); };
    AuthPromptWatch watch(sources);
    window(400, 300, 4100, std::string_view("editor\0Editor\0", 14));
    EXPECT_EQ(watch.poll(), AuthPromptWatch::Look{});
    window(60, 40, 4200, std::string_view("lxpolkit\0Lxpolkit\0", 18));  // too small for a dialog
    EXPECT_EQ(watch.poll(), AuthPromptWatch::Look{});
    window(360, 200, 4300, std::string_view("polkit-gnome-authentication-agent-1\0Polkit-gnome-authentication-agent-1\0", 73));
    EXPECT_EQ(watch.poll(), (AuthPromptWatch::Look{"dialog", 4300}));

    using O = AuthPromptWatch::FieldOutcome;
    EXPECT_EQ(AuthPromptWatch::preparePasswordField(4300, std::chrono::milliseconds(1000), xvfb.display()), O::ready);
    EXPECT_EQ(AuthPromptWatch::preparePasswordField(9999, std::chrono::milliseconds(200), xvfb.display()), O::noField);
    for (auto [name, agent] : {std::pair{"lxpolkit", true}, {"Xfce-polkit", true}, {"polkit-kde-authentication-agent-1", true},
                               {"mate-authentication-agent-1", true}, {"Gedit", false}, {"", false}})
        EXPECT_EQ(AuthPromptWatch::isAgentClass(name), agent) << name;
    xcb_disconnect(c);
}

}  // namespace
}  // namespace kn::testing
