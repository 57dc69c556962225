#include "app/lifecycle/app_delegate.h"

#include <mutex>

#include "platform/process/process.h"
#include "platform/log/log.h"
#include "platform/notify/notification_center.h"
#include "platform/text/localized.h"

namespace kn {

// The once-only answer of a put-off quit: the completion may come on any thread at the moment the
// time-out fires on the main thread; the first of them wins and the answer is delivered on the main
// run loop.
struct AppDelegate::Reply {
    std::mutex mutex;
    bool answered = false;
    std::function<void()> deliver;  // runs on the main run loop

    void answer() {
        {
            std::lock_guard guard(mutex);
            if (answered) return;
            answered = true;
        }
        dispatch::onMainRunLoop([d = deliver] { d(); });
    }
};

AppDelegate::AppDelegate(AppHooks& hooks, UserDefaults& defaults) : hooks_(hooks), defaults_(defaults) {}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    timeout_.cancel();
    signalDeadline_.cancel();
}

bool AppDelegate::shouldTerminateAfterLastWindowClosed() const { return !defaults_.boolean("showMenuBarItem"); }

void AppDelegate::willFinishLaunching() {
    if (steps.detectLaunchAtLogin) steps.detectLaunchAtLogin();
    if (steps.refreshLoginItemState) steps.refreshLoginItemState();
    if (steps.recordStartedBuild) steps.recordStartedBuild();
}

void AppDelegate::didFinishLaunching() {
    if (hooks_.launchWork) hooks_.launchWork();
    for (auto* step : {&steps.installCloseAllGuard, &steps.startCrashWatcher, &steps.startMainThreadWatch,
                       &steps.startBranding, &steps.watchEnrollment, &steps.showWhatsNew, &steps.warmUpWebRTC,
                       &steps.startReachabilityChecks})
        if (*step) (*step)();
    if (steps.startHidden && steps.startHidden() && hooks_.setActivationPolicy)
        hooks_.setActivationPolicy(defaults_.string("relaunchHidden") == "regular");
    // The end of a login session or a shutdown reaches this program as SIGTERM: it takes the quit
    // path, so the sessions say goodbye and the last work runs.
    auto watch = [this, alive = alive_] {
        if (*alive) terminationSignal();
    };
    if (steps.watchTerminationSignal) steps.watchTerminationSignal(watch);
    else process::onTerminationSignal(watch);
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (steps.routeOpenedURLs) steps.routeOpenedURLs(urls);
}

std::optional<std::vector<DockMenuItem>> AppDelegate::dockMenu() {
    if (!hooks_.makeDockMenu) return std::nullopt;
    return hooks_.makeDockMenu();
}

bool AppDelegate::handleReopen() {
    if (hooks_.showMain) hooks_.showMain();
    return false;
}

void AppDelegate::terminate() {
    if (pending_ || ended_) return;
    if (shouldTerminate() == QuitAnswer::now) end();
}

AppDelegate::QuitAnswer AppDelegate::shouldTerminate() {
    const QuitReason reason = quitReason();
    if (hooks_.askBeforeQuit && !hooks_.askBeforeQuit(reason)) return QuitAnswer::cancel;
    quitUnderWay_ = true;
    NotificationCenter::shared().post("KestrelonQuitUnderWay");
    if (!hooks_.waitBeforeQuit) return QuitAnswer::now;
    auto reply = std::make_shared<Reply>();
    reply->deliver = [this, alive = alive_, weak = std::weak_ptr<Reply>(reply)] {
        if (*alive && pending_ && pending_ == weak.lock()) answerPendingQuit();
    };
    // The slot may call the completion at once, even before it answers: the reply is pending first.
    pending_ = reply;
    questionAt_ = dispatch::now();
    bool wait = hooks_.waitBeforeQuit(reason, [reply] { reply->answer(); });
    if (!wait) {
        {
            std::lock_guard guard(reply->mutex);
            reply->answered = true;
        }
        pending_ = nullptr;
        return QuitAnswer::now;
    }
    timeout_ = dispatch::mainQueue().asyncAfter(kQuitTimeout, [reply] { reply->answer(); });
    return QuitAnswer::later;
}

void AppDelegate::extendQuitTimeout() {
    if (!pending_) return;
    timeout_.cancel();
    auto due = questionAt_ + kQuitTimeoutAfterHandOver;
    auto left = due > dispatch::now() ? due - dispatch::now() : dispatch::Duration::zero();
    timeout_ = dispatch::mainQueue().asyncAfter(left, [reply = pending_] { reply->answer(); });
}

void AppDelegate::answerPendingQuit() {
    pending_ = nullptr;
    timeout_.cancel();
    end();
}

void AppDelegate::terminationSignal() {
    if (ended_) return;
    setQuitReason(QuitReason::systemPowerOff);
    if (!signalDeadline_) {
        signalDeadline_ = dispatch::mainQueue().asyncAfter(kTerminationSignalDeadline, [this, alive = alive_] {
            if (*alive && !ended_) end();
        });
    }
    terminate();
}

void AppDelegate::willTerminate() {
    log::line(std::string("Kestrelon: quitting \u2013 ") + text::localized(quitReasonWords(quitReason())));
    for (auto* step : {&steps.stopCrashWatcher, &steps.stopRelayNode, &steps.closeSessionLogForQuit,
                       &steps.flushTileStore})
        if (*step) (*step)();
}

void AppDelegate::end() {
    if (ended_) return;
    ended_ = true;
    timeout_.cancel();
    signalDeadline_.cancel();
    willTerminate();
    if (steps.exitProcess) steps.exitProcess();
}

}  // namespace kn
