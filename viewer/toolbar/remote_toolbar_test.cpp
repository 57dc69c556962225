// The toolbar's menus on a viewer on fakes: tests set the published fields directly and read what the
// fake "input" channel got and what the hooks were asked.

#include "viewer/toolbar/remote_toolbar.h"

#include <gtest/gtest.h>

#include "viewer/toolbar/toolbar_fakes.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = MenuItem::Kind;

struct Toolbar : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<fakes::ToolbarCalls> hooks = std::make_shared<fakes::ToolbarCalls>();
    std::unique_ptr<RemoteToolbar> toolbar;
    void SetUp() override {
        for (auto key : {"sessionToolbarStyle", "smartUpscaling", "fullScreenBars", "trackpadSwipes",
                         "fitRemoteResolutionAutomatically"})
            (void)defaults.remove(key);
        make();
        connected();
        toolbar = std::make_unique<RemoteToolbar>(viewer, hooks);
    }
    void setInfo(const std::string& platform, std::map<std::string, JSONValue> more = {}) {
        RemoteInfo info;
        info.computer = "Desk";
        info.account = "anna";
        info.details = std::move(more);
        info.details["platform"] = JSONValue(platform);
        viewer->session.remoteInfo = info;
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    Menu all() {
        Menu m = toolbar->actionsMenu();
        for (auto& i : toolbar->toolsMenu()) m.push_back(std::move(i));
        for (auto& i : toolbar->displayMenu()) m.push_back(std::move(i));
        for (auto& i : toolbar->keysMenu()) m.push_back(std::move(i));
        return m;
    }
};

// "hidden", "disabled" or "enabled" for the item with the title, searching every menu.
std::string stateOf(const Menu& menu, const std::string& title) {
    const MenuItem* item = findItem(menu, title);
    if (!item) return "hidden";
    return item->enabled ? "enabled" : "disabled";
}

TEST_F(Toolbar, OnePermissionTableOverAllMenus) {
    struct Row {
        const char* key;
        const char* item;
        const char* missing;
        const char* off;
        const char* on;
    } rows[] = {
        {"control", "Block Customer's Keyboard and Mouse", "enabled", "disabled", "enabled"},
        {"control", "Restart Remote Mac…", "enabled", "disabled", "enabled"},
        {"control", "Get Diagnostics from Remote Mac", "enabled", "disabled", "enabled"},
        {"control", "Remote Resolution", "enabled", "disabled", "enabled"},
        {"control", "Force Quit Apps… (⌘⌥⎋)", "enabled", "disabled", "enabled"},
        {"control", "Mission Control", "enabled", "disabled", "enabled"},
        {"control", "Type Password…", "enabled", "disabled", "enabled"},
        {"control", "Type Clipboard", "enabled", "disabled", "enabled"},
        {"control", "Cmd + Tab", "enabled", "enabled", "enabled"},
        {"control", "Alt + F4", "enabled", "enabled", "enabled"},
        {"control", "Terminal…", "enabled", "disabled", "enabled"},
        {"control", "TCP Tunnels…", "enabled", "disabled", "enabled"},
        {"control", "Manage Mac…", "enabled", "disabled", "enabled"},
        {"control", "Take Screenshot", "enabled", "enabled", "enabled"},
        {"control", "Draw on the Screen", "enabled", "enabled", "enabled"},
        {"terminal", "Terminal…", "enabled", "disabled", "enabled"},
        {"terminal", "Run Task or Script…", "enabled", "disabled", "enabled"},
        {"terminal", "Telnet…", "enabled", "enabled", "enabled"},
        {"tunnel", "TCP Tunnels…", "enabled", "disabled", "enabled"},
        {"annotate", "Draw on the Screen", "enabled", "disabled", "enabled"},
        {"restart", "Restart Remote Mac…", "enabled", "disabled", "enabled"},
        {"restart", "Get Diagnostics from Remote Mac", "enabled", "enabled", "enabled"},
        {"privacy", "Privacy Mode: Customer's Monitor Turns Black", "enabled", "disabled", "enabled"},
        {"privacy", "Block Customer's Keyboard and Mouse", "enabled", "disabled", "enabled"},
        {"spaces", "Launchpad", "disabled", "disabled", "enabled"},
        {"spaces", "Show Desktop", "enabled", "enabled", "enabled"},
        {"screenCodec", "Crisp", "disabled", "disabled", "enabled"},
        {"pieceCodec", "Crisp Nova", "hidden", "hidden", "disabled"},  // "Picture" needs "screenCodec" too
        {"audio", "Not allowed by the customer: sound", "hidden", "disabled", "hidden"},  // a note shows greyed
    };
    setInfo("mac");
    for (const auto& r : rows) {
        for (int state = 0; state < 3; ++state) {
            viewer->session.remotePermissions.clear();
            if (state > 0) viewer->session.remotePermissions[r.key] = state == 2;
            const char* want = state == 0 ? r.missing : state == 1 ? r.off : r.on;
            EXPECT_EQ(stateOf(all(), r.item), want) << r.key << " " << state << " " << r.item;
        }
    }
    viewer->session.remotePermissions = {{"pieceCodec", true}, {"screenCodec", true}};
    EXPECT_EQ(stateOf(all(), "Crisp Nova"), "enabled");
}

