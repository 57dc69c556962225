// The end of host sessions: the one way a session ends, the statistics that go with the farewell, the
// end of every session when the program quits, and the lock after the last session.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/foundation/connection_events.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
using namespace std::chrono_literals;

void hostLog(const std::string& sentence) { log::write("host", sentence); }

bool sameSession(const std::weak_ptr<ControlledSession>& weak, const std::shared_ptr<ControlledSession>& session) {
    return !weak.owner_before(session) && !session.owner_before(weak);
}

bool isExtra(const ControlledSession& session) { return session.extraOf.lock() != nullptr; }

struct QuitTexts {
    const char* log;
    const char* code;
    const char* bye;
    const char* endReason;
};

QuitTexts quitTexts(QuitReason reason) {
    switch (reason) {
        case QuitReason::update:
            return {"Kestrelon restarted for an update", "remote-update",
                    "Kestrelon restarts on the remote computer to install an update.", "update"};
        case QuitReason::restartBySelf:
            return {"Kestrelon restarted", "remote-restart", "Kestrelon restarts on the remote computer.", "restart"};
        case QuitReason::systemPowerOff:
            return {"The computer shut down, restarted or logged out", "remote-power-off",
                    "The remote computer is shutting down, restarting or logging out.", "power-off"};
        default:
            return {"Kestrelon quit", "remote-quit", "Kestrelon was quit on the remote computer.", "customer-quit"};
    }
}

// The farewells of a quit: the quit waits until every part that entered has left.
struct QuitGroup {
    int count = 1;
    std::function<void()> done;
    void enter() { ++count; }
    void leave() {
        if (--count > 0 || !done) return;
        auto d = std::move(done);
        done = nullptr;
        d();
    }
};

bool holdsFigures(const SignalMessage::ByeStats& stats) { return stats.data.has_value() || stats.route.has_value(); }
}  // namespace

void HostController::addConnectionEvent(const std::string& line) {
    if (services_.addConnectionEvent) services_.addConnectionEvent(line);
    else ConnectionEvents::shared().add(line);
}

void HostController::endSession(const std::shared_ptr<ControlledSession>& session, bool notify, std::optional<std::string> text,
                                std::optional<std::string> code, bool final) {
    if (services_.endSession) {
        services_.endSession(session, notify, std::move(text), std::move(code), final);
        return;
    }
    // 1. A session that is gone (or on its way out) ends once.
    if (!session || std::find(sessions.begin(), sessions.end(), session) == sessions.end() || ending_.contains(session.get()))
        return;
    ending_.insert(session.get());
    const auto now = dispatch::wallNow();
    // 3. - 4. The buttons this session holds go up; it waits for no permission any more.
    if (services_.inputSessionEnded) services_.inputSessionEnded(session->id);
    session->waitsForScreenPermission = false;
    endPrivateNetwork(*session);
    // What this computer named to the session for fetching from a session below goes with it.
    if (relayFetch_) relayFetch_->sessionEnded(session->id);
    // 5. Group passes.
    if (final) {
        groupPasses = dropSessionPasses(std::move(groupPasses), *session);
    } else {
        for (auto& [token, pass] : groupPasses)
            if (sameSession(pass.session, session)) pass.expires = std::min(pass.expires, now + 120s);
    }
    // 7. A group call's member that may come back: counted lost when it has not within 60 s.
    if (!final && session->mode == Mode::call && !isExtra(*session) && session->groupCall)
        watchGroupCallLoss(*session->groupCall);
    // 8. Its extra windows end first, each telling the technician's window.
    for (auto& other : std::vector(sessions))
        if (other != session && other->extraOf.lock() == session) endSession(other, true, text, code, final);
    // 9. An extra window ends the short way.
    if (isExtra(*session)) {
        endExtraWindow(session, notify, text, code, final);
        ending_.erase(session.get());
        return;
    }
    // 10.
    std::string event = "session " + session->id.substr(0, 6) + ": ended";
    if (code) event += " (" + *code + ")";
    else if (text) event += " (" + *text + ")";
    if (!final) event += ", may resume";
    addConnectionEvent(event);
    // 11. What a returning session needs.
    if (session->resumeToken) {
        const std::string& token = *session->resumeToken;
        if (final) {
            resumeGrants.erase(token);
            resumePermissions.erase(token);
            unfinishedSends.erase(token);
            resumeGroups.erase(token);
            resumeCalls.erase(token);
        } else {
            auto grant = resumeGrants.find(token);
            if (grant != resumeGrants.end()) {
                grant->second.expires = now + 300s;
                grant->second.control = session->allowControl;
            }
            if (session->sharesPicture) presentTokens.insert(token);
            if (session->groupAgreed || session->groupCall)
                resumeGroups[token] = ResumedGroup{session->groupAgreed, session->groupCall, session->groupEpoch};
            if (session->mode == Mode::call) resumeCalls[token] = ResumedCall{session->held, session->callBack};
            resumePermissions[token] = session->permissions;
            double waits = parkTerminals(session);
            grant = resumeGrants.find(token);
            if (grant != resumeGrants.end() && waits > 300)
                grant->second.expires = now + std::chrono::duration_cast<dispatch::WallTime::duration>(
                                                  std::chrono::duration<double>(std::min(waits, 3600.0)));
        }
    }
    // 12. The farewell with this side's statistics.
    if (notify) sendBye(*session, text, code, final, byeStatistics(*session, endReasonForCode(code)));
    // 13. - 14. The session log.
    std::string reason = text ? *text
                              : (!final ? "Connection lost" : (notify ? "Ended on this computer" : "Ended by the technician"));
    sessionLog_->endEntry(session->logID, reason);
    if (final && session->resumeToken) resumeLogIDs.erase(*session->resumeToken);
    // 15. - 17.
    closeTerminals(session);
    session->close();
    if (std::all_of(sessions.begin(), sessions.end(), [&](auto& s) { return s == session; })) sessionsEndedAt = now;
    auto rest = sessions;
    std::erase(rest, session);
    setSessions(std::move(rest));
    // 20. The technician's clipboard goes with the last session, or 301 s later when none came back.
    if (sessions.empty()) {
        if (final) {
            clearTechnicianClipboard();
        } else {
            std::weak_ptr<bool> alive = alive_;
            dispatch::mainQueue().asyncAfter(301s, [this, alive] {
                if (alive.lock() && sessions.empty()) clearTechnicianClipboard();
            });
        }
    }
    // 22.
    if (privacyActive || blockWanted_) applyPrivacyState();
    sessionsChanged();
    if (sessions.empty() && services_.sessionsAllEnded) services_.sessionsAllEnded(!final);
    // What was opened to ask for a permission closes once nobody waits for one.
    {
        std::weak_ptr<bool> alive = alive_;
        dispatch::mainQueue().asyncAfter(std::chrono::seconds(5), [this, alive] {
            if (alive.lock()) closeOpenedForPermission();
        });
    }
    // 23. The lock after the last session of a final end that had connected.
    if (final && sessions.empty()) {
        if (session->connectedSince()) lockAfterSession(*session);
        lockedWhenSupportBegan = false;
    }
    ending_.erase(session.get());
}

