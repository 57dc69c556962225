#pragma once
// The application's lifecycle events: the launch work once the event loop runs, the opened URLs,
// the icon menu, reopening, and the quit path from the request to quit to the end of the process.
//
// Quitting: terminate() asks shouldTerminate(); "cancel" leaves the application running, "now" ends
// it at once, "later" waits for the goodbyes of the sessions, answered exactly once by their
// completion or by the quit time-out (2 s after the question, 6 s once a group call was handed over),
// whichever comes first. An answered quit runs the last work and then the slot exitProcess.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle/app_hooks.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class AppDelegate {
public:
    enum class QuitAnswer { cancel, now, later };

    static constexpr dispatch::Duration kQuitTimeout = std::chrono::seconds(2);
    static constexpr dispatch::Duration kQuitTimeoutAfterHandOver = std::chrono::seconds(6);
    // After SIGTERM the process ends by this time even when the quit path did not end it.
    static constexpr dispatch::Duration kTerminationSignalDeadline = std::chrono::seconds(10);

    // Steps of subsystems that fill them when they exist; an empty step is skipped.
    struct Steps {
        // While the application finishes launching.
        std::function<void()> detectLaunchAtLogin;
        std::function<void()> refreshLoginItemState;
        std::function<void()> recordStartedBuild;
        // The launch work after the first step (the slot launchWork).
        std::function<void()> installCloseAllGuard;
        std::function<void()> startCrashWatcher;
        std::function<void()> startMainThreadWatch;
        std::function<void()> startBranding;
        std::function<void()> watchEnrollment;
        std::function<void()> showWhatsNew;
        std::function<void()> warmUpWebRTC;
        std::function<void()> startReachabilityChecks;
        // Whether this start shows no main window.
        std::function<bool()> startHidden;
        // Opens the documents and links handed to the application.
        std::function<void(const std::vector<std::string>& urls)> routeOpenedURLs;
        // The last work before the end, after the quit log line.
        std::function<void()> stopCrashWatcher;
        std::function<void()> stopRelayNode;
        std::function<void()> closeSessionLogForQuit;
        std::function<void()> flushTileStore;
        // Ends the process (the event loop's end in the program; a recorder in tests).
        std::function<void()> exitProcess;
        // Installs the termination-signal watch; empty: SIGTERM through the platform's watch.
        std::function<void(std::function<void()>)> watchTerminationSignal;
    };

    AppDelegate(AppHooks& hooks, UserDefaults& defaults);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    Steps steps;

    bool shouldTerminateAfterLastWindowClosed() const;
    void willFinishLaunching();
    void didFinishLaunching();
    void openURLs(const std::vector<std::string>& urls);
    std::optional<std::vector<DockMenuItem>> dockMenu();
    // Brings the main window forward whatever windows are visible; answers false (nothing more to do).
    bool handleReopen();

    // The ordinary request to quit: runs the quit decision and, once it says so, the last work and the
    // end. Ignored while a put-off quit waits for its answer or after the end began.
    void terminate();
    // The quit decision alone (a put-off quit answers later through the last work and the end).
    QuitAnswer shouldTerminate();
    // A group call was handed over during this quit: the put-off quit waits up to 6 s from its question.
    void extendQuitTimeout();
    // SIGTERM (logout, shutdown, a service stop): the quit path with the power-off reason and a deadline.
    void terminationSignal();

    bool quitUnderWay() const { return quitUnderWay_; }
    bool isQuitPending() const { return pending_ != nullptr; }

private:
    struct Reply;
    void answerPendingQuit();
    void willTerminate();
    void end();

    AppHooks& hooks_;
    UserDefaults& defaults_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool quitUnderWay_ = false;
    bool ended_ = false;
    std::shared_ptr<Reply> pending_;
    dispatch::TimePoint questionAt_{};
    dispatch::WorkItem timeout_;
    dispatch::WorkItem signalDeadline_;
};

}  // namespace kn