TEST_F(Toolbar, ActionsLabelAndPrivacy) {
    EXPECT_EQ(toolbar->actionsLabel(), (MenuLabel{"Actions", "bolt"}));
    viewer->shown.viewOnly = true;
    EXPECT_EQ(toolbar->actionsLabel(), (MenuLabel{"View Only", "hand.point.up.left"}));
    viewer->features.privacyMode = true;
    EXPECT_EQ(toolbar->actionsLabel(), (MenuLabel{"Privacy Mode", "eye.slash.fill"}));
    auto menu = toolbar->actionsMenu();
    const auto* block = findItem(menu, "Block Customer's Keyboard and Mouse");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->checked);
    EXPECT_FALSE(block->enabled);
    EXPECT_TRUE(findItem(menu, "The customer can take back control with Esc ×3."));
}

TEST_F(Toolbar, TogglesSendTheirMessages) {
    auto menu = toolbar->actionsMenu();
    findItem(menu, "View Only (Point, Don't Control)")->trigger();
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["t"], "mods");
    EXPECT_EQ(out[0]["mods"], (Json{{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}}));
    EXPECT_EQ(out[1], (Json{{"t", "viewonly"}, {"on", true}}));
    EXPECT_TRUE(viewer->shown.viewOnly);
    EXPECT_EQ(fx.notes->counted["view_only"], 1);
    findItem(toolbar->actionsMenu(), "Privacy Mode: Customer's Monitor Turns Black")->trigger();
    EXPECT_EQ(sent().back(), (Json{{"t", "privacy-mode"}, {"on", true}}));
    findItem(toolbar->actionsMenu(), "Get Diagnostics from Remote Mac")->trigger();
    EXPECT_EQ(sent().back(), (Json{{"t", "diag-request"}}));
}

TEST_F(Toolbar, AddressBookSubmenuAndDebug) {
    auto actions = toolbar->actionsMenu();
    auto save = findItem(actions, "Save to Address Book");
    ASSERT_TRUE(save);
    EXPECT_EQ(titles(save->children), (std::vector<std::string>{"Without Group"}));
    hooks->groups = {{"g1", "Clients"}, {"g2", "Clients › Berlin"}};
    actions = toolbar->actionsMenu();
    save = findItem(actions, "Save to Address Book");
    EXPECT_EQ(titles(save->children), (std::vector<std::string>{"Clients", "Clients › Berlin", "—", "Without Group"}));
    save->children[1].trigger();
    EXPECT_EQ(hooks->calls.back(), "save g2");
    hooks->inBook = true;
    EXPECT_FALSE(findItem(toolbar->actionsMenu(), "Save to Address Book"));

    EXPECT_FALSE(findItem(toolbar->actionsMenu(), "Debug"));
    hooks->operatorAccount = true;
    auto menu = toolbar->actionsMenu();
    EXPECT_EQ(stateOf(menu, "Show Tile Updates"), "disabled");
    findItem(menu, "Measure Color at a Point…")->trigger();
    EXPECT_EQ(hooks->calls.back(), "colorPicking was off");
    EXPECT_TRUE(viewer->shown.measuringColor);
}