void HostController::endExtraWindow(const std::shared_ptr<ControlledSession>& session, bool notify,
                                    const std::optional<std::string>& text, const std::optional<std::string>& code, bool final) {
    hostLog("window for another monitor ended");
    if (notify) sendBye(*session, text, code, final, std::nullopt);
    closeTerminals(session);
    session->close();
    auto rest = sessions;
    std::erase(rest, session);
    setSessions(std::move(rest));
    sessionsChanged();
}

void HostController::sendBye(const ControlledSession& session, const std::optional<std::string>& text,
                             const std::optional<std::string>& code, bool final, std::optional<SignalMessage::ByeStats> stats) {
    SignalMessage bye("bye");
    bye.sid = session.id;
    bye.reason = text;
    if (final) bye.final = true;
    bye.code = code;
    bye.stats = std::move(stats);
    sendSignal(bye);
}

std::string HostController::endReasonForCode(const std::optional<std::string>& code) {
    if (!code) return "customer-ended";
    if (*code == "interrupted") return "network";
    return *code;
}

SignalMessage::ByeStats HostController::byeStatistics(const ControlledSession& session, std::optional<std::string> endReason,
                                                      bool overThere) {
    auto facts = session.endFacts();
    SignalMessage::ByeStats stats;
    stats.route = facts.route;
    stats.endReason = std::move(endReason);
    stats.own = facts.own;
    stats.data = facts.data;
    std::string data = facts.data ? facts.data->dump() : "none";
    hostLog(fmt::format("session statistics{}: route {}, KestrelonRTC {}, data {}", overThere ? " as it ends over there" : "",
                        facts.route.value_or("unknown"), facts.own.value_or("not tried"), data));
    return stats;
}

void HostController::answerByeWithStatistics(const std::shared_ptr<ControlledSession>& session) {
    if (!session || (services_.lanHasPeer && services_.lanHasPeer(session->id))) return;
    SignalMessage bye("bye");
    bye.sid = session->id;
    bye.stats = byeStatistics(*session, std::nullopt, true);
    sendSignal(bye);
}

void HostController::keepByeStatistics(const SignalMessage& message) {
    if (message.t != "bye" || !message.sid || !message.stats || !holdsFigures(*message.stats)) return;
    pendingFigures.keep(*message.sid, "host", *message.stats);
    // Not reported sent within two minutes: the figures go with the next upload.
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(120s, [this, alive, sid = *message.sid] {
        if (alive.lock()) pendingFigures.endSending(sid, "host");
    });
}

void HostController::watchGroupCallLoss(const std::string& call) {
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(60s, [this, alive, call] {
        if (alive.lock()) countLostCall(call);
    });
}

void HostController::countLostCall(const std::string& call) {
    bool back = std::any_of(sessions.begin(), sessions.end(), [&](auto& s) {
        return s->mode == Mode::call && !isExtra(*s) && s->connected && s->groupCall == call;
    });
    if (!back) countCallStat("call_lost", 1);
}

