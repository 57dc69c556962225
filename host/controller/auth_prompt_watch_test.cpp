// The password-prompt watch: what counts as a prompt, reports once per change, and who hears them.

#include "host/controller/auth_prompt_watch.h"

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"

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
