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

namespace kn::testing {
namespace {

struct ConnectedFixture : ControllerFixture {
    ConnectedFixture() {
        services.postNotification = [this](const std::string&, const std::string& title, const std::string& body,
                                           const std::string&) { notices.push_back(title + " / " + body); };
        services.appVersion = [] { return "3.2.1"; };
    }
    std::shared_ptr<RecordingSession> add(Mode mode, ControlledSession::Notice notice = ControlledSession::Notice::shown) {
        auto s = std::make_shared<RecordingSession>("abcdef123", TechnicianIdentity{}, mode, true);
        s->technician.name = "Ada";
        s->noticeState = notice;
        s->connected = true;
        s->resumeToken = "R1";
        host->setSessions({s});
        return s;
    }
    std::vector<std::string> notices;
};

TEST(Connected, HeldSessionShownAfterThreeSeconds) {
    ConnectedFixture f;
    f.start();
    auto s = f.add(Mode::screen, ControlledSession::Notice::held);
    f.host->sessionConnected(s);
    f.clock.advance(std::chrono::milliseconds(2900));
    EXPECT_TRUE(f.notices.empty());
    f.clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(f.notices, (std::vector<std::string>{"Ada is connected / They can see this screen."}));
    EXPECT_EQ(s->noticeState, ControlledSession::Notice::shown);
    // Noticed once only; capabilities went out at once and again after 2 s.
    f.host->noticeConnected(s);
    EXPECT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(std::count_if(s->controls.begin(), s->controls.end(), [](auto& m) { return m["t"] == "permissions"; }), 2);
}

TEST(Connected, QuietUpdateBackAfterItFinished) {
    ConnectedFixture f;
    f.start();
    // The recording session has no update run of its own: give it one through its notice.
    struct Quiet : RecordingSession {
        using RecordingSession::RecordingSession;
        NoticeNow noticeNow() const override { return {noticeState, std::string("run-7")}; }
    };
    auto q = std::make_shared<Quiet>("abcdef123", TechnicianIdentity{}, Mode::terminal, true);
    q->noticeState = ControlledSession::Notice::quietUpdate;
    q->updateFinished = true;
    q->connected = true;
    q->resumeToken = "R1";
    q->unattended = true;
    q->passwordKey = "key-1";
    q->screenWasLocked = true;
    q->logID = "LOG";
    q->remoteID = "987654321";
    f.host->setSessions({q});
    q->controls.clear();
    f.host->sessionConnected(q);
    f.clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(f.notices.empty());
    ASSERT_GE(q->controls.size(), 3u);
    EXPECT_EQ(q->controls[1]["t"], "script-out");
    EXPECT_EQ(q->controls[1]["id"], "run-7");
    // Read back by an outside decoder.
    std::string d = q->controls[1]["d"];
    FILE* p = popen(("printf %s '" + d + "' | base64 -d").c_str(), "r");
    char buffer[128] = {};
    std::size_t n = fread(buffer, 1, sizeof buffer - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buffer, n), "Kestrelon 3.2.1 is installed.\n");
    EXPECT_EQ(q->controls[2], (Json{{"t", "script-exit"}, {"id", "run-7"}, {"code", 0}}));
    // The finished update leaves no quiet pass; the resume token keeps the key and the locked mark.
    ASSERT_TRUE(f.host->quietPasses.contains("R1"));
    EXPECT_FALSE(f.host->quietPasses["R1"]);
    EXPECT_EQ(f.host->unattendedTokens["R1"], "key-1");
    EXPECT_TRUE(f.host->lockedTokens.contains("R1"));
    EXPECT_EQ(f.host->resumeLogIDs["R1"], "LOG");
    EXPECT_EQ(f.host->resumeGrants["R1"].caller, "987654321");
    f.host->sessionBecameShown(q);
    EXPECT_FALSE(f.host->quietPasses.contains("R1"));
    EXPECT_EQ(f.notices.size(), 1u);
}

TEST(Connected, QuietNoticesAndWaitingOffersStaySilent) {
    ConnectedFixture f;
    f.start();
    auto s = f.add(Mode::files);
    s->quietNotices = true;
    f.host->sessionConnected(s);
    EXPECT_TRUE(f.notices.empty());
    EXPECT_TRUE(s->connectedNoticed);
    auto call = f.add(Mode::call);
    f.host->sessionConnected(call);
    EXPECT_EQ(f.notices, (std::vector<std::string>{"Ada is connected / You hear each other. Nothing on this screen is shared."}));
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

TEST(Permissions, ClampTable) {
    ControllerFixture f;
    f.manage(Json{{"allowClipboard", false}, {"allowTerminal", "no"}, {"allowPrinting", 0}});
    SessionPermissions all;
    auto c = HostController::clampPermissions(*f.defaults, all);
    SessionPermissions expected;
    expected.clipboard = false;  // only a boolean false limits: a text or a number does not
    EXPECT_EQ(c, expected);
}

TEST(Permissions, EveryLimitOn) {
    SessionPermissions all;
    ControllerFixture g;
    g.manage(Json{{"allowRemoteControl", false}, {"allowClipboard", false}, {"allowFileTransfer", false},
                  {"allowSound", false}, {"allowTerminal", false}, {"allowTCPTunnels", false},
                  {"allowPrinting", false}, {"allowMicrophone", false}});
    auto none = HostController::clampPermissions(*g.defaults, all);
    EXPECT_EQ(none, (SessionPermissions{false, false, false, false, true, false, false, false, false, true, true}));
    EXPECT_TRUE(HostController::controlForbidden(*g.defaults, Mode::screen));
    for (auto mode : {Mode::files, Mode::terminal, Mode::call}) EXPECT_FALSE(HostController::controlForbidden(*g.defaults, mode));
}

TEST(Permissions, ExtrasFollowAndTheInjectorFollowsControl) {
    ControllerFixture f;
    std::vector<bool> injector;
    f.services.setInputEnabled = [&](bool on) { injector.push_back(on); };
    auto& host = f.start();
    auto main = session(Mode::screen);
    auto extra = std::make_shared<RecordingSession>("s2", TechnicianIdentity{}, Mode::screen, true);
    extra->extraOf = main;
    auto terminal = std::make_shared<RecordingSession>("s3", TechnicianIdentity{}, Mode::terminal, true);
    host.setSessions({main, extra, terminal});
    EXPECT_EQ(injector.back(), true);
    main->allowControl = false;
    host.applyControlPermission();
    EXPECT_FALSE(extra->allowControl);
    // A terminal session with control does not keep the injector on.
    EXPECT_EQ(injector.back(), false);
    main->permissions.files = false;
    main->connected = true;
    host.applyPermissions(main);
    EXPECT_FALSE(extra->permissions.files);
    EXPECT_EQ(main->controls.back()["files"], false);
    // An extra session whose main session is gone keeps its values.
    main.reset();
    host.setSessions({extra, terminal});
    EXPECT_FALSE(extra->allowControl);
    EXPECT_FALSE(extra->permissions.files);
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

TEST(SecurityCheck, FailureWithoutLogEntryStillNotifiesAndEnds) {
    ControllerFixture f;
    std::vector<std::string> posted;
    f.services.postNotification = [&](const std::string&, const std::string& title, const std::string& body,
                                      const std::string&) { posted.push_back(title + " / " + body); };
    auto& host = f.start();
    auto s = session(Mode::screen);
    s->technician.name = "Ada";
    host.setSessions({s});
    host.failSecurityCheck(s, PeerVerification::Failure::changedKey);
    EXPECT_TRUE(host.sessions.empty());
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "Connection closed for your safety / Ada uses a different key than before. The session was ended."}));
    auto bye = f.lastSent();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "Security check failed on the remote computer: this app uses a different key than before.");
    EXPECT_EQ(bye->code, "security-failed");
    EXPECT_EQ(bye->final, true);
}

}  // namespace
}  // namespace kn::testing
