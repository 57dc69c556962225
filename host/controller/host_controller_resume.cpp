// Resume tokens in a request: windows for another monitor, invitation links, group-call passes and
// sessions that come back.

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "host/controller/request_facts.h"
#include "host/controller/resume_tokens.h"
#include "platform/log/log.h"

namespace kn {

namespace {
void hostLog(const std::string& sentence) { log::write("host", sentence); }
constexpr int kMostExtraWindows = 8;
}  // namespace

bool HostController::extraWindowOrJoin(const SignalMessage& m, const RequestFacts& f) {
    if (!m.resume) return false;
    const std::string& resume = *m.resume;
    auto monitorOf = ResumeTokens::monitorParent(resume);
    auto kept = extraTokens.find(resume);
    if (monitorOf || kept != extraTokens.end()) {
        std::shared_ptr<ControlledSession> parent;
        for (auto& s : sessions) {
            if (s->mode != ControlledSession::Mode::screen || !s->extraOf.expired()) continue;
            bool fits = monitorOf ? s->resumeToken == *monitorOf : (kept != extraTokens.end() && s->logID == kept->second);
            if (fits) {
                parent = s;
                break;
            }
        }
        int extras = 0;
        if (parent)
            for (auto& s : sessions)
                if (s->extraOf.lock() == parent) ++extras;
        if (!parent || parent->remoteID != f.callerID || parent->viaLAN != f.viaLAN || extras >= kMostExtraWindows) {
            hostLog("a window for another monitor of a session that isn't running – refused");
            plainRefusal(f.sid, "access-denied");
            return true;
        }
        if (!monitorOf) {
            extraTokens.erase(kept);
            auto list = sessions;
            for (auto& s : list)
                if (s->resumeToken == resume && !s->extraOf.expired()) endSession(s, true, std::nullopt, std::nullopt, true);
        }
        auto a = admissionFor(f, m, "Extra window");
        a.technician = parent->technician;
        a.mode = ControlledSession::Mode::screen;
        a.control = parent->allowControl;
        a.logID = parent->logID;
        a.extraOf = parent;
        acceptRequest(std::move(a));
        return true;
    }
    if (f.mode != ControlledSession::Mode::call) return false;
    auto link = ResumeTokens::parseJoinLink(resume);
    if (!link) return false;
    // No group call is carried on this computer yet, so no invitation can be found: every link is
    // answered as one of a call that is not here.
    std::string idPart = link->guestDigits().size() == 9 ? "there"
                                                          : fmt::format("missing ({} parts)", link->parts.size());
    hostLog(fmt::format("an invite to a group call that isn't valid – refused (call {}, passcode {}, pass {}, ID {})",
                        "not found", "wrong", link->longEnough() && !link->pass().empty() ? "there" : "missing", idPart));
    SignalMessage reject("reject");
    reject.sid = f.sid;
    reject.code = "join-invalid";
    reject.reason = "join-invalid";
    sendSignal(reject);
    return true;
}

bool HostController::groupCallPass(const SignalMessage& m, const RequestFacts& f) {
    auto now = dispatch::wallNow();
    std::erase_if(groupPasses, [&](auto& e) { return e.second.expires <= now; });
    if (f.mode != ControlledSession::Mode::call || !m.resume) return false;
    auto it = groupPasses.find(*m.resume);
    if (it == groupPasses.end()) return false;
    // Who presents the pass: the caller ID over the server link, the stated "from" over the LAN. A pass
    // fits only a caller that is known and equal to the one it was given for.
    std::string presenter = f.viaLAN ? m.from.value_or("") : f.callerID;
    if (presenter.empty() || it->second.caller.empty() || presenter != it->second.caller) {
        hostLog(fmt::format("a group call's pass from another computer ({}, given for {}) – asked as any call",
                            presenter.empty() ? "unknown" : presenter, it->second.caller));
        return false;
    }
    groupPasses.erase(it);
    continuedCalls.insert(f.sid);
    hostLog(fmt::format("a group call's new hub with this computer's pass – taken without asking ({})",
                        f.viaLAN ? "caller " + presenter + " proved in this network" : "caller " + presenter + " confirmed"));
    auto a = admissionFor(f, m, "Group call");
    a.mode = ControlledSession::Mode::call;
    acceptRequest(std::move(a));
    if (auto s = sessionWithID(f.sid)) {
        s->groupAgreed = true;
        s->cameWithPass = true;
    }
    return true;
}

bool HostController::resumedSession(const SignalMessage& m, const RequestFacts& f) {
    auto now = dispatch::wallNow();
    std::erase_if(resumeGrants, [&](auto& e) { return e.second.expires <= now; });
    auto noGrant = [&](const std::string& token) { return !resumeGrants.contains(token); };
    std::erase_if(accountPasses, [&](auto& e) { return noGrant(e.first); });
    std::erase_if(unfinishedSends, [&](auto& e) { return noGrant(e.first); });
    std::erase_if(presentTokens, [&](const std::string& token) {
        return noGrant(token) && std::none_of(sessions.begin(), sessions.end(), [&](auto& s) { return s->resumeToken == token; });
    });
    if (!m.resume) return false;
    const std::string token = *m.resume;
    auto it = resumeGrants.find(token);
    if (it == resumeGrants.end()) return false;
    // A grant left by a session admits only that session's caller (over the LAN, the digits of the
    // stated "from"); a bare bearer pass has no caller and admits whoever holds it.
    if (!it->second.caller.empty()) {
        std::string presenter = f.viaLAN ? digitsOnly(m.from.value_or("")) : f.callerID;
        if (presenter != it->second.caller) {
            hostLog("a session's pass presented by another caller – kept, the request is checked as any other");
            return false;
        }
    }
    auto grant = it->second;
    resumeGrants.erase(it);
    bool control = grant.control;
    std::optional<SessionPermissions> permissions;
    auto list = sessions;
    for (auto& old : list) {
        if (old->resumeToken != token) continue;
        control = old->allowControl;
        permissions = old->permissions;
        answerByeWithStatistics(old);
        endSession(old, false, std::nullopt, std::nullopt, false);
    }
    if (!permissions)
        if (auto p = resumePermissions.find(token); p != resumePermissions.end()) permissions = p->second;
    resumePermissions.erase(token);
    std::optional<std::string> logID;
    if (auto l = resumeLogIDs.find(token); l != resumeLogIDs.end()) {
        logID = l->second;
        resumeLogIDs.erase(l);
    }
    std::optional<std::string> accountName;
    if (auto a = accountPasses.find(token); a != accountPasses.end()) {
        accountName = a->second;
        accountPasses.erase(a);
    }
    if (grant.mode == ControlledSession::Mode::call) continuedCalls.insert(f.sid);
    if (!accountName) quietSessions.insert(f.sid);
    std::optional<std::string> unattendedKey;
    if (auto u = unattendedTokens.find(token); u != unattendedTokens.end()) {
        unattendedKey = u->second;
        unattendedTokens.erase(u);
    }
    bool locked = lockedTokens.erase(token) > 0;
    auto a = admissionFor(f, m, accountName ? "Account password" : "Resumed");
    a.technician = grant.technician;
    a.mode = grant.mode;
    a.control = control;
    a.logID = logID;
    a.unattendedKey = unattendedKey;
    a.screenLocked = locked;
    a.permissions = permissions;
    a.sharesPicture = presentTokens.contains(token);
    acceptRequest(std::move(a));
    if (auto s = sessionWithID(f.sid)) handBackTerminals(token, s);
    if (auto s = sessionWithID(f.sid); s && accountName)
        sessionLog_->addNote(s->logID, "Signed in with the password of " + *accountName + " (technician)");
    return true;
}

}  // namespace kn