void HostController::clearTechnicianClipboard() {
    auto known = std::exchange(clipboardFromTechnician, std::nullopt);
    if (!known) return;
    bool clear = defaults_->object("clearClipboardAtEnd") ? defaults_->boolean("clearClipboardAtEnd") : true;
    // Content somebody copied after the technician's clipboard arrived is never cleared.
    if (!clear || !services_.clipboardCountNow || !services_.clearClipboard || services_.clipboardCountNow() != *known) return;
    services_.clearClipboard();
    log::line("Kestrelon: clipboard from the session cleared");
}

HostController::LockDecision HostController::decideLock(const LockFacts& f) {
    const std::string setting = f.setting.value_or("locked");
    bool answer = setting == "always"       ? true
                  : setting == "unattended" ? f.unattended
                  : setting == "locked"     ? f.lockedWhenSupportBegan
                                            : false;
    bool firm = setting == "always";
    bool lock = answer;
    if (!f.settingForced) {
        if (f.profile == "always") lock = firm = true;
        else if (f.profile == "never") lock = false;
    }
    if (!lock) return LockDecision::none;
    if (firm || f.idleSeconds >= 300 || f.idleSeconds + 1 >= f.sinceTechnicianInput) return LockDecision::lock;
    return LockDecision::staysUnlocked;
}

void HostController::lockAfterSession(const ControlledSession& session) {
    constexpr double unknown = std::numeric_limits<double>::infinity();
    LockFacts facts;
    facts.setting = defaults_->string("lockOnSessionEnd");
    facts.settingForced = defaults_->isForced("lockOnSessionEnd");
    facts.profile = session.lockOnEnd;
    facts.unattended = session.unattended;
    facts.lockedWhenSupportBegan = lockedWhenSupportBegan;
    facts.idleSeconds = services_.localIdleSeconds ? services_.localIdleSeconds() : unknown;
    facts.sinceTechnicianInput = services_.secondsSinceRemoteInput ? services_.secondsSinceRemoteInput() : unknown;
    switch (decideLock(facts)) {
        case LockDecision::none: return;
        case LockDecision::staysUnlocked:
            hostLog(fmt::format("this computer stays unlocked \u2013 its own keyboard or mouse was used {:.0f} s ago",
                                facts.idleSeconds));
            return;
        case LockDecision::lock:
            hostLog(fmt::format("locking this computer after the session (Settings {}, profile {})",
                                facts.setting.value_or("locked"), session.lockOnEnd));
            if (services_.lockScreen) services_.lockScreen();
            else hostLog("nothing can lock the screen here");
    }
}

bool HostController::endSessionsForQuit(QuitReason reason, std::function<void()> done) {
    if (reason == QuitReason::userQuit &&
        std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->waitsForScreenPermission; }))
        reason = QuitReason::restartBySelf;
    const bool keepsPasses = reason == QuitReason::update || reason == QuitReason::restartBySelf;
    if (sessions.empty()) {
        if (keepsPasses) keepPassesForUpdate();
        return false;
    }
    const QuitTexts texts = quitTexts(reason);
    const bool final = reason == QuitReason::userQuit;
    std::vector<SignalMessage> farewells, lanFarewells;
    bool someShown = false;
    for (auto& s : std::vector(sessions)) {
        if (std::find(sessions.begin(), sessions.end(), s) == sessions.end()) continue;  // an extra window that went with its session
        SignalMessage bye("bye");
        bye.sid = s->id;
        bye.reason = texts.bye;
        if (final) bye.final = true;
        bye.code = texts.code;
        bye.stats = byeStatistics(*s, texts.endReason);
        bool lan = services_.lanHasPeer && services_.lanHasPeer(s->id);
        (lan ? lanFarewells : farewells).push_back(std::move(bye));
        someShown = someShown || s->noticeNow().state == ControlledSession::Notice::shown;
        endSession(s, false, std::string(texts.log), std::nullopt, final);
    }
    auto group = std::make_shared<QuitGroup>();
    group->done = std::move(done);
    if (services_.lanSend)
        for (auto& m : lanFarewells) services_.lanSend(m);
    // The figures stay pending until the final request is known to have carried them.
    for (auto& m : farewells)
        if (m.stats && holdsFigures(*m.stats)) pendingFigures.keep(*m.sid, "host", *m.stats);
    if (signaling.isOpen()) {
        group->enter();
        std::weak_ptr<bool> alive = alive_;
        signaling.close(farewells, [this, alive, group, farewells](bool ok) {
            if (ok && alive.lock())
                for (auto& m : farewells) pendingFigures.drop(*m.sid, "host");
            group->leave();
        });
    }
    // The passes go to the file once the farewells are out (the grants were cut when the sessions ended).
    if (keepsPasses) keepPassesForUpdate();
    if (reason == QuitReason::update && someShown) {
        if (services_.showBanner) {
            BannerState banner;
            banner.text = "Kestrelon is updating \u2013 the session continues in a moment";
            services_.showBanner(banner);
        }
        group->enter();
        dispatch::mainQueue().asyncAfter(1800ms, [group] { group->leave(); });
    }
    // The caller hears back on the main queue, never inside this call.
    dispatch::mainQueue().async([group] { group->leave(); });
    return true;
}

}  // namespace kn
