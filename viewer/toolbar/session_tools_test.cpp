// The tools' registry of sessions, what a tool window shows for its session's state, and which tools
// the remote permissions and versions allow.

#include "viewer/toolbar/session_tools.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using PhaseKind = ViewerController::Phase::Kind;
using Step = ToolWindowStep::Kind;

struct Tools : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    void ready(ViewerController& v) {
        v.setPhase({PhaseKind::connected});
        v.session.remotePermissions = {{"control", true}};
        v.session.remoteInfo = RemoteInfo{.computer = "A", .os = "macOS 14.5", .details = {{"app_version", "0.20.185"}}};
    }
};

TEST_F(Tools, TheLastToolOfAHiddenSessionEndsIt) {
    auto& tools = SessionTools::shared();
    int windowsClosed = 0;
    tools.closeSessionWindow = [&](ViewerController&) { ++windowsClosed; };
    auto& v = make();
    connected();
    tools.toolOpened(v, "vpn");
    tools.toolOpened(v, "browser-tabs");
    EXPECT_TRUE(tools.hasOpenTools(v));
    v.features.hidesWindow = true;
    tools.toolClosed(v, "vpn");
    EXPECT_NE(v.session.phase.kind, PhaseKind::ended);
    tools.toolClosed(v, "browser-tabs");
    EXPECT_FALSE(tools.hasOpenTools(v));
    EXPECT_EQ(v.session.phase.kind, PhaseKind::ended);
    EXPECT_EQ(fx.half->ended.back().second, "technician-ended");
    EXPECT_EQ(windowsClosed, 1);

    // A session whose window shows goes on.
    auto& shown = make();
    connected();
    tools.toolOpened(shown, "vpn");
    tools.toolClosed(shown, "vpn");
    EXPECT_NE(shown.session.phase.kind, PhaseKind::ended);
    tools.closeSessionWindow = nullptr;
}

TEST_F(Tools, WhatTheWindowShowsPerPhase) {
    EXPECT_EQ(toolWindowStep(nullptr, false, false, "Office").kind, Step::close);
    auto& v = make();
    struct Case {
        const char* what;
        std::function<void()> set;
        bool showsTool, isWindows;
        Step step;
        std::string text;
    } cases[] = {
        {"connecting", [] {}, false, false, Step::progress, "Connecting to Office…"},
        {"connecting with the tool shown", [] {}, true, false, Step::nothing, ""},
        {"waiting at a Mac", [&] { v.setPhase({PhaseKind::waitingForConsent}); }, false, false, Step::progress,
         "Waiting for someone at that Mac to allow it."},
        {"waiting at Windows", [] {}, false, true, Step::progress, "Waiting for someone at that computer to allow it."},
        {"connected, facts missing", [&] { v.setPhase({PhaseKind::connected}); }, false, false, Step::progress, "Connecting to Office…"},
        {"connected and ready", [&] { ready(v); }, false, false, Step::showTool, ""},
        {"ready, tool shown", [] {}, true, false, Step::nothing, ""},
        {"reconnecting", [&] { v.setPhase({PhaseKind::reconnecting}); }, false, false, Step::nothing, ""},
        {"ended", [&] { v.setPhase(ViewerController::Phase::ended("Refused.")); }, true, false, Step::problem, "Refused."},
    };
    for (const auto& c : cases) {
        c.set();
        auto step = toolWindowStep(&v, c.showsTool, c.isWindows, "Office");
        EXPECT_EQ(step.kind, c.step) << c.what;
        EXPECT_EQ(step.text, c.text) << c.what;
    }
    v.connect.needsPassword = true;
    EXPECT_TRUE(toolWindowStep(&v, false, false, "Office").revealSessionWindow);
}

TEST_F(Tools, PermissionsAndVersions) {
    auto& v = make();
    ready(v);
    const std::string refused = "That computer doesn't allow this for your session.";
    struct Case {
        std::map<std::string, bool> perms;
        std::string version;
        SessionTool tool;
        std::optional<std::string> refusal;
    } cases[] = {
        {{{"control", false}}, "0.20.185", SessionTool::browser, refused},
        {{{"control", false}}, "0.20.185", SessionTool::telnet, refused},
        {{{"control", false}}, "0.20.185", SessionTool::mail, refused},
        {{{"control", false}}, "0.20.185", SessionTool::tunnels, refused},
        {{{"control", false}}, "0.20.185", SessionTool::vpn, std::nullopt},
        {{{"control", false}}, "0.20.185", SessionTool::health, std::nullopt},
        {{{"tunnel", false}}, "0.20.185", SessionTool::tunnels, refused},
        {{{"sound", true}}, "0.20.185", SessionTool::tunnels, std::nullopt},
        {{{"control", true}}, "0.20.184", SessionTool::browser, "The browser through that Mac needs a newer Kestrelon there."},
        {{{"control", true}}, "0.20.185", SessionTool::browser, std::nullopt},
    };
    for (const auto& c : cases) {
        v.session.remotePermissions = c.perms;
        v.session.remoteInfo->details["app_version"] = c.version;
        EXPECT_EQ(toolRefusal(v, c.tool, false), c.refusal) << toolKey(c.tool) << " " << c.version;
    }
    // Windows computers take the browser from 0.20.26.
    v.session.remotePermissions = {};
    v.session.remoteInfo = RemoteInfo{.computer = "W", .os = "Windows 11", .details = {{"platform", "windows"}, {"app_version", "0.20.26"}}};
    ASSERT_TRUE(v.session.remoteInfo->isWindows());
    EXPECT_EQ(toolRefusal(v, SessionTool::browser, true), std::nullopt);
    EXPECT_EQ(toolWindowTitle("Office", SessionTool::vpn), "Office — Private Network (VPN, beta)");
}

}  // namespace
}  // namespace kn::test
