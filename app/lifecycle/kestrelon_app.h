#pragma once
// The program's routes and the application object.
//
// KestrelonApp::init() is the one place where the long-lived objects are made, in a fixed order. Most
// steps belong to subsystems that plug in later: each is a slot in Steps, run at its place in init()
// and skipped while empty. The steps this object does itself (its registered defaults, the slot
// openAISettings, the timers and the two observers) stand in init() at their places too.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_store.h"
#include "app/lifecycle/app_delegate.h"
#include "app/lifecycle/app_hooks.h"
#include "app/lifecycle/relaunch.h"
#include "app/lifecycle/routing.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"

namespace kn {

enum class Route { commandLine, loginWindow, application };

// The route of a process with these arguments (the program path first): "--cli" right after the
// program path, else "--login-window" anywhere, else the application.
Route chooseRoute(const std::vector<std::string>& arguments);

// The command-line mode: runs the command named after "--cli" and answers the exit code (0 success,
// 1 failure, 2 no such command). No command exists yet, so every name is unknown.
int runCommandLine(const std::vector<std::string>& arguments, std::FILE* err);

class KestrelonApp {
public:
    static constexpr dispatch::Duration kAddressBookRefresh = std::chrono::seconds(120);

    // The steps of the start-up order that other subsystems own, in their order.
    struct Steps {
        std::function<void()> startUpdater;                 // update channel and updater controller
        std::function<void()> takeOverLoginWindowIdentity;
        std::function<void()> makeHostController;
        std::function<void()> serveControlSocket;
        std::function<void()> attachRelayNode;              // the relay node's weak host
        std::function<void(int tries)> startRelayNode;      // only when "relayScope" is "me" or "team"
        std::function<void()> configureAccountPrompt;
        std::function<void()> registerSessionSettings;
        std::function<void()> migrateServerSetting;
        std::function<void()> registerSessionLogDefaults;
        std::function<void()> registerSessionCostDefaults;
        std::function<void()> applyAppearance;
        std::function<void()> setUpNotifier;
        std::function<void()> makeAddressBook;              // and the hourly-rates migration
        std::function<void()> makeProfileStore;
        // A new account store with its observers on; the application holds it, fills its hooks and sets
        // it as the current store.
        std::function<std::shared_ptr<AccountStore>()> makeAccountStore;
        std::function<void()> setBackReferences;
        std::function<void()> startTaskQueueOnlineWatchAndBridge;
        // The account store's hooks, in the parts that reach other owners: on sign-in the address book
        // (forced reload), the profiles (fetch after sign-in) and the session log (sync in 1 s); on a
        // changed name the profiles (sync); on sign-out the address book and the session log's entries.
        std::function<void()> accountSignedIn;
        std::function<void()> accountNameChanged;
        std::function<void()> accountSignedOut;
        std::function<void()> scheduleSessionLogSync;
        std::function<void()> watchLoginWindowConfigAndCrashReports;
        std::function<void()> reloadWhenSignedIn;
        std::function<void()> fetchAddressBookIfIdle;       // the 120-second timer's action
        std::function<void()> makeSessionManager;
        std::function<bool()> noLiveSession;                // the app-on-disk check's predicate; empty: true
        std::function<void(const std::string& id)> connectAfterInvite;
        struct SwitchSides {
            std::string id, token;
            bool fullScreen = false, present = false;
        };
        std::function<void(const SwitchSides&)> connectForSwitchSides;
        std::function<void()> fillHookSlots;                // askBeforeQuit ... isQuietMomentForUpdate
        std::function<void()> attachAppWindows;             // makeMainView and onMainVisibility
        std::function<void()> setAboutUpdater;
        std::function<void()> fillLaunchWork;
        std::function<void()> attachUpdateChannel;
        std::function<void()> watchRequiredVersion;
        std::function<void()> retireOldRecordings;
        std::function<void()> startHelpAndMeetings;
        std::function<void()> installSessionKeyMonitor;
        std::function<void()> fillSessionPanelSlots;
    };

    KestrelonApp(AppHooks& hooks, UserDefaults& defaults, Relauncher::Environment relaunch,
                 std::filesystem::path buildInfoFile, BuildInfo running);
    ~KestrelonApp();

    Steps steps;

    // The start-up order. Runs once, on the main thread, before the first event is handled.
    void init();

    AppDelegate& delegate() { return *delegate_; }
    Router& router() { return router_; }
    Relauncher& relauncher() { return relauncher_; }
    AppOnDisk& appOnDisk() { return appOnDisk_; }
    StartRecord& startRecord() { return startRecord_; }
    UserDefaults& defaults() { return defaults_; }
    // The account store made at start-up; none when no maker was given.
    const std::shared_ptr<AccountStore>& account() const { return account_; }
    AppHooks& hooks() { return hooks_; }

    // "off", "me" or "team" from "relayScope"; anything else counts as "off".
    std::string relayScope() const;

private:
    AppHooks& hooks_;
    UserDefaults& defaults_;
    std::unique_ptr<AppDelegate> delegate_;
    Router router_;
    Relauncher relauncher_;
    AppOnDisk appOnDisk_;
    StartRecord startRecord_;
    BuildInfo running_;
    std::shared_ptr<AccountStore> account_;
    dispatch::RepeatingTimer addressBookTimer_;
    NotificationCenter::Observation inviteAccepted_;
    NotificationCenter::Observation switchSides_;
};

}  // namespace kn
