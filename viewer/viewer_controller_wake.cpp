// Waking an offline computer: the server sends it a wake-up through another computer of its network,
// and the viewer asks every 3 seconds whether it came online, for at most 90 seconds.

#include "viewer/viewer_controller.h"

#include <cmath>

#include "platform/log/log.h"

namespace kn {

void ViewerController::wakeRemote() {
    connect.wakeStarted = dispatch::now();
    if (!services.wake) {
        wakeAnswered("", "The server did not answer.");
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    services.wake(session.remoteID, [weak](std::string code, std::string message) {
        dispatch::mainQueue().async([weak, code = std::move(code), message = std::move(message)] {
            if (auto v = weak.lock()) v->wakeAnswered(code, message);
        });
    });
}

void ViewerController::wakeAnswered(const std::string& code, const std::string& message) {
    const auto kind = session.phase.kind;
    if (kind != Phase::Kind::connecting && kind != Phase::Kind::waitingForConsent) return;
    if (code == "sent" || code == "already-online") {
        log::write("viewer", session.remoteID + " is offline – woken (Wake-on-LAN), asked again once it is online");
        connect.waking = true;
        changed("waking");
        checkWoken();
        return;
    }
    log::write("viewer", session.remoteID + " is offline and can't be woken (" + (code.empty() ? "no answer" : code) + ")");
    endSession("The remote computer is offline. " + message, "offline");
}

void ViewerController::checkWoken() {
    auto& c = connect;
    const auto kind = session.phase.kind;
    if (!c.waking || (kind != Phase::Kind::connecting && kind != Phase::Kind::waitingForConsent)) {
        c.waking = false;
        changed("waking");
        return;
    }
    if (c.wakeStarted && dispatch::now() - *c.wakeStarted < kWakeWait) {
        askStatusAfterWake();
        return;
    }
    c.waking = false;
    changed("waking");
    log::write("viewer", session.remoteID + " didn't come online within 90 s of the wake-up signal");
    endSession("The remote computer didn't wake up. It may be switched off completely, or Wake-on-LAN may be off there.",
               "offline");
}

void ViewerController::remoteWokeUp(std::optional<bool> online) {
    auto& c = connect;
    if (!c.waking) return;
    if (online != true) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        c.statusPoll.cancel();
        c.statusPoll = dispatch::mainQueue().asyncAfter(kWakePoll, [weak] {
            if (auto v = weak.lock()) v->checkWoken();
        });
        return;
    }
    c.waking = false;
    changed("waking");
    const double seconds =
        c.wakeStarted ? std::chrono::duration<double>(dispatch::now() - *c.wakeStarted).count() : 0.0;
    log::write("viewer", session.remoteID + " is online " + std::to_string(std::lround(seconds)) +
                             " s after the wake-up signal – asked again");
    watchConsent(true);
    if (session.signaling && session.signaling->onOpen) session.signaling->onOpen();
}

}  // namespace kn
