// What the server and the host answer on the signalling link: refusals, ringing, acceptance, the
// connection's signals and the end of a session; and the checks that run while the viewer waits.
// Every message is outside input: the link already refused messages whose fields have the wrong type;
// here sizes are capped and unknown codes fall back to the general texts.

#include "viewer/viewer_controller.h"

#include <algorithm>
#include <cctype>

#include "app/foundation/reason_message.h"
#include "connect/network_reach.h"
#include "platform/log/log.h"

namespace kn {

namespace {

bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->starts_with(prefix);
}

std::string digitsOnly(std::string_view text) {
    std::string out;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') out += ch;
    return out;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

constexpr std::string_view kNotOnline = "This ID is not online.";

}  // namespace

void ViewerController::handleServerMessage(const SignalMessage& m) {
    auto& c = connect;
    auto end = [this](const std::string& text, const std::string& code) {
        endSession(text, code);
    };
    auto lost = [this](const std::string& reason) { connectionLost(reason); };
    const bool call = session.mode == Mode::call;
    const auto phase = session.phase.kind;

    if (m.t == "rejected") {
        if (m.code == "2fa-required" || m.code == "bad-2fa") {
            c.twoFactorPrompt = m.code == "bad-2fa"
                                    ? "The code was not accepted. Enter the current code:"
                                    : "Enter the 6-digit code from the authenticator app for " +
                                          groupedID(session.remoteID) + ":";
            changed("twoFactorPrompt");
            return;
        }
        const bool offline = m.code == "offline" || m.reason == kNotOnline;
        if (phase == Phase::Kind::reconnecting && offline) {
            c.hostOffline = true;
            lost(c.lastDropReason.value_or(""));
            return;
        }
        if (offline && !c.wakeStarted && !call && !session.signalingIsLAN) {
            wakeRemote();
            return;
        }
        if (m.code && session.lanWithholdsPassword &&
            (m.code == "login-window-password" || (m.code == "dismissed" && session.accessKey))) {
            end(groupedID(session.remoteID) +
                    " isn't known on this Mac yet, so its password isn't sent through this network. Connect once "
                    "through the Kestrelon server, or have someone there accept and compare the security code.",
                "lan-unknown");
            return;
        }
        if (call && startsWith(c.resumeToken, "join:")) {
            if (startsWith(m.reason, "join-moved:")) {
                auto newID = digitsOnly(std::string_view(*m.reason).substr(11));
                auto token = *c.resumeToken;
                end(reasonMessage("join-moved", std::nullopt, true).value_or(""), "join-moved");
                if (services.half) services.half->joinMovedCall(*this, token, newID);
                return;
            }
            auto code = m.code ? m.code : m.reason;
            if (code == "join-invalid" && services.half && services.half->meetingNotStarted(*this, *c.resumeToken)) {
                end("The meeting hasn’t started yet.", "join-early");
                return;
            }
        }
        std::optional<std::string> effective;
        if (m.code) {
            c.needsPassword = m.code == "bad-password" || m.code == "login-window-password";
            changed("needsPassword");
            if (m.code == "bad-password" && c.passwordWasSaved) {
                c.rejectCode = m.code;
                end("The saved password no longer works – enter the current one, or ask the person there to accept.",
                    "technician-ended");
                return;
            }
            effective = m.code;
        } else {
            c.needsPassword = false;
            changed("needsPassword");
            if (m.reason == "join-admitted" || m.reason == "join-denied" || m.reason == "join-invalid")
                effective = m.reason;
        }
        if (call && effective == "dismissed") effective = "call-declined";
        c.rejectCode = effective;
        end(reasonMessage(effective ? std::optional<std::string_view>(*effective) : std::nullopt, m.reason, true)
                .value_or("Connection refused."),
            "technician-ended");
        return;
    }

    if (m.t == "ringing") {
        log::write("viewer", "ringing");
        c.ringing = true;
        changed("ringing");
        return;
    }

    if (m.t == "accepted") {
        if (!c.acceptedAt) c.acceptedAt = dispatch::now();
        const bool server = !session.signalingIsLAN && session.signaling;
        auto* client = server ? dynamic_cast<SignalingClient*>(session.signaling.get()) : nullptr;
        c.figuresOwed = client ? client->cid() : std::nullopt;
        std::optional<std::string> sid;
        if (client && m.sid && !m.sid->empty() && m.sid->size() <= kMaxSessionIDLength) sid = m.sid;
        c.figuresSid = sid;
        c.ringing = false;
        c.restarting = false;
        c.remoteGoneNote.reset();
        c.linkVideoScale = 2.0;
        changed("ringing");
        if (channels.peer && services.half) services.half->resetConnection(*this);
        if (phase != Phase::Kind::reconnecting) movePhase({Phase::Kind::connecting});
        std::vector<IceServerConfig> ice = m.ice.value_or(std::vector<IceServerConfig>{});
        if (ice.size() > kMaxIceServers) ice.resize(kMaxIceServers);
        noteReachServers(ice);
        c.teamRelays.clear();
        for (const auto& server : ice) {
            if (server.team != true) continue;
            for (const auto& url : server.urls) {
                auto colon = url.find(':');
                if (colon == std::string::npos) continue;
                auto rest = url.substr(colon + 1);
                rest = rest.substr(0, rest.find('?'));
                c.teamRelays.insert(lower(rest));
            }
        }
        if (!c.teamRelays.empty() && session.defaults && !session.defaults->boolean("teamRelaysSeen"))
            (void)session.defaults->set("teamRelaysSeen", Json(true));
        const auto number = ++c.connectionNumber;
        if (services.half) services.half->makeConnection(*this, ice);
        c.offerCheck.cancel();
        std::weak_ptr<ViewerController> weak = weak_from_this();
        c.offerCheck = dispatch::mainQueue().asyncAfter(kOfferWait, [weak, number] {
            auto v = weak.lock();
            if (v && v->services.half) v->services.half->offerCheck(*v, number);
        });
        return;
    }

    if (m.t == "signal") {
        if (m.data && services.half) services.half->takeSignal(*this, *m.data);
        return;
    }

    if (m.t == "bye") {
        log::write("viewer", "bye (" + m.code.value_or("no reason") + (m.final == true ? ", final" : "") + ")" +
                                 (m.reason ? ": " + *m.reason : ""));
        const bool mac = session.remoteInfo && !session.remoteInfo->isWindows();
        auto text = [&](const char* fallback) {
            auto code = m.code ? std::optional<std::string_view>(*m.code) : std::nullopt;
            return reasonMessage(code, m.reason, mac).value_or(fallback);
        };
        if (phase == Phase::Kind::waitingForConsent) {
            if (!m.code && !c.waking && !c.wakeStarted && !call && !session.signalingIsLAN) {
                wakeRemote();
            } else if (!c.waking) {
                auto code = m.code ? std::optional<std::string_view>(*m.code) : std::nullopt;
                end(reasonMessage(code, std::nullopt, mac)
                        .value_or("The remote computer went offline before anyone answered."),
                    "offline");
            }
            return;
        }
        if (m.code == "remote-power-off" || m.code == "remote-update" || m.code == "remote-restart") {
            auto note = text("The connection was interrupted.");
            if (m.code == "remote-power-off") {
                c.restarting = true;
                c.reconnectDeadline = dispatch::now() + std::chrono::seconds(900);
            }
            c.remoteGoneNote = note;
            c.hostOffline = true;
            changed("remoteGoneNote");
            lost(note);
            return;
        }
        if (m.final == true) {
            end(text("The remote side ended the session."),
                !m.code ? "customer-ended" : m.code == "remote-quit" ? "customer-quit" : *m.code);
            return;
        }
        lost(text("The connection was interrupted."));
        return;
    }
    // Any other type is not for this side.
}

void ViewerController::checkNoAnswer(dispatch::TimePoint waitBegan) {
    if (session.phase.kind != Phase::Kind::waitingForConsent || connect.waking) return;
    const auto limit = std::chrono::seconds(startsWith(connect.resumeToken, "join:") ? 1800 : 65);
    if (dispatch::now() - waitBegan > limit) {
        endSession("No answer. The remote computer may be offline, or Kestrelon isn't running there.", "no-answer");
        return;
    }
    if (!session.signalingIsLAN && services.half) services.half->askStatus(*this);
}

void ViewerController::offlineAnswered(std::optional<bool> online) {
    if (online != false || session.phase.kind != Phase::Kind::waitingForConsent || connect.waking) return;
    if (connect.wakeStarted || session.mode == Mode::call) {
        endSession("The remote computer is offline.", "offline");
        return;
    }
    wakeRemote();
}

}  // namespace kn
