// The one place that reacts to a change of the session's phase, and the status text shown while the
// session is not up. Other parts only assign the phase (movePhase).
//
// Nap prevention has no meaning here: Linux does not nap a busy process, and the activity asked for
// still lets the computer sleep when idle, so no sleep inhibitor is taken.

#include "viewer/viewer_controller.h"

#include "platform/log/log.h"

namespace kn {

namespace {

const char* kindName(ViewerController::Phase::Kind kind) {
    using K = ViewerController::Phase::Kind;
    switch (kind) {
    case K::connecting: return "connecting";
    case K::waitingForConsent: return "waitingForConsent";
    case K::connected: return "connected";
    case K::reconnecting: return "reconnecting";
    case K::ended: return "ended";
    }
    return "connecting";
}

double secondsSince(dispatch::TimePoint t) { return std::chrono::duration<double>(dispatch::now() - t).count(); }

}  // namespace

void ViewerController::movePhase(Phase phase) {
    auto old = session.phase;
    setPhase(std::move(phase));
    phaseChanged(old);
}

void ViewerController::phaseChanged(const Phase& old) {
    using K = Phase::Kind;
    const auto& phase = session.phase;
    log::write("viewer", phase.kind == K::ended ? std::string("ended(\"") + phase.endText + "\")"
                                                 : std::string(kindName(phase.kind)));
    auto& c = connect;
    if (old.kind == K::waitingForConsent && phase.kind != K::waitingForConsent && c.waitingSince)
        c.consentWaited = secondsSince(*c.waitingSince);
    if (!(phase == old)) watchConsent(phase.kind == K::waitingForConsent);
    if (phase.kind == K::connected && !c.connectedSince) c.connectedSince = dispatch::now();
    if (phase.kind != K::connected && c.connectedSince) {
        c.connectedBefore += secondsSince(*c.connectedSince);
        c.connectedSince.reset();
    }
    if (phase.kind == K::connected && !book.logID) beginLogEntry();
    if (phase.kind == K::ended) {
        c.offerCheck.cancel();
        remote.idleTimer.cancel();
        if (old.kind != K::ended) finishLogEntry(phase.endText);
    } else if (phase.kind == K::connected && !remote.idleTimer.isRunning()) {
        startIdleWatch();
    }
    if (phase.kind == K::connected && (old.kind == K::connecting || old.kind == K::waitingForConsent)) {
        if (!c.observing && c.consentWaited >= 5 && services.notifier)
            services.notifier->post("Connected to " + groupedID(session.remoteID), "The remote user accepted.",
                                    "connected-" + session.remoteID);
        c.consentWaited = 0;
        if (c.observing) addLogAction("Observed (view only)");
    }
}

void ViewerController::watchConsent(bool waiting) {
    connect.consentWatch.cancel();
    if (!waiting) {
        connect.waitingSince.reset();
        changed("waitingSince");
        return;
    }
    const auto began = dispatch::now();
    connect.waitingSince = began;
    changed("waitingSince");
    std::weak_ptr<ViewerController> weak = weak_from_this();
    connect.consentWatch = dispatch::RepeatingTimer(dispatch::mainQueue(), kConsentTick, [weak, began] {
        if (auto v = weak.lock()) v->checkNoAnswer(began);
    });
}

std::string ViewerController::waitingText() const {
    const auto& c = connect;
    if (c.waking) return "Waking the remote computer…";
    if (!session.accessKey) return c.ringing ? "Ringing…" : "Waiting for the remote user to accept";
    return c.ringing ? "Waiting for the remote computer…" : "Connecting…";
}

std::string ViewerController::waitingHint() const {
    const auto& c = connect;
    if (c.waking)
        return "It was offline: a wake-up signal went out through another Kestrelon computer in its network. "
               "Kestrelon connects as soon as it is online.";
    if (session.accessKey)
        return c.ringing ? "Kestrelon is in the background there: it connects with the password as soon as it wakes up."
                         : "";
    std::string hint = c.ringing ? "It rings at the remote computer: its user sees your call with your name."
                                 : "They see a prompt with your name and photo.";
    if (c.lanCode) hint += "\nSecurity code " + *c.lanCode + ": it must be the same in their prompt.";
    return hint;
}

}  // namespace kn