TEST_F(Toolbar, WindowsSafeModeAndModes) {
    setInfo("windows", {{"safe_mode", JSONValue(true)}, {"in_safe_mode", JSONValue(true)}});
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Restart Normally…"), "enabled");
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Restart Remote Computer…"), "enabled");
    setInfo("windows", {{"safe_mode", JSONValue(true)}});
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Restart in Safe Mode…"), "enabled");
    setInfo("mac", {{"safe_mode", JSONValue(true)}});
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Restart in Safe Mode…"), "hidden");
    setInfo("windows", {{"safe_mode", JSONValue(std::string("yes"))}});
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Restart in Safe Mode…"), "hidden");

    viewer->shown.canLogInAtLoginWindow = true;
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Log In User…"), "enabled");
    viewer->session.mode = ViewerController::Mode::files;
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Log In User…"), "hidden");
    EXPECT_EQ(stateOf(toolbar->actionsMenu(), "Software Updates…"), "disabled");
}

TEST_F(Toolbar, RestartAsksThenRestarts) {
    setInfo("mac");
    viewer->session.remotePermissions = {{"fileVault", true}, {"autostart", false}};
    hooks->answer = 0;
    findItem(toolbar->actionsMenu(), "Restart Remote Mac…")->trigger();
    ASSERT_EQ(hooks->asked.size(), 1u);
    EXPECT_EQ(hooks->asked[0].title, "Restart the remote Mac?");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "restart"}}}));
    EXPECT_TRUE(viewer->connect.restarting && viewer->connect.hostOffline);

    // With the offer, the first button asks for the login window first and does not restart yet.
    viewer->session.accessKey = std::vector<std::uint8_t>(32, 1);
    viewer->session.remotePermissions = {{"loginWindow", false}, {"unattended", true}};
    findItem(toolbar->actionsMenu(), "Restart Remote Mac…")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "login-window-on"}}}));
    EXPECT_TRUE(viewer->features.restartAfterLoginWindow);
    EXPECT_EQ(viewer->session.notice, "Type an administrator password on the remote Mac to allow access at the login window.");
    // The host's answer: on restarts now; a later answer restarts nothing more.
    viewer->takeLoginWindowResult(true, std::nullopt);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "restart"}}}));
    EXPECT_FALSE(viewer->session.notice);
    EXPECT_EQ(viewer->session.remotePermissions["loginWindow"], true);
    viewer->takeLoginWindowResult(true, std::nullopt);
    EXPECT_TRUE(sent().empty());
    viewer->session.remotePermissions["loginWindow"] = false;
    findItem(toolbar->actionsMenu(), "Restart Remote Mac…")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "login-window-on"}}}));
    viewer->takeLoginWindowResult(false, "cancelled");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(viewer->session.notice, "Access at the login window was not turned on: cancelled");

    // Windows in Safe Mode restarts normally; otherwise into Safe Mode.
    setInfo("windows", {{"safe_mode", JSONValue(true)}});
    viewer->session.remotePermissions.clear();
    findItem(toolbar->actionsMenu(), "Restart in Safe Mode…")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "restart"}, {"safe", true}}}));
    setInfo("windows", {{"safe_mode", JSONValue(true)}, {"in_safe_mode", JSONValue(true)}});
    findItem(toolbar->actionsMenu(), "Restart Normally…")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "restart"}}}));
}

TEST_F(Toolbar, KeysMenuPerPlatform) {
    auto first = [](const Menu& m) {
        auto all = titles(m);
        all.resize(std::min<std::size_t>(all.size(), 10));
        return all;
    };
    EXPECT_EQ(first(toolbar->keysMenu()),
              (std::vector<std::string>{"Cmd + Tab", "Cmd + Space", "Force Quit Apps… (⌘⌥⎋)", "—",
                                        "Ctrl + Shift + Esc (Task Manager)", "Win + R", "Win + L (lock)", "Alt + Tab",
                                        "Alt + F4", "—"}));
    setInfo("windows");
    auto win = toolbar->keysMenu();
    const auto* mac = findItem(win, "Mac");
    ASSERT_TRUE(mac);
    EXPECT_EQ(titles(mac->children),
              (std::vector<std::string>{"For a virtual machine there", "Cmd + Tab", "Cmd + Space"}));
    EXPECT_EQ(win.front().title, "Ctrl + Shift + Esc (Task Manager)");
    setInfo("mac");
    auto macMenu = toolbar->keysMenu();
    EXPECT_TRUE(findItem(macMenu, "Mission Control and Spaces"));
    EXPECT_TRUE(findItem(macMenu, "In full screen also with a three-finger swipe"));
    ASSERT_TRUE(findItem(macMenu, "Windows"));
    EXPECT_EQ(findItem(macMenu, "Windows")->children.size(), 6u);
    (void)defaults.set("trackpadSwipes", "off");
    EXPECT_FALSE(findItem(toolbar->keysMenu(), "In full screen also with a three-finger swipe"));
    (void)defaults.set("trackpadSwipes", "always");
    EXPECT_TRUE(findItem(toolbar->keysMenu(), "Also with a three-finger swipe"));
}

