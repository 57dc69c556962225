#include "app/lifecycle/kestrelon_app.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "account/account_services.h"
#include "app/lifecycle/test_support.h"
#include "platform/keychain/keychain.h"

namespace kn {
namespace {

using Args = std::vector<std::string>;

TEST(Route, ChosenFromTheArguments) {
    struct Case {
        Args arguments;
        Route expected;
    };
    const Case cases[] = {
        {{"/k"}, Route::application},
        {{"/k", "--cli"}, Route::commandLine},
        {{"/k", "--cli", "status"}, Route::commandLine},
        {{"/k", "x", "--cli"}, Route::application},
        {{"/k", "--login-window"}, Route::loginWindow},
        {{"--login-window"}, Route::loginWindow},  // the program path counts too
        {{"/k", "a", "--login-window"}, Route::loginWindow},
        {{"/k", "--cli", "--login-window"}, Route::commandLine},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseRoute(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
}

TEST(CommandLine, EveryCommandIsUnknownForNowWithExitTwo) {
    for (const auto& [arguments, named] : std::vector<std::pair<Args, std::string>>{
             {{"/k", "--cli", "status"}, "status"}, {{"/k", "--cli"}, "help"}}) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* err = ::open_memstream(&text, &size);
        EXPECT_EQ(runCommandLine(arguments, err), 2);
        std::fclose(err);
        EXPECT_EQ(std::string(text, size), "Unknown command \u201c" + named + "\u201d.\n");
        std::free(text);
    }
}

class StartUp : public ::testing::Test {
protected:
    StartUp() {
        app.steps = recordingSteps();
    }
    KestrelonApp::Steps recordingSteps() {
        KestrelonApp::Steps s;
        auto rec = [this](const char* name) { return [this, name] { order.push_back(name); }; };
        s.startUpdater = rec("updater");
        s.takeOverLoginWindowIdentity = rec("takeOver");
        s.makeHostController = rec("host");
        s.serveControlSocket = rec("controlSocket");
        s.attachRelayNode = rec("relay");
        s.startRelayNode = [this](int tries) { order.push_back("relayStart " + std::to_string(tries)); };
        s.configureAccountPrompt = rec("accountPrompt");
        s.registerSessionSettings = rec("sessionSettings");
        s.migrateServerSetting = rec("serverSetting");
        s.registerSessionLogDefaults = rec("sessionLogDefaults");
        s.registerSessionCostDefaults = rec("costDefaults");
        s.applyAppearance = rec("appearance");
        s.setUpNotifier = rec("notifier");
        // The application's own defaults are registered between the notifier and the address book.
        s.makeAddressBook = [this] {
            order.push_back(settings.defaults->object("startHiddenAtLogin") == Json(true) ? "book+defaults" : "book");
        };
        s.makeProfileStore = rec("profiles");
        s.makeAccountStore = [this] {
            order.push_back("account");
            return std::shared_ptr<AccountStore>();
        };
        s.setBackReferences = rec("backReferences");
        s.startTaskQueueOnlineWatchAndBridge = rec("taskQueue");
        s.scheduleSessionLogSync = [this] { order.push_back(hooks.openAISettings ? "ai+sessionLog" : "sessionLog"); };
        s.watchLoginWindowConfigAndCrashReports = rec("loginWindowConfig");
        s.reloadWhenSignedIn = rec("reload");
        s.makeSessionManager = rec("sessions");
        s.fillHookSlots = rec("hookSlots");
        s.attachAppWindows = rec("appWindows");
        s.setAboutUpdater = rec("aboutUpdater");
        s.fillLaunchWork = rec("launchWork");
        s.attachUpdateChannel = rec("updateChannel");
        s.watchRequiredVersion = rec("requiredVersion");
        s.retireOldRecordings = rec("recordings");
        s.startHelpAndMeetings = rec("help");
        s.installSessionKeyMonitor = rec("keyMonitor");
        s.fillSessionPanelSlots = rec("panels");
        return s;
    }
    dispatch::ManualClock clock;
    testing::TestDefaults settings;
    testing::TempFolder folder;
    AppHooks hooks;
    KestrelonApp app{hooks, *settings.defaults, {}, folder.path / kBuildInfoFileName, {"1.0", "3"}};
    std::vector<std::string> order;
};

TEST_F(StartUp, RunsEveryStepInItsOrder) {
    app.init();
    EXPECT_EQ(order, (std::vector<std::string>{
                         "updater", "takeOver", "host", "controlSocket", "relay", "accountPrompt", "sessionSettings",
                         "serverSetting", "sessionLogDefaults", "costDefaults", "appearance", "notifier",
                         "book+defaults", "profiles", "account", "backReferences", "taskQueue", "ai+sessionLog",
                         "loginWindowConfig", "reload", "sessions", "hookSlots",
                         "appWindows", "aboutUpdater", "launchWork", "updateChannel", "requiredVersion",
                         "recordings", "help", "keyMonitor", "panels"}));
    EXPECT_TRUE(settings.defaults->boolean("showMenuBarItem"));
    EXPECT_TRUE(app.appOnDisk().timerRunning());
}

TEST_F(StartUp, EmptyStepsAreSkipped) {
    app.steps = {};
    app.init();
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(hooks.openAISettings);
}

TEST_F(StartUp, RelayNodeStartsOnlyForMeOrTeam) {
    for (auto [scope, starts] : std::vector<std::pair<Json, bool>>{
             {nullptr, false}, {"", false}, {"off", false}, {"everyone", false}, {"me", true}, {"team", true}}) {
        testing::TestDefaults local;
        if (!scope.is_null()) (void)local.defaults->set("relayScope", scope);
        KestrelonApp other{hooks, *local.defaults, {}, folder.path / "none", {"1.0", "0"}};
        other.steps = recordingSteps();
        order.clear();
        other.init();
        bool started = std::ranges::find(order, "relayStart 60") != order.end();
        EXPECT_EQ(started, starts) << scope.dump();
        EXPECT_FALSE(other.appOnDisk().timerRunning()) << "build 0 makes no app-on-disk timer";
    }
}

TEST_F(StartUp, ObserversActOnlyWithTheirTexts) {
    std::vector<std::string> invites;
    std::vector<KestrelonApp::Steps::SwitchSides> switches;
    app.steps.connectAfterInvite = [&](const std::string& id) { invites.push_back(id); };
    app.steps.connectForSwitchSides = [&](const KestrelonApp::Steps::SwitchSides& s) { switches.push_back(s); };
    app.init();
    auto& center = NotificationCenter::shared();
    center.post("KestrelonInviteAccepted", {{"id", 5}});
    center.post("KestrelonInviteAccepted", {{"id", "123456789"}});
    center.post("KestrelonSwitchSides", {{"id", "1"}});
    center.post("KestrelonSwitchSides", {{"id", "2"}, {"token", "t"}, {"fullScreen", "yes"}});
    center.post("KestrelonSwitchSides", {{"id", "3"}, {"token", "u"}, {"fullScreen", true}, {"present", true}});
    clock.runUntilIdle();
    EXPECT_EQ(invites, std::vector<std::string>{"123456789"});
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].id, "2");
    EXPECT_FALSE(switches[0].fullScreen);
    EXPECT_FALSE(switches[0].present);
    EXPECT_TRUE(switches[1].fullScreen);
    EXPECT_TRUE(switches[1].present);
}

// The account store the maker gives is held, current, and its hooks reach the owners' slots; a
// sign-out by the server opens the settings on the account tab.
TEST_F(StartUp, TheAccountStoreIsWiredIn) {
    FileKeychain keychain(folder.path / "keychain");
    accountServices().keychain = &keychain;
    resetAccountTokenCacheForTesting();
    std::vector<std::string> calls;
    app.steps.makeAccountStore = [] { return AccountStore::make(false); };
    app.steps.accountSignedIn = [&] { calls.push_back("signedIn"); };
    app.steps.accountSignedOut = [&] { calls.push_back("signedOut"); };
    app.steps.accountNameChanged = {};  // an absent owner: the hook does nothing
    hooks.openSettingsWindow = [&] { calls.push_back("settings"); };
    app.init();

    ASSERT_TRUE(app.account());
    EXPECT_EQ(AccountStore::current(), app.account());
    auto& store = *app.account();
    ASSERT_TRUE(store.onSignIn && store.onSignOut && store.onNameChanged && store.onSignedOutByServer);
    store.onSignIn();
    store.onNameChanged();
    store.onSignOut();
    store.onSignedOutByServer();
    EXPECT_EQ(calls, (std::vector<std::string>{"signedIn", "signedOut", "settings"}));
    EXPECT_EQ(settings.defaults->string("settingsTab"), "account");

    ASSERT_TRUE(hooks.isSignedOut);
    EXPECT_TRUE(hooks.isSignedOut());
    ASSERT_TRUE(storeAccountToken("tok"));
    EXPECT_FALSE(hooks.isSignedOut());
    ASSERT_TRUE(removeAccountToken());
    EXPECT_TRUE(hooks.isSignedOut());

    AccountStore::setCurrent(nullptr);
    accountServices().keychain = nullptr;
    resetAccountTokenCacheForTesting();
}

}  // namespace
}  // namespace kn
