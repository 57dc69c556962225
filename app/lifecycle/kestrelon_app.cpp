#include "app/lifecycle/kestrelon_app.h"

#include <algorithm>

#include "platform/system/system_info.h"

namespace kn {
namespace {

void run(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

Route chooseRoute(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2 && arguments[1] == "--cli") return Route::commandLine;
    if (std::ranges::find(arguments, "--login-window") != arguments.end()) return Route::loginWindow;
    return Route::application;
}

int runCommandLine(const std::vector<std::string>& arguments, std::FILE* err) {
    std::string command = arguments.size() > 2 ? arguments[2] : "help";
    std::fprintf(err, "Unknown command \u201c%s\u201d.\n", command.c_str());
    return 2;
}

KestrelonApp::KestrelonApp(AppHooks& hooks, UserDefaults& defaults, Relauncher::Environment relaunch,
                           std::filesystem::path buildInfoFile, BuildInfo running)
    : hooks_(hooks),
      defaults_(defaults),
      router_(hooks, defaults),
      relauncher_(std::move(relaunch)),
      appOnDisk_(std::move(buildInfoFile), buildNumber(running.build), relauncher_, hooks),
      running_(std::move(running)) {
    router_.handlers.ssoCallback = [](const std::string& url) { return handleSSOCallback(url); };
}

KestrelonApp::~KestrelonApp() {
    // Views may keep the store a little longer; its hooks must not reach this object then.
    if (account_) {
        account_->onSignIn = {};
        account_->onNameChanged = {};
        account_->onSignOut = {};
        account_->onSignedOutByServer = {};
    }
}

std::string KestrelonApp::relayScope() const {
    auto scope = defaults_.string("relayScope");
    return scope == "me" || scope == "team" ? *scope : "off";
}

void KestrelonApp::init() {
    delegate_ = std::make_unique<AppDelegate>(hooks_, defaults_);
    delegate_->steps.recordStartedBuild = [this] {
        startRecord_.record(defaults_, {running_, defaults_.boolean("launchedAtLogin"),
                                        system::SystemInfo().processUserName(), sessionStateText(std::nullopt)});
    };
    delegate_->steps.routeOpenedURLs = [this](const std::vector<std::string>& urls) { router_.routeOpenedURLs(urls); };

    run(steps.startUpdater);
    run(steps.takeOverLoginWindowIdentity);
    run(steps.makeHostController);
    run(steps.serveControlSocket);
    run(steps.attachRelayNode);
    if (relayScope() != "off" && steps.startRelayNode) steps.startRelayNode(60);
    run(steps.configureAccountPrompt);
    run(steps.registerSessionSettings);
    run(steps.migrateServerSetting);
    run(steps.registerSessionLogDefaults);
    run(steps.registerSessionCostDefaults);
    run(steps.applyAppearance);
    run(steps.setUpNotifier);
    defaults_.registerDefaults({{"showMenuBarItem", true}, {"startHiddenAtLogin", true}});
    run(steps.makeAddressBook);
    run(steps.makeProfileStore);
    if (steps.makeAccountStore) account_ = steps.makeAccountStore();
    run(steps.setBackReferences);
    run(steps.startTaskQueueOnlineWatchAndBridge);
    if (account_) {
        account_->onSignIn = [this] { run(steps.accountSignedIn); };
        account_->onNameChanged = [this] { run(steps.accountNameChanged); };
        account_->onSignOut = [this] { run(steps.accountSignedOut); };
        account_->onSignedOutByServer = [this] { router_.openSettings("account"); };
    }
    hooks_.openAISettings = [this] { router_.openSettings("ai"); };
    run(steps.scheduleSessionLogSync);
    if (account_) AccountStore::setCurrent(account_);
    run(steps.watchLoginWindowConfigAndCrashReports);
    run(steps.reloadWhenSignedIn);
    if (steps.fetchAddressBookIfIdle)
        addressBookTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kAddressBookRefresh,
                                                     [this] { run(steps.fetchAddressBookIfIdle); });
    run(steps.makeSessionManager);
    appOnDisk_.startTimer([this] { return !steps.noLiveSession || steps.noLiveSession(); });
    inviteAccepted_ = NotificationCenter::shared().observe("KestrelonInviteAccepted", [this](const Json& info) {
        auto id = info.find("id");
        if (id == info.end() || !id->is_string() || !steps.connectAfterInvite) return;
        steps.connectAfterInvite(id->get<std::string>());
    });
    switchSides_ = NotificationCenter::shared().observe("KestrelonSwitchSides", [this](const Json& info) {
        auto id = info.find("id");
        auto token = info.find("token");
        if (id == info.end() || !id->is_string() || token == info.end() || !token->is_string()) return;
        if (!steps.connectForSwitchSides) return;
        auto flag = [&](const char* key) {
            auto v = info.find(key);
            return v != info.end() && v->is_boolean() && v->get<bool>();
        };
        steps.connectForSwitchSides({id->get<std::string>(), token->get<std::string>(), flag("fullScreen"), flag("present")});
    });
    hooks_.isSignedOut = [] { return !accountToken().has_value(); };
    run(steps.fillHookSlots);
    run(steps.attachAppWindows);
    run(steps.setAboutUpdater);
    run(steps.fillLaunchWork);
    run(steps.attachUpdateChannel);
    run(steps.watchRequiredVersion);
    run(steps.retireOldRecordings);
    run(steps.startHelpAndMeetings);
    run(steps.installSessionKeyMonitor);
    run(steps.fillSessionPanelSlots);
}

}  // namespace kn
