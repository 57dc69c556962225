#include "viewer/toolbar/connection_status.h"

#include <cmath>
#include <cstdio>

#include "viewer/toolbar/toolbar_rules.h"
#include "viewer/viewer_controller.h"

namespace kn {

std::string elapsedText(double seconds) {
    long long s = 0;
    // Anything past a year of waiting is a clock fault; it reads as the year so the text stays short.
    if (std::isfinite(seconds) && seconds > 0) s = static_cast<long long>(std::min(seconds, 366.0 * 86400));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

ConnectionStatus::ConnectionStatus(std::weak_ptr<ViewerController> viewer) : viewer_(std::move(viewer)) {}

std::string ConnectionStatus::statusTitle() const {
    auto v = viewer_.lock();
    if (!v) return {};
    using K = ViewerController::Phase::Kind;
    switch (v->session.phase.kind) {
    case K::connecting: return "Connecting…";
    case K::waitingForConsent: return v->waitingText();
    case K::connected: return {};
    case K::reconnecting: return v->connect.restarting ? "Restarting the remote Mac" : "Connection interrupted";
    case K::ended: return "Session ended";
    }
    return {};
}

std::optional<std::string> ConnectionStatus::detailText() const {
    auto v = viewer_.lock();
    if (!v) return std::nullopt;
    using K = ViewerController::Phase::Kind;
    const auto& c = v->connect;
    switch (v->session.phase.kind) {
    case K::connecting:
    case K::connected: return std::nullopt;
    case K::waitingForConsent: {
        auto hint = v->waitingHint();
        if (hint.empty()) return std::nullopt;
        return hint;
    }
    case K::reconnecting: {
        if (!c.restarting)
            return c.remoteGoneNote.value_or(
                "Reconnecting automatically… The picture comes back as soon as the network does.");
        const auto& perms = v->session.remotePermissions;
        std::string why;
        if (offered(perms, "fileVault"))
            why = "That Mac asks for its FileVault password when it starts: Kestrelon reconnects once someone has typed it there.";
        else if (offered(perms, "loginWindow"))
            why = "Kestrelon reconnects at the login window as soon as the Mac is back: sign in there.";
        else
            why = "Kestrelon reconnects as soon as the Mac is back. After the restart someone needs to log in, unless the "
                  "Mac logs in automatically.";
        return c.remoteGoneNote ? *c.remoteGoneNote + " " + why : why;
    }
    case K::ended: return v->session.phase.endText;
    }
    return std::nullopt;
}

ConnectionStatus::Look ConnectionStatus::look() const {
    Look l;
    auto v = viewer_.lock();
    if (!v) return l;
    using K = ViewerController::Phase::Kind;
    const auto kind = v->session.phase.kind;
    l.visible = kind != K::connected;
    l.backdropOpacity = kind == K::reconnecting || kind == K::ended ? 0.2 : 0;
    l.symbol = kind == K::reconnecting ? Symbol::orangeSpinner : kind == K::ended ? Symbol::endedBolt : Symbol::spinner;
    l.title = statusTitle();
    l.detail = detailText();
    if (kind == K::waitingForConsent && v->connect.waitingSince) {
        l.elapsed = elapsedText(std::chrono::duration<double>(dispatch::now() - *v->connect.waitingSince).count());
        l.passwordOffer = !v->session.accessKey && !v->session.lanWithholdsPassword && v->connect.monitorOf.expired();
        l.cancelButton = true;
    }
    if (kind == K::ended) {
        l.closeButton = true;
        if (v->connect.needsPassword) {
            l.passwordField = true;
            l.askToAcceptButton = onAskToAccept && v->mode() != ViewerController::Mode::call;
            l.connectButton = true;
            l.connectEnabled = !password_.empty();
        } else {
            l.reconnectButton = true;
        }
    }
    return l;
}

void ConnectionStatus::submitPassword() {
    if (password_.empty()) return;
    auto typed = std::exchange(password_, {});
    if (connectWithPassword) connectWithPassword(typed);
}

void ConnectionStatus::returnPressed() {
    const auto l = look();
    if (l.connectButton) submitPassword();
    else if (l.reconnectButton && reconnect) reconnect();
    else if (l.passwordOffer) submitPassword();
}

void ConnectionStatus::escapePressed() {
    if (look().cancelButton && close) close();
}

}  // namespace kn
