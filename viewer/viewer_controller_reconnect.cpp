// Connection loss and reconnect: the session window stays, only the dropped connection goes, and the
// viewer asks the host again with its resume token until the deadline passes.

#include "viewer/viewer_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/log/log.h"

namespace kn {

dispatch::Duration ViewerController::reconnectWindow() const {
    std::int64_t keep = 0;
    if (connect.openTerminals > 0 && session.defaults) {
        auto value = session.defaults->integer("terminalKeepSeconds");
        keep = value > 604'799 ? 3'590 : value < 0 ? -10 : std::min<std::int64_t>(value, 3'600) - 10;
    }
    return std::max<dispatch::Duration>(std::chrono::seconds(keep), kMinReconnectWindow);
}

void ViewerController::signalingClosed() {
    auto& c = connect;
    SignalingLinks::LanFacts facts;
    if (session.signalingIsLAN && session.signaling && services.links) facts = services.links->lanFacts(*session.signaling);
    if (session.signalingIsLAN && facts.closeReason == "changed-key") {
        endSession("Security warning: the identity of " + groupedID(session.remoteID) +
                       " has changed. If Kestrelon or macOS was reinstalled there, remove the saved key under Settings → "
                       "Security; otherwise someone may be intercepting the connection.",
                   "security-failed");
        return;
    }
    if (services.half && services.half->connectionLive(*this)) {
        // The session runs on without the link: open it again shortly.
        c.reopen.cancel();
        std::weak_ptr<ViewerController> weak = weak_from_this();
        c.reopen = dispatch::mainQueue().asyncAfter(std::chrono::seconds(2), [weak] {
            auto v = weak.lock();
            if (v && v->session.signaling && v->services.half && v->services.half->connectionLive(*v) &&
                !v->session.signaling->isOpen())
                v->session.signaling->open();
        });
        return;
    }
    if (!session.signalingIsLAN) {
        connectionLost("Connection to the server lost.");
        return;
    }
    const bool unanswered = !facts.answered && facts.closeReason.has_value();
    if (unanswered) ++c.lanMisses;
    const auto kind = session.phase.kind;
    if ((kind != Phase::Kind::connecting && kind != Phase::Kind::waitingForConsent) || c.resumeToken) {
        if (unanswered && c.lanMisses >= 2 && canAskStatus()) {
            std::weak_ptr<ViewerController> weak = weak_from_this();
            askStatus([weak](std::optional<bool> online) {
                if (auto v = weak.lock()) v->lanStatusAnswered(online);
            });
        }
        connectionLost("Connection to the computer lost.");
        return;
    }
    if (unanswered && leaveLANLink()) {
        session.signaling->open();
        return;
    }
    endSession("Could not reach " + groupedID(session.remoteID) + " in this network.", "offline");
}

void ViewerController::lanStatusAnswered(std::optional<bool> online) {
    if (online != true || session.phase.kind != Phase::Kind::reconnecting || !session.signalingIsLAN) return;
    if (!leaveLANLink()) return;
    connect.hostOffline = false;
    session.signaling->open();
}

void ViewerController::connectionLost(const std::string& reason) {
    auto& c = connect;
    static const std::array kPermissionNotes{
        "The person at the remote computer is asked to allow screen recording – the picture appears once they have.",
        "The person at the remote computer is asked to allow control (Accessibility) – your clicks work once they "
        "have.",
        "The remote Mac doesn't allow control yet: someone there has to switch on Kestrelon under System Settings › "
        "Privacy & Security › Accessibility."};
    if (session.notice && std::ranges::find(kPermissionNotes, *session.notice) != kPermissionNotes.end())
        setNotice(std::nullopt);
    if (session.phase.kind == Phase::Kind::ended) return;
    if (!c.resumeToken) {
        if (!(c.hostOffline && session.accessKey)) {
            endSession(reason, "technician-ended");
            return;
        }
    }
    c.lastDropReason = reason;
    if (!c.reconnectDeadline) c.reconnectDeadline = dispatch::now() + reconnectWindow();
    if (dispatch::now() >= *c.reconnectDeadline) {
        endSession(reason + " Reconnecting failed.", "network");
        return;
    }
    sendConnectionFigures();
    if (services.half) services.half->dropConnection(*this);
    if (session.signaling) session.signaling->close({}, [] {});
    movePhase({Phase::Kind::reconnecting});
    if (c.hostOffline) {
        pollHostStatus();
        return;
    }
    const auto delay = c.triedReconnecting ? dispatch::Duration(kLaterRetry) : dispatch::Duration(kFirstRetry);
    c.triedReconnecting = true;
    c.retry.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    const SignalingTransport* held = session.signaling.get();
    c.retry = dispatch::mainQueue().asyncAfter(delay, [weak, held] {
        auto v = weak.lock();
        if (v && v->session.phase.kind == Phase::Kind::reconnecting && v->session.signaling.get() == held && held)
            v->session.signaling->open();
    });
}

void ViewerController::macWoke(double secondsSlept, bool displaysAsleep) {
    if (secondsSlept < 30 || !channels.peer) return;
    const auto kind = session.phase.kind;
    if (kind != Phase::Kind::connected && kind != Phase::Kind::reconnecting) return;
    if (displaysAsleep) {
        if (!waitsForDisplays)
            log::write("viewer", "this computer is up with its displays asleep – the session waits for them");
        waitsForDisplays = true;
        return;
    }
    log::write("viewer", "this computer slept " + std::to_string(std::lround(secondsSlept)) +
                             " s – its connection is gone: a new one now");
    if (session.signaling) session.signaling->renewSession();
    connectionLost("The connection was interrupted.");
}

void ViewerController::displaysWoke() {
    if (!waitsForDisplays) return;
    waitsForDisplays = false;
    const auto kind = session.phase.kind;
    if (kind != Phase::Kind::connected && kind != Phase::Kind::reconnecting) return;
    log::write("viewer", "the displays woke – a new connection now");
    if (session.signaling) session.signaling->renewSession();
    connect.reconnectDeadline.reset();
    connectionLost("The connection was interrupted.");
}

void ViewerController::pollHostStatus() {
    auto& c = connect;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    const SignalingTransport* held = session.signaling.get();
    if (session.signalingIsLAN) {
        c.statusPoll.cancel();
        c.statusPoll = dispatch::mainQueue().asyncAfter(std::chrono::seconds(3), [weak, held] {
            auto v = weak.lock();
            if (!v || v->session.phase.kind != Phase::Kind::reconnecting || v->session.signaling.get() != held || !held)
                return;
            v->connect.hostOffline = false;
            v->session.signaling->open();
        });
        return;
    }
    tryReconnect();
}

}  // namespace kn
