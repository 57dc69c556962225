// What this computer lets the program do: read the screen (the X display opens) and post input (XTEST).
// Polled, since nothing tells the program when either changes; the capture starts anew as soon as the
// screen can be read again. X11 has no prompts or settings panes for these, so asking only looks again.

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
constexpr auto kLiveCheckGap = std::chrono::seconds(5);
}  // namespace

double HostController::permissionPollPeriod(bool screen, bool accessibility, bool background) {
    if (background) return 60;
    return screen && accessibility ? 30 : 2;
}

bool HostController::screenReadable() const {
    return !services_.screenCaptureWorks || services_.screenCaptureWorks();
}

bool HostController::inputPostable() const { return !services_.inputCanBePosted || services_.inputCanBePosted(); }

void HostController::startPermissionPoll(double period) {
    permissionPeriod = period;
    std::weak_ptr<bool> alive = alive_;
    permissionTimer_ = dispatch::RepeatingTimer(
        dispatch::mainQueue(), std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(period)),
        [this, alive] {
            if (alive.lock()) checkPermissions(permissionPeriod);
        });
}

void HostController::checkPermissions(double period) {
    const bool screen = screenReadable();
    const bool accessibility = inputPostable();
    if (screen != hasScreenPermission) setHasScreenPermission(screen);
    if (accessibility != hasAccessibilityPermission) {
        hasAccessibilityPermission = accessibility;
        changed();
    }
    // Full disk access has no counterpart here: the program reads what its user may read.
    hasFullDiskAccess = true;
    double next = permissionPollPeriod(screen, accessibility, inBackground);
    if (next != period) startPermissionPoll(next);
    const bool screenSession =
        std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->mode == Mode::screen; });
    if (!screen && screenSession &&
        (!lastLiveScreenCheck || dispatch::now() - *lastLiveScreenCheck > kLiveCheckGap)) {
        lastLiveScreenCheck = dispatch::now();
        probeScreenLive([this](bool works) {
            if (works) setHasScreenPermission(true);
        });
    }
}

void HostController::probeScreenLive(std::function<void(bool)> answer) {
    std::weak_ptr<bool> alive = alive_;
    auto back = [alive, answer = std::move(answer)](bool works) {
        if (alive.lock()) answer(works);
    };
    if (services_.probeScreenAccess) return services_.probeScreenAccess(std::move(back));
    bool works = screenReadable();
    dispatch::mainQueue().async([back = std::move(back), works] { back(works); });
}

void HostController::setHasScreenPermission(bool allowed) {
    if (allowed == hasScreenPermission) return;
    hasScreenPermission = allowed;
    changed();
    if (allowed) screenRecordingAllowed();
}

void HostController::screenRecordingAllowed() {
    screenCheckFailed = false;
    if (!capturer) return;
    if (std::none_of(sessions.begin(), sessions.end(), [](auto& s) { return s->mode == Mode::screen; })) return;
    log::write("host", "Screen Recording allowed, restarting capture");
    auto active = activeDisplayIDs();
    std::uint32_t display = mainDisplayID();
    if (displayID != 0 && std::find(active.begin(), active.end(), displayID) != active.end()) display = displayID;
    else if (displayID == 0 && active.size() >= 2) display = 0;
    switchDisplay(display, true);
}

void HostController::askPermission(Permission) {
    // Nothing here asks the person: looking again is all there is to do.
    recheckOnReturn = true;
    if (!checkingPermissions) {
        checkingPermissions = true;
        recheckAllPermissions();
    }
}

void HostController::appBecameActive() {
    hasAccessibilityPermission = inputPostable();
    hasFullDiskAccess = true;
    if (recheckOnReturn && !hasScreenPermission) {
        recheckOnReturn = false;
        checkingPermissions = true;
        recheckAllPermissions();
    }
}

void HostController::recheckAllPermissions() {
    probeScreenLive([this](bool works) {
        setHasScreenPermission(works);
        screenCheckFailed = !works;
        hasAccessibilityPermission = inputPostable();
        hasFullDiskAccess = true;
        checkingPermissions = false;
        changed();
    });
}

void HostController::setInBackground(bool background) {
    if (background == inBackground) return;
    inBackground = background;
    double next = background ? 60 : 2;
    if (next != permissionPeriod) startPermissionPoll(next);
}

}  // namespace kn