TEST_F(Toolbar, EveryCombinationSendsDownUpAndReleases) {
    struct Row {
        const char* title;
        const char* code;
        bool shift, control, alt, meta;
    } rows[] = {
        {"Ctrl + Shift + Esc (Task Manager)", "Escape", true, true, false, false},
        {"Win + R", "KeyR", false, false, false, true},
        {"Win + L (lock)", "KeyL", false, false, false, true},
        {"Alt + Tab", "Tab", false, false, true, false},
        {"Alt + F4", "F4", false, false, true, false},
        {"Cmd + Tab", "Tab", false, false, false, true},
        {"Cmd + Space", "Space", false, false, false, true},
    };
    for (const auto& r : rows) {
        findItem(toolbar->keysMenu(), r.title)->trigger();
        const Json mods{{"shift", r.shift}, {"control", r.control}, {"alt", r.alt}, {"meta", r.meta}};
        const Json none{{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}};
        EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "key"}, {"code", r.code}, {"down", true}, {"mods", mods}},
                                             {{"t", "key"}, {"code", r.code}, {"down", false}, {"mods", mods}},
                                             {{"t", "mods"}, {"mods", none}}}))
            << r.title;
    }
}

TEST_F(Toolbar, MacrosAndPasswordItems) {
    KeyMacro greeting, quit;
    greeting.kind = KeyMacro::Kind::text;
    greeting.name = "Greeting";
    greeting.text = "Hello";
    quit.name = "Quit";
    quit.code = "KeyQ";
    quit.control = quit.meta = true;
    hooks->keyMacros = {greeting, quit};
    auto menu = toolbar->keysMenu();
    ASSERT_TRUE(findItem(menu, "Type: Greeting"));
    ASSERT_TRUE(findItem(menu, "Quit  ⌃⌘Q"));
    findItem(menu, "Type: Greeting")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "text"}, {"s", "Hello"}}}));
    EXPECT_EQ(fx.notes->counted["macro"], 1);

    // Without an account or a saved password: only the two typing items.
    auto typing = [&] {
        std::vector<std::string> out;
        for (const auto& t : titles(toolbar->passwordItems())) out.push_back(t);
        return out;
    };
    EXPECT_EQ(typing(), (std::vector<std::string>{"Type Password…", "Type Clipboard"}));
    hooks->savedPassword = true;
    EXPECT_EQ(typing(), (std::vector<std::string>{"Type Password…", "Type Clipboard"}));  // no account
    setInfo("mac");
    // A saved secret goes only to a host that proved itself; forgetting it stays possible.
    for (auto state : {PeerVerification::checking(), PeerVerification::firstContact(), PeerVerification::unverified("old")})
    {
        viewer->security.verification = state;
        EXPECT_EQ(typing(), (std::vector<std::string>{"Type Password…", "Type Clipboard", "Forget Saved Password of anna"}));
    }
    viewer->security.verification = PeerVerification::verified("known computer");
    EXPECT_EQ(typing(), (std::vector<std::string>{"Type Password of anna", "Type Password…", "Type Clipboard",
                                                  "Forget Saved Password of anna"}));
    toolbar->passwordItems().front().trigger();
    EXPECT_EQ(hooks->calls.back(), "typeSaved anna Desk");
    viewer->session.remoteInfo.reset();
    hooks->savedPassword = false;
    toolbar->passwordItems().front().trigger();
    EXPECT_EQ(hooks->calls.back(), "ask 123 456 789 ");
}

