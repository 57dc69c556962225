// Sessions that wait for the screen-recording grant or for the grant to post input: what a failed
// capture start means, asking the person here, telling the technician that the session waits, watching
// for the grant, and closing what was opened to ask once nobody waits any more.

#include <fmt/format.h>

#include <algorithm>

#include "host/controller/host_controller.h"
#include "picture/capture/screen_capturer.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
constexpr double kRestartGap = 600;  // seconds between two restarts for the capture
constexpr auto kScreenWatch = std::chrono::seconds(2);
constexpr auto kControlWatch = std::chrono::seconds(1);

void hostLog(const std::string& sentence) { log::write("host", sentence); }

double secondsSince1970() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }
}  // namespace

PermissionGate& HostController::permissionGate() {
    if (services_.permissionGate) return *services_.permissionGate;
    if (!ownGate_) ownGate_ = std::make_shared<PermissionGate>();
    return *ownGate_;
}

void HostController::captureFailed(const std::shared_ptr<ControlledSession>& session, const Error& error) {
    if (!isKept(*session)) return;
    auto& gate = permissionGate();
    hostLog(fmt::format("screen sharing failed: {}", error.message));
    std::string fallback;
    if (auto failed = ScreenCapturer::displayStreamFailedAt(); failed && dispatch::wallNow() - *failed < std::chrono::seconds(15))
        fallback = "; the display stream didn't start either";
    hostLog(fmt::format("the screen not recorded \u2013 {}{}", gate.userSessionSummary(), fallback));
    const bool refusal = gate.refusalThoughAllowed(error);
    const bool restartDue = secondsSince1970() - defaults_->doubleValue("captureRestartAt") > kRestartGap;
    auto restart = [&] {
        if (!services_.relaunch) return false;
        services_.relaunch("capture", {"-captureRestartAt", std::to_string(static_cast<long long>(secondsSince1970()))});
        return true;
    };
    if (session->accountPassword && refusal && restartDue && restart()) return;
    if (session->waitsForScreenPermission && !session->unattended) {
        if (!gate.screenGranted()) return waitForScreenPermission(session);
        if (refusal && restartDue && restart()) return;
    }
    if (gate.screenGranted())
        endSession(session, true, "The remote computer could not start screen sharing: " + error.message, "capture-failed", true);
    else
        endSession(session, true, "The remote computer has not allowed Kestrelon to record the screen yet.",
                   "no-screen-permission", true);
}

void HostController::waitForScreenPermission(const std::shared_ptr<ControlledSession>& session) {
    if (session->screenPermissionPending) return;
    session->screenPermissionPending = true;
    hostLog("the screen can't be recorded yet \u2013 the person here is asked to allow it, the session waits");
    if (session->connected) session->sendControl({{"t", "screen-permission"}, {"waiting", true}});
    showPermissionQuestion(Permission::screen);
    std::weak_ptr<bool> alive = alive_;
    screenPermissionWatch_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kScreenWatch, [this, alive] {
        if (alive.lock()) screenPermissionTick();
    });
}

void HostController::screenPermissionTick() {
    if (std::none_of(sessions.begin(), sessions.end(), [](auto& s) { return s->screenPermissionPending; })) {
        screenPermissionWatch_ = {};
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    permissionGate().checkScreenRecording([this, alive](bool allowed) {
        if (!alive.lock() || !allowed) return;
        std::vector<std::weak_ptr<ControlledSession>> waiting;
        for (auto& s : sessions)
            if (s->screenPermissionPending) waiting.push_back(s);
        if (waiting.empty()) return;  // another check got there first
        screenPermissionWatch_ = {};
        setHasScreenPermission(true);
        for (auto& w : waiting)
            if (auto s = w.lock()) s->screenPermissionPending = false;
        hostLog("Screen Recording allowed \u2013 the picture starts");
        startCapturing()->await([this, alive, waiting](std::optional<Error> error) {
            if (!alive.lock()) return;
            for (auto& w : waiting) {
                auto s = w.lock();
                if (!s || !isKept(*s)) continue;
                if (error) return captureFailed(s, *error);
                s->sendControl({{"t", "screen-permission"}, {"waiting", false}});
            }
        });
    });
}

void HostController::showPermissionQuestion(Permission permission) {
    auto& gate = permissionGate();
    if (!gate.settingsRunning()) settingsOpenedForPermission = true;
    const bool accessibility = permission == Permission::accessibility;
    if (accessibility && !gate.accessibilityGranted()) askedAccessibilityForPermission = true;
    gate.ask(accessibility);
    gate.showSetupWindow();
}

void HostController::askControlPermission(const std::shared_ptr<ControlledSession>& session) {
    if (session->mode != Mode::screen || session->extraOf.lock() || !session->allowControl ||
        session->controlPermissionPending || permissionGate().accessibilityGranted())
        return;
    session->controlPermissionPending = true;
    hostLog(fmt::format("control needs Accessibility here \u2013 {}",
                        session->unattended ? "nobody to ask (unattended)" : "the person here is asked to allow it"));
    session->sendControl({{"t", "control-permission"}, {"waiting", true}, {"asked", !session->unattended}});
    if (!session->unattended) showPermissionQuestion(Permission::accessibility);
    std::weak_ptr<bool> alive = alive_;
    controlPermissionWatch_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kControlWatch, [this, alive] {
        if (alive.lock()) controlPermissionTick();
    });
}

void HostController::controlPermissionTick() {
    std::vector<std::shared_ptr<ControlledSession>> waiting;
    for (auto& s : sessions)
        if (s->controlPermissionPending) waiting.push_back(s);
    if (waiting.empty()) {
        controlPermissionWatch_ = {};
        return;
    }
    if (!permissionGate().accessibilityGranted()) return;
    controlPermissionWatch_ = {};
    hasAccessibilityPermission = true;
    hostLog("Accessibility allowed \u2013 control works");
    for (auto& s : waiting) {
        s->controlPermissionPending = false;
        s->sendControl({{"t", "control-permission"}, {"waiting", false}});
    }
    changed();
}

void HostController::closeOpenedForPermission() {
    if (std::any_of(sessions.begin(), sessions.end(),
                    [](auto& s) { return s->screenPermissionPending || s->controlPermissionPending; }))
        return;
    if (!settingsOpenedForPermission && !askedAccessibilityForPermission) return;
    auto& gate = permissionGate();
    gate.closeSetupWindow();
    if (askedAccessibilityForPermission) gate.closeAccessibilityQuestion();
    if (settingsOpenedForPermission) gate.quitSettings();
    settingsOpenedForPermission = askedAccessibilityForPermission = false;
    hostLog("nobody waits for a permission any more \u2013 what was opened for it is closed");
}

}  // namespace kn
