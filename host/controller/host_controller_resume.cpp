// Resume tokens in a request: windows for another monitor, invitation links, group-call passes and
// sessions that come back.

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "host/controller/request_facts.h"
#include "host/controller/resume_tokens.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"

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
    HostedGroupCall* call = nullptr;
    if (link->longEnough() && services_.groupCalls) {
        call = services_.groupCalls->callForInvite(link->invite());
        if (!call)
            if (auto place = services_.groupCalls->movedInvite(link->invite())) {
                hostLog(fmt::format("an invite of a call that went on at {} – the guest is sent there", *place));
                rejectJoin(f.sid, "join-moved", "join-moved:" + *place);
                return true;
            }
    }
    const std::string guest = link->guestDigits();
    bool codeRight = call && call->inviteIsValid(link->invite(), link->passcode());
    if (call && codeRight && !link->pass().empty() && guest.size() == 9) {
        std::weak_ptr<bool> alive = alive_;
        const std::string sid = f.sid;
        auto takeDismissal = [this, sid] { dismissConsent.erase(sid); };
        call->onJoinAnswer = [this, alive, sid, takeDismissal](bool admitted) {
            if (alive.expired()) return;
            takeDismissal();
            rejectJoin(sid, admitted ? "join-admitted" : "join-denied", std::nullopt);
        };
        call->onJoinMoved = [this, alive, sid, takeDismissal](const std::string& place) {
            if (alive.expired()) return;
            takeDismissal();
            rejectJoin(sid, "join-moved", "join-moved:" + place);
        };
        HostedGroupCall::JoinRequest join{text::newUuidText(), sid, guest, text::prefixCharacters(f.identity.displayName(), 80), link->pass()};
        auto* directory = services_.groupCalls;
        const std::string invite = link->invite();
        // Giving the request up takes the guest out of the waiting room, if the call is still here.
        dismissConsent[sid] = [this, directory, invite, id = join.id, sid] {
            HostedGroupCall* waitingIn = directory->callForInvite(invite);
            std::string requestID = id;
            auto& entries = dismissConsent;
            entries.erase(sid);  // this closure is gone from here on: only the copies above are used
            if (waitingIn) waitingIn->withdrawJoinRequest(requestID);
        };
        call->addJoinRequest(join);
        return true;
    }
    std::string idPart = guest.size() == 9 ? "there" : fmt::format("missing ({} parts)", link->parts.size());
    hostLog(fmt::format("an invite to a group call that isn't valid – refused (call {}, passcode {}, pass {}, ID {})",
                        call ? "found" : "not found", codeRight ? "right" : "wrong",
                        link->longEnough() && !link->pass().empty() ? "there" : "missing", idPart));
    rejectJoin(f.sid, "join-invalid", std::nullopt);
    return true;
}

void HostController::rejectJoin(const std::string& sid, const std::string& code, const std::optional<std::string>& sentence) {
    SignalMessage reject("reject");
    reject.sid = sid;
    reject.code = code;
    reject.reason = sentence.value_or(code);
    sendSignal(reject);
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
    std::erase_if(resumeGroups, [&](auto& e) { return noGrant(e.first); });
    std::erase_if(resumeCalls, [&](auto& e) { return noGrant(e.first); });
    std::erase_if(quietPasses, [&](auto& e) { return noGrant(e.first); });
    std::erase_if(updatedPasses, noGrant);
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
    auto hub = successorOf.lock();
    bool staysSuccessor = successorToken == token;
    std::vector<std::shared_ptr<ControlledSession>> olds;
    auto list = sessions;
    for (auto& old : list) {
        if (old->resumeToken != token) continue;
        if (old == hub) staysSuccessor = true;
        olds.push_back(old);
        control = old->allowControl;
        permissions = old->permissions;
        answerByeWithStatistics(old);
        endSession(old, false, std::nullopt, std::nullopt, false);
    }
    if (!permissions)
        if (auto p = resumePermissions.find(token); p != resumePermissions.end()) permissions = p->second;
    resumePermissions.erase(token);
    std::optional<ResumedCall> callState;
    if (auto c = resumeCalls.find(token); c != resumeCalls.end()) {
        callState = c->second;
        resumeCalls.erase(c);
    }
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
    if (auto q = quietPasses.find(token); q != quietPasses.end()) {
        quietUpdateRequests[f.sid] = {q->second, updatedPasses.erase(token) > 0};
        quietPasses.erase(q);
    }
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
    auto files = unfinishedSends.extract(token);
    auto group = resumeGroups.extract(token);
    auto s = sessionWithID(f.sid);
    if (!s) return true;
    if (callState) {
        s->held = callState->held;
        s->callBack = callState->callBack;
    }
    handBackTerminals(token, s);
    if (files && services_.resendFiles) services_.resendFiles(s, std::move(files.mapped()));
    if (group) {
        s->groupAgreed = group.mapped().agreed;
        s->groupCall = group.mapped().call;
        s->groupEpoch = group.mapped().epoch;
    }
    // The passes the old sessions asked for are issued anew to the session that took their place, under
    // the tokens their callers already hold.
    for (auto& [passToken, pass] : groupPasses) {
        auto giver = pass.session.lock();
        if (!giver || std::find(olds.begin(), olds.end(), giver) == olds.end()) continue;
        pass.session = s;
        pass.expires = dispatch::wallNow() + std::chrono::seconds(28800);
    }
    if (staysSuccessor) {
        successorOf = s;
        successorToken = s->resumeToken;
        hubLostSince.reset();
        hostLog("the group call's hub is back on a new connection – still its successor");
    }
    if (accountName) sessionLog_->addNote(s->logID, "Signed in with the password of " + *accountName + " (technician)");
    return true;
}

}  // namespace kn