TEST_F(Toolbar, ForceQuitFallsBackToTheAppListOnce) {
    setInfo("mac");
    viewer->shown.remoteApps = std::vector<ViewerPublished::RemoteApp>{{1, "Old", std::nullopt}};
    findItem(toolbar->keysMenu(), "Force Quit Apps… (⌘⌥⎋)")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "force-quit-window"}}}));
    clock.advance(5s);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "apps-request"}}}));
    EXPECT_FALSE(viewer->shown.remoteApps);
    EXPECT_TRUE(toolbar->showForceQuit());
    EXPECT_EQ(hooks->calls, (std::vector<std::string>{"sheet forceQuit"}));
    clock.advance(10s);
    EXPECT_EQ(hooks->calls.size(), 1u);

    // The toolbar may go before the host's answer is due: the fallback still runs without it.
    findItem(toolbar->keysMenu(), "Force Quit Apps… (⌘⌥⎋)")->trigger();
    toolbar.reset();
    clock.advance(5s);
    EXPECT_EQ(hooks->calls.back(), "sheet forceQuit");
}

TEST_F(Toolbar, DisplayColorsFollowTheOwnCodec) {
    auto colors = [&] {
        std::vector<std::string> out;
        for (const auto& i : toolbar->displayMenu())
            if (i.group == "color") out.push_back(i.title);
        return out;
    };
    EXPECT_EQ(colors(), (std::vector<std::string>{"Full color", "1024 colors", "512 colors", "256 colors", "128 colors",
                                                  "64 colors", "32 colors", "16 colors", "8 colors", "Grayscale"}));
    viewer->picture.screenCodec = true;
    viewer->picture.colorMode = "1024";
    EXPECT_EQ(colors(), (std::vector<std::string>{"Full color", "32 colors per tile", "16 colors per tile",
                                                  "8 colors per tile", "Grayscale"}));
    for (const auto& i : toolbar->displayMenu()) {
        if (i.group == "color") {
            EXPECT_FALSE(i.checked) << i.title;
        }
    }
    EXPECT_EQ(stateOf(toolbar->displayMenu(), "Balanced"), "disabled");
    findItem(toolbar->displayMenu(), "16 colors per tile")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color"}, {"mode", "16"}}}));
    viewer->picture.screenCodec = false;
    findItem(toolbar->displayMenu(), "Lowest latency")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "quality"}, {"mode", "speed"}}}));
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Lowest latency")->checked);
    EXPECT_EQ(viewer->view.quality, "speed");
    // No colour chosen yet reads as full colour; Hide Wallpaper goes to the host.
    viewer->picture.colorMode.clear();
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Full color")->checked);
    findItem(toolbar->displayMenu(), "Hide Wallpaper")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "hide-wallpaper"}, {"on", true}}}));
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Hide Wallpaper")->checked);
}

