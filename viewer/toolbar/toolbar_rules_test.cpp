#include "viewer/toolbar/toolbar_rules.h"

#include <gtest/gtest.h>

#include "viewer/toolbar/connection_status.h"
#include "viewer/toolbar/toolbar_fakes.h"

namespace kn {
namespace {

RemoteInfo info(const std::string& platform, const std::string& version = {}) {
    RemoteInfo r;
    r.computer = "Desk";
    r.details["platform"] = JSONValue(platform);
    if (!version.empty()) r.details["app_version"] = JSONValue(version);
    return r;
}

TEST(ToolbarRules, PermissionsReadMissingFalseAndTrue) {
    const Permissions none, off{{"control", false}}, on{{"control", true}};
    EXPECT_FALSE(refused(none, "control"));
    EXPECT_FALSE(offered(none, "control"));
    EXPECT_TRUE(refused(off, "control"));
    EXPECT_FALSE(offered(off, "control"));
    EXPECT_FALSE(refused(on, "control"));
    EXPECT_TRUE(offered(on, "control"));
}

TEST(ToolbarRules, DeniedNamesKeepTheFixedOrder) {
    Permissions p{{"control", true}, {"clipboard", true}, {"files", true}, {"audio", false},
                  {"privacy", false}, {"terminal", true}, {"tunnel", true}};
    EXPECT_EQ(deniedPermissionNames(p), "sound, privacy mode");
    EXPECT_EQ(deniedPermissionNames({}), "");
    EXPECT_EQ(deniedPermissionNames({{"tunnel", false}, {"control", false}, {"other", false}}), "control, TCP tunnels");
}

TEST(ToolbarRules, PlatformAndBrowserVersionGates) {
    EXPECT_EQ(remotePlatform(std::nullopt), RemotePlatform::unknown);
    EXPECT_EQ(remotePlatform(info("windows")), RemotePlatform::windows);
    EXPECT_EQ(remotePlatform(info("linux")), RemotePlatform::mac);
    EXPECT_EQ(remotePlatform(info("beos")), RemotePlatform::unknown);
    struct Case {
        std::optional<RemoteInfo> info;
        bool supported;
    } cases[] = {
        {std::nullopt, false},
        {info("windows", "0.20.26"), true},
        {info("windows", "0.20.25"), false},
        {info("mac", "0.20.185"), true},
        {info("mac", "0.20.184"), false},
        {info("mac", "0.20.26"), false},  // numeric, not text: 26 < 185
        {info("mac"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteBrowserSupported(c.info), c.supported);
}

TEST(ToolbarRules, RestartQuestionLinesAndButtons) {
    struct Case {
        const char* name;
        std::optional<RemoteInfo> info;
        Permissions perms;
        bool accessKey;
        int extraLines;
        bool offer;
        std::string mustHave;
    } cases[] = {
        {"plain mac", info("mac"), {}, false, 0, false, "when the Mac is back"},
        {"FileVault, no login window, no autostart", info("mac"),
         {{"fileVault", true}, {"loginWindow", false}, {"autostart", false}}, false, 2, false, "FileVault is on"},
        {"windows ignores FileVault", info("windows"), {{"fileVault", true}}, false, 0, false, "the computer is back"},
        {"unattended without key", info("mac"), {{"loginWindow", false}, {"unattended", true}}, false, 1, false,
         "someone has to sign in on that Mac"},
        {"unattended with key", info("mac"), {{"loginWindow", false}, {"unattended", true}}, true, 1, true,
         "You can turn it on first"},
        {"windows offer", info("windows"), {{"loginWindow", false}, {"unattended", true}}, true, 1, true,
         "access at the sign-in screen"},
        {"no info uses Mac words", std::nullopt, {{"autostart", false}}, false, 1, false, "at login on that Mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = restartQuestion(c.info, c.perms, c.accessKey);
        std::size_t breaks = 0;
        for (std::size_t at = q.question.text.find("\n\n"); at != std::string::npos; at = q.question.text.find("\n\n", at + 2))
            ++breaks;
        EXPECT_EQ(breaks, static_cast<std::size_t>(c.extraLines));
        EXPECT_EQ(q.offer, c.offer);
        EXPECT_NE(q.question.text.find(c.mustHave), std::string::npos) << q.question.text;
        EXPECT_EQ(q.question.buttons.size(), c.offer ? 3u : 2u);
    }
}

TEST(ToolbarRules, RestartAnswersRunTheRightOperation) {
    using A = RestartAnswer;
    struct Case {
        bool offer;
        int button;
        A answer;
    } cases[] = {
        {true, 0, A::loginWindowFirst}, {true, 1, A::restart}, {true, 2, A::nothing}, {true, -1, A::nothing},
        {false, 0, A::restart},         {false, 1, A::nothing},
    };
    for (const auto& c : cases) {
        RestartQuestion q;
        q.offer = c.offer;
        EXPECT_EQ(answerRestart(q, c.button), c.answer) << c.offer << " " << c.button;
    }
}

TEST(ToolbarRules, SafeModeCountsOnlyABooleanTrue) {
    auto win = info("windows");
    EXPECT_FALSE(safeModeQuestion(win).inSafeMode);
    win.details["in_safe_mode"] = JSONValue(std::string("true"));
    EXPECT_FALSE(safeModeQuestion(win).inSafeMode);
    EXPECT_EQ(safeModeQuestion(win).question.title, "Restart in Safe Mode?");
    win.details["in_safe_mode"] = JSONValue(true);
    EXPECT_TRUE(safeModeQuestion(win).inSafeMode);
    EXPECT_EQ(safeModeQuestion(win).question.buttons.front(), "Restart");
}

TEST(ToolbarRules, StyleSoundHelpAndMacroLabels) {
    EXPECT_EQ(toolbarStyle(std::nullopt), ToolbarStyle::icons);
    EXPECT_EQ(toolbarStyle("Text"), ToolbarStyle::icons);
    EXPECT_EQ(toolbarStyle("text"), ToolbarStyle::text);
    EXPECT_EQ(toolbarStyle("both"), ToolbarStyle::both);
    EXPECT_EQ(soundHelp(true, true, {}), "Your microphone is on.");
    EXPECT_EQ(soundHelp(false, true, {}), "The customer's microphone is on: you hear them.");
    EXPECT_NE(soundHelp(false, false, {{"sound", false}}).find("macOS 13"), std::string::npos);
    EXPECT_EQ(soundHelp(false, false, {{"sound", true}}), "The remote computer's sound and your microphone");
    KeyMacro quit;
    quit.name = "Quit";
    quit.code = "KeyQ";
    quit.control = quit.meta = true;
    EXPECT_EQ(macroKeysLabel(quit), "⌃⌘Q");
    quit.code.clear();
    EXPECT_EQ(macroKeysLabel(quit), "");
}

TEST(ConnectionStatusText, ElapsedText) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3600, "60:00"}, {4505, "75:05"},
                 {-12, "0:00"}, {std::nan(""), "0:00"}, {1e300, "527040:00"}};
    for (const auto& c : cases) EXPECT_EQ(elapsedText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace kn

#include "viewer/toolbar/security_badge.h"

namespace kn {
namespace {

TEST(SecurityBadgeLook, OnlyUnverifiedIsOrange) {
    struct Row {
        PeerVerification state;
        const char* symbol;
        SecurityBadge::Tint tint;
    } rows[] = {
        {PeerVerification::verified("known computer"), "lock.fill", SecurityBadge::Tint::secondary},
        {PeerVerification::checking(), "lock", SecurityBadge::Tint::secondary},
        {PeerVerification::firstContact(), "lock.trianglebadge.exclamationmark", SecurityBadge::Tint::secondary},
        {PeerVerification::unverified("browser"), "lock.trianglebadge.exclamationmark", SecurityBadge::Tint::orange},
    };
    for (const auto& r : rows) {
        auto b = SecurityBadge::make(r.state, std::nullopt);
        EXPECT_EQ(b.symbol, r.symbol);
        EXPECT_EQ(b.tint, r.tint);
        EXPECT_EQ(b.tooltip, PeerVerification::label(r.state));
        EXPECT_FALSE(b.code);
    }
    EXPECT_EQ(SecurityBadge::make(PeerVerification::verified("x"), "123456").popoverSymbol, "checkmark.shield");
}

}  // namespace
}  // namespace kn

#include "viewer/toolbar/panel_drag.h"

namespace kn {
namespace {

TEST(PanelDragRule, StartsAfterTwoPointsAndFollowsExactly) {
    PanelDrag drag;
    using P = PanelDrag::Point;
    drag.press({100, 100});
    EXPECT_FALSE(drag.move({101, 101}, P{10, 10}));  // 1.4 points
    EXPECT_EQ(drag.move({103, 100}, P{10, 10}), (P{13, 10}));
    EXPECT_EQ(drag.move({150, 80}, P{13, 10}), (P{60, -10}));
    drag.release();
    // A second drag starts from where the panel is now.
    drag.press({0, 0});
    EXPECT_EQ(drag.move({0, 5}, P{60, -10}), (P{60, -5}));
    drag.release();
    drag.press({0, 0});
    EXPECT_FALSE(drag.move({50, 50}, std::nullopt));  // no panel
}

}  // namespace
}  // namespace kn

#include "viewer/toolbar/system_info_panel.h"

namespace kn {
namespace {

TEST(SystemInfoPanelRules, TabsSectionsAndCopyAll) {
    SystemInfoPanel panel;
    EXPECT_FALSE(panel.canCopy());
    EXPECT_FALSE(panel.showsWarnings());
    panel.sections = std::vector<RemoteInfoSection>{
        {"Overview", "Computer", {{"Name", "Desk"}, {"System", "macOS 14.5"}}},
        {"Network", "Wi-Fi", {{"Address", "192.168.1.20"}}},
        {"Overview", "Kestrelon", {{"Version", "0.20.232 (beta)"}}},
    };
    panel.warnings = {{"critical", "Disk almost full"}, {"", "Updates waiting"}};
    EXPECT_EQ(panel.tabs(), (std::vector<std::string>{"Overview", "Network"}));
    ASSERT_EQ(panel.shownSections().size(), 2u);
    EXPECT_EQ(panel.shownSections()[1]->title, "Kestrelon");
    EXPECT_TRUE(panel.showsWarnings());
    panel.partial = true;
    EXPECT_FALSE(panel.showsWarnings());  // never "No problems found" before the host finished
    panel.partial = false;
    panel.tab = "Processes";  // gone: the first tab shows, and with it the warnings
    EXPECT_EQ(panel.currentTab(), "Overview");
    EXPECT_TRUE(panel.showsWarnings());
    EXPECT_EQ(panel.copyText(),
              "Warnings\n\tDisk almost full\n\tUpdates waiting\n"
              "Overview – Computer\n\tName\tDesk\n\tSystem\tmacOS 14.5\n"
              "Network – Wi-Fi\n\tAddress\t192.168.1.20\n"
              "Overview – Kestrelon\n\tVersion\t0.20.232 (beta)");
    panel.sections = std::vector<RemoteInfoSection>{};
    panel.warnings.clear();
    EXPECT_EQ(panel.copyText(), "");
    EXPECT_EQ(SystemInfoPanel::warningSymbol("").color, "blue");
    EXPECT_EQ(SystemInfoPanel::warningSymbol("warning").symbol, "exclamationmark.triangle.fill");
}

}  // namespace
}  // namespace kn
