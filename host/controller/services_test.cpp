// The capabilities message and the display list a session gets.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

std::shared_ptr<RecordingSession> session(Mode mode) {
    return std::make_shared<RecordingSession>("s1", TechnicianIdentity{}, mode, true);
}

TEST(Capabilities, KeysByMode) {
    ControllerFixture f;
    auto& host = f.start();
    auto files = session(Mode::files);
    files->permissions.terminal = false;
    files->allowControl = false;
    auto m = host.capabilities(*files);
    EXPECT_EQ(m["t"], "permissions");
    EXPECT_EQ(m["control"], false);
    EXPECT_EQ(m["terminal"], false);
    EXPECT_EQ(m["files"], true);
    EXPECT_EQ(m["clipboardAccess"], "allow");
    EXPECT_EQ(m["fileVault"], false);
    EXPECT_EQ(m["sound"], false);
    EXPECT_EQ(m["screenCodec"], true);
    EXPECT_FALSE(m.contains("deviceMic"));
    EXPECT_FALSE(m.contains("call"));
    // 11 permission keys, "t" and 22 facts ("control" replaces the permission).
    EXPECT_EQ(m.size(), 34u);

    auto screen = session(Mode::screen);
    auto s = host.capabilities(*screen);
    EXPECT_EQ(s.size(), 36u);
    EXPECT_EQ(s["deviceMic"], false);
    auto call = session(Mode::call);
    auto c = host.capabilities(*call);
    for (auto key : {"call", "camera", "share", "group", "hub", "backup"}) EXPECT_EQ(c[key], true) << key;

    host.clipboardAccessSeen = "deny";
    EXPECT_EQ(host.capabilities(*files)["clipboardAccess"], "deny");
    host.sendCapabilities(screen);
    ASSERT_EQ(screen->controls.size(), 1u);
    EXPECT_EQ(screen->controls[0]["t"], "permissions");
}

TEST(Capabilities, LoginWindowFacts) {
    {
        ControllerFixture f(/*loginWindow=*/true);
        auto& host = f.start();
        auto m = host.capabilities(*session(Mode::screen));
        EXPECT_EQ(m["loginWindow"], true);
        EXPECT_EQ(m["atLoginWindow"], true);
    }
    ControllerFixture f;
    f.services.loginWindowAgentInstalled = [] { return true; };
    f.services.startsAtLogin = [] { return true; };
    auto& host = f.start();
    auto m = host.capabilities(*session(Mode::screen));
    // Installed, but without usable unattended access the login window is not offered.
    EXPECT_EQ(m["unattended"], false);
    EXPECT_EQ(m["loginWindow"], false);
    EXPECT_EQ(m["atLoginWindow"], false);
    EXPECT_EQ(m["autostart"], true);
}

TEST(Displays, ListAndCurrent) {
    ControllerFixture f;
    std::vector<std::uint32_t> displays{5, 6};
    f.services.activeDisplays = [&] { return displays; };
    f.services.displayList = [] { return Json::array({Json{{"id", "5"}}, Json{{"id", "6"}}}); };
    auto& host = f.start();
    host.displayID = 5;
    auto s = session(Mode::screen);
    s->ownDisplay = 0;
    host.sendDisplays(s);
    ASSERT_EQ(s->controls.size(), 1u);
    auto& m = s->controls[0];
    EXPECT_EQ(m["current"], "0");
    EXPECT_EQ(m["virtual"], false);
    EXPECT_EQ(m["list"][1], (Json{{"id", "6"}, {"changed", false}}));
    displays = {5};
    host.sendDisplays(s);
    EXPECT_EQ(s->controls[1]["current"], "5");
    auto files = session(Mode::files);
    host.sendDisplays(files);
    EXPECT_TRUE(files->controls.empty());
}

}  // namespace
}  // namespace kn::testing