TEST_F(Toolbar, DisplayViewResolutionAndNotes) {
    using VM = ViewerController::ViewMode;
    EXPECT_EQ(originalSizeTitle(VM::original, 1.005), "Original size");
    EXPECT_EQ(originalSizeTitle(VM::original, 1.5), "Original size (150 %)");
    EXPECT_EQ(originalSizeTitle(VM::fit, 1.5), "Original size");
    EXPECT_EQ(originalSizeTitle(VM::original, 0.875), "Original size (88 %)");

    // Turning the checked toggle off keeps it; a pick that resolves to the current scale sends nothing.
    setInfo("mac", {{"app_version", JSONValue(std::string("0.20.200"))}});
    viewer->view.resolution = 1.5;
    auto item = *findItem(toolbar->displayMenu(), "1.5×");
    EXPECT_TRUE(item.checked);
    item.trigger();        // off: kept
    item.toggled(true);    // picked again: already in use
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(viewer->view.resolutionPicked, 1.5);
    findItem(toolbar->displayMenu(), "Standard")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "retina"}, {"on", false}, {"scale", 1.0}}}));
    EXPECT_EQ(viewer->view.resolutionPicked, 1.0);
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Standard")->checked);
    viewer->session.remoteInfo.reset();

    // The view entries set the controller's mode, which tells the host.
    findItem(toolbar->displayMenu(), "Fill window (no black bars)")->trigger();
    EXPECT_EQ(viewer->view.viewMode, VM::fill);
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Fill window (no black bars)")->checked);
    (void)sent();
    findItem(toolbar->displayMenu(), "Zoom In    Ctrl+Super+=")->trigger();
    EXPECT_EQ(hooks->calls.back(), "zoom 1.250000");

    viewer->view.resolution = 2.0;
    viewer->connect.linkVideoScale = 1.0;
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Standard resolution while the connection is slow"));
    viewer->picture.screenCodec = true;
    viewer->picture.codecReduction = 3;
    auto menu = toolbar->displayMenu();
    EXPECT_TRUE(findItem(menu, "Reduced while the connection is slow"));
    EXPECT_FALSE(findItem(menu, "Reduced while the remote Mac is busy"));
    setInfo("windows");
    viewer->picture.codecReduction = 2;
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Reduced while the remote computer is busy"));

    auto remote = toolbar->remoteResolutionMenu();
    EXPECT_EQ(titles(remote), (std::vector<std::string>{"Show one monitor to change its resolution"}));
    ASSERT_TRUE(viewer->takeDisplays(Json::parse(R"([{"id":"17","x":0,"y":0,"w":1440,"h":900}])"), "17"));
    EXPECT_EQ(titles(toolbar->remoteResolutionMenu()), (std::vector<std::string>{"Not available for this computer"}));
    setInfo("mac");
    ASSERT_TRUE(viewer->takeDisplays(Json::parse(R"([{"id":"17","x":0,"y":0,"w":1440,"h":900,"modeKey":"b","modes":[
        {"id":1,"key":"a","w":1440,"h":900,"pw":2880,"ph":1800,"hidpi":true,"hz":60},
        {"id":2,"key":"b","w":1440,"h":900,"pw":1440,"ph":900,"hz":60}]}])")));
    remote = toolbar->remoteResolutionMenu();
    EXPECT_EQ(titles(remote), (std::vector<std::string>{"Fit to This Window", "Fit Automatically with Unattended Access",
                                                        "—", "1440 × 900 (Retina, 2880 × 1800 pixels)",
                                                        "1440 × 900 (low resolution)"}));
    EXPECT_TRUE(remote.back().checked);
    (void)sent();
    remote[3].trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "resolution"}, {"display", "17"}, {"mode", 1}, {"key", "a"}}}));
    viewer->view.fittingByItself = true;
    remote[0].trigger();
    EXPECT_FALSE(viewer->view.fittingByItself);
    EXPECT_EQ(fx.notes->counted["remote_resolution"], 2);
}

TEST_F(Toolbar, DisplayPictureAndSyncNotes) {
    viewer->session.remotePermissions = {{"screenCodec", true}};
    viewer->connect.picture = "editing";
    auto notes = [&] {
        std::vector<std::string> out;
        for (const auto& i : toolbar->displayMenu())
            if (i.kind == Kind::note) out.push_back(i.title);
        return out;
    };
    EXPECT_EQ(notes().size(), 1u);
    viewer->remoteSound.syncAnswered = viewer->remoteSound.syncHeard = true;
    viewer->remoteSound.syncOutputDelay = 0.079;
    EXPECT_EQ(notes(), (std::vector<std::string>{"Sound and picture in step – everything a little later"}));
    viewer->remoteSound.syncOutputDelay = 0.08;
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_NE(notes()[1].find("adds 80 ms"), std::string::npos);
    viewer->setPhase({ViewerController::Phase::Kind::reconnecting});
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(stateOf(toolbar->displayMenu(), "Speed Test…"), "disabled");
    findItem(toolbar->displayMenu(), "Video")->trigger();
    EXPECT_EQ(viewer->connect.picture, "video");
    EXPECT_TRUE(findItem(toolbar->displayMenu(), "Video")->checked);
}

TEST_F(Toolbar, TrailingItems) {
    EXPECT_FALSE(toolbar->trailingItem(ToolbarPart::session));
    auto chat = toolbar->trailingItem(ToolbarPart::chat);
    EXPECT_EQ(chat->symbol, "bubble.left");
    EXPECT_EQ(chat->unread, 0);
    hooks->unread = 3;
    chat = toolbar->trailingItem(ToolbarPart::chat);
    EXPECT_EQ(chat->symbol, "bubble.left.fill");
    EXPECT_EQ(chat->unread, 3);
    EXPECT_FALSE(toolbar->trailingItem(ToolbarPart::notes)->notesDot);
    hooks->notes = true;
    EXPECT_TRUE(toolbar->trailingItem(ToolbarPart::notes)->notesDot);
    struct Row {
        std::optional<bool> files;
        bool enabled;
    } rows[] = {{std::nullopt, true}, {false, false}, {true, true}};
    for (const auto& r : rows) {
        viewer->session.remotePermissions.erase("files");
        if (r.files) viewer->session.remotePermissions["files"] = *r.files;
        EXPECT_EQ(toolbar->trailingItem(ToolbarPart::files)->enabled, r.enabled);
    }
    toolbar->trailingItem(ToolbarPart::ai)->action();
    EXPECT_EQ(fx.notes->counted["ai_panel"], 1);
}

TEST_F(Toolbar, ToolsVersionGates) {
    viewer->shown.sharedTerminals = {{"k1", "Bo", 1}, {"k2", "Cy", 2}};
    struct Row {
        const char* platform;
        const char* version;
        const char* item;
        const char* state;
    } rows[] = {
        {"windows", "0.20.17", "Manage Computer…", "disabled"},   {"windows", "0.20.18", "Manage Computer…", "enabled"},
        {"mac", "0.20.184", "Remote Web Browser", "disabled"},    {"mac", "0.20.185", "Remote Web Browser", "enabled"},
        {"windows", "0.20.25", "Remote Web Browser", "disabled"}, {"windows", "0.20.26", "Remote Web Browser", "enabled"},
        {"mac", "0.20.231", "Join Terminal", "hidden"},           {"mac", "0.20.232", "Join Terminal", "enabled"},
        {"windows", "0.20.56", "Join Terminal", "hidden"},        {"windows", "0.20.57", "Join Terminal", "enabled"},
    };
    for (const auto& r : rows) {
        setInfo(r.platform, {{"app_version", JSONValue(std::string(r.version))}});
        EXPECT_EQ(stateOf(toolbar->toolsMenu(), r.item), r.state) << r.platform << " " << r.version << " " << r.item;
    }
    auto menu = toolbar->toolsMenu();
    EXPECT_EQ(titles(findItem(menu, "Join Terminal")->children),
              (std::vector<std::string>{"Terminal of Bo", "Terminal 2 of Cy"}));
    viewer->session.remoteInfo.reset();
    menu = toolbar->toolsMenu();
    EXPECT_EQ(stateOf(menu, "Manage Mac…"), "enabled");
    EXPECT_EQ(stateOf(menu, "Remote Web Browser"), "disabled");
    EXPECT_EQ(stateOf(menu, "Join Terminal"), "hidden");
}

TEST_F(Toolbar, RecordingAndDrawing) {
    EXPECT_EQ(toolbar->toolsLabel(), (MenuLabel{"Tools", "wrench.and.screwdriver"}));
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {});
    EXPECT_EQ(toolbar->toolsLabel().title, "VPN");
    fx.recorder->recording = true;
    hooks->teamRecords = true;
    EXPECT_EQ(toolbar->toolsLabel(), (MenuLabel{"Recording", "record.circle"}));
    auto menu = toolbar->toolsMenu();
    EXPECT_EQ(stateOf(menu, "Recording – Required by Your Team"), "disabled");
    EXPECT_EQ(stateOf(menu, "Stop Recording"), "hidden");

    auto drawing = toolbar->drawingMenu();
    EXPECT_EQ(stateOf(drawing, "Clear Drawings"), "disabled");
    EXPECT_FALSE(findItem(drawing, "Stop Drawing"));
    findItem(drawing, "Eraser")->trigger();
    EXPECT_TRUE(viewer->shown.annotating);
    EXPECT_EQ(hooks->calls.back(), "annotating was off");
    EXPECT_EQ(toolbar->drawingLabel().symbol, "eraser.fill");
    drawing = toolbar->drawingMenu();
    EXPECT_TRUE(findItem(drawing, "Eraser")->checked);
    findItem(drawing, "Stop Drawing")->trigger();
    EXPECT_FALSE(viewer->shown.annotating);
    EXPECT_EQ(hooks->calls.back(), "annotating was on");
}

TEST_F(Toolbar, SoundMenuFollowsThePermissionsAndSendsThroughTheViewer) {
    for (auto key : {"microphoneMode", "pushToTalkKey", "customerVoiceGain", "voiceQuality"}) (void)defaults.remove(key);
    auto sound = [&] { return toolbar->soundMenu(); };
    // Sound refused: only the note, and the label's speaker is struck through.
    viewer->session.remotePermissions = {{"sound", false}};
    EXPECT_EQ(titles(sound()).front(), "App Sound of the Remote Mac Needs macOS 13");
    EXPECT_FALSE(findItem(sound(), "Hear the Remote Computer's Sound"));
    EXPECT_EQ(toolbar->soundLabel().symbol, "speaker.slash");
    // No "microphone" key: no customer's section.
    viewer->session.remotePermissions = {};
    EXPECT_FALSE(findItem(sound(), "Customer's Volume"));
    EXPECT_FALSE(findItem(sound(), "Voice Quality"));
    (void)sent();
    findItem(sound(), "Hear the Remote Computer's Sound")->trigger();
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "audio");
    EXPECT_EQ(got[0]["on"], true);
    EXPECT_EQ(toolbar->soundLabel(), (MenuLabel{"Sound", "speaker.wave.2"}));
    findItem(sound(), "128 kbit/s – music")->trigger();
    got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["kbps"], 128);
    EXPECT_TRUE(findItem(sound(), "128 kbit/s – music")->checked);

    // The customer is asked first; while asking, the note says so.
    viewer->session.remotePermissions = {{"microphone", false}};
    EXPECT_TRUE(findItem(sound(), "The customer is asked first"));
    findItem(sound(), "Customer's Microphone")->trigger();
    got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "customer-mic");
    EXPECT_EQ(got[0]["on"], true);
    EXPECT_TRUE(findItem(sound(), "Asking the customer…"));
    EXPECT_FALSE(findItem(sound(), "The customer is asked first"));
    // Volumes: a stored 0 marks 100 %, 5 matches no entry.
    (void)defaults.set("customerVoiceGain", 0);
    EXPECT_TRUE(findItem(sound(), "100 %")->checked);
    (void)defaults.set("customerVoiceGain", 5.0);
    const auto volumes = sound();
    for (const auto& i : findItem(volumes, "Customer's Volume")->children) EXPECT_FALSE(i.checked) << i.title;
    findItem(sound(), "150 %")->trigger();
    EXPECT_EQ(defaults.doubleValue("customerVoiceGain"), 1.5);
    EXPECT_TRUE(findItem(sound(), "192 kbit/s – recommended")->checked);

    // Push to talk with the default key, and the label of an open microphone.
    (void)defaults.set("microphoneMode", "ptt");
    EXPECT_TRUE(findItem(sound(), "Hold Fn / Globe to talk to the customer"));
    viewer->voice.micOn = true;
    EXPECT_TRUE(findItem(sound(), "Microphone On"));
    viewer->sound.customerMicOn = true;
    EXPECT_EQ(toolbar->soundLabel(), (MenuLabel{"Mic On", "mic.fill", "red"}));
    viewer->voice.micOn = false;
    EXPECT_EQ(toolbar->soundLabel(), (MenuLabel{"Customer Mic", "mic.fill", "orange"}));
    viewer->talk.customerSpeaking = true;
    EXPECT_EQ(toolbar->soundLabel(), (MenuLabel{"Customer Mic", "mic.fill", "green"}));
    // The customer's filter as the host reports it.
    EXPECT_TRUE(findItem(sound(), "Unfiltered: paused while you talk"));
    viewer->talk.customerMicProcessing = true;
    EXPECT_TRUE(findItem(sound(), "Echo and noise suppression on"));
    viewer->sound.customerMicOn = false;
    EXPECT_FALSE(findItem(sound(), "Echo and noise suppression on"));
    findItem(sound(), "Push to Talk")->trigger();
    EXPECT_EQ(defaults.string("microphoneMode"), "toggle");
}

TEST_F(Toolbar, ConnectionMenuSwitchesTheTransport) {
    (void)defaults.set("ownLinkServerOff", true);
    findItem(toolbar->connectionMenu(), "KestrelonRTC")->trigger();
    EXPECT_FALSE(viewer->own.ownWanted);
    EXPECT_TRUE(findItem(toolbar->connectionMenu(), "WebRTC")->checked);
    (void)defaults.remove("ownLinkServerOff");
    findItem(toolbar->connectionMenu(), "KestrelonRTC")->trigger();
    EXPECT_TRUE(viewer->own.ownWanted);
    EXPECT_TRUE(findItem(toolbar->connectionMenu(), "KestrelonRTC")->checked);
    EXPECT_EQ(fx.half->ownSwitches, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace kn::test
