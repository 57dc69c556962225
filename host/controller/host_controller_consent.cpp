// Asking the person at this computer: one panel at a time, each question answered exactly once, by the
// panel, the notification, a withdrawal or the deadline.

#include <fmt/format.h>

#include "app/foundation/feature_usage.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

struct ConsentState {
    HostController::ConsentAsk ask;
    HostController::ConsentHandler handler;
    SessionPermissions start;
    dispatch::TimePoint deadline;
    dispatch::WorkItem timeout;
    bool answered = false;
};

namespace {
std::string notificationBody(const HostController::ConsentAsk& ask) {
    std::string body;
    if (ask.send) {
        body = HostController::fileOfferText(*ask.send);
    } else {
        switch (ask.mode) {
            case ControlledSession::Mode::files: body = "Exchange files with this computer"; break;
            case ControlledSession::Mode::terminal: body = "Run commands in a terminal on this computer"; break;
            case ControlledSession::Mode::call: body = "Voice call: you hear each other. Nothing on your screen is shared."; break;
            default: body = "See and control this computer"; break;
        }
    }
    if (ask.lanCode) body += "\nIn this network · security code " + *ask.lanCode;
    return body;
}
}  // namespace

SessionPermissions HostController::startingPermissions() const {
    auto p = PermissionProfile::find(*defaults_, "permissionProfilePrompt", PermissionProfile::kStandardID);
    return p ? p->permissions : SessionPermissions::none();
}

void HostController::askConsent(ConsentAsk ask, ConsentHandler handler) {
    auto start = startingPermissions();
    std::string nid = "request-" + ask.sid;
    if (acceptedCalls.erase(ask.sid) > 0) {
        log::write("host", "the call was accepted in its notification");
        consentPermissions[ask.sid] = start;
        return handler(ConsentAnswer::accept, start.control);
    }
    if (declinedCalls.erase(ask.sid) > 0) return handler(ConsentAnswer::dismiss, false);

    auto state = std::make_shared<ConsentState>();
    state->ask = ask;
    state->handler = std::move(handler);
    state->start = start;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ConsentState> weakState = state;
    notificationHandlers[nid] = [this, alive, weakState](bool accept) {
        auto s = weakState.lock();
        if (alive.expired() || !s || s->answered) return;
        auto answer = accept ? ConsentAnswer::accept : ConsentAnswer::dismiss;
        if (consentShown_ == s && services_.consentPanels) services_.consentPanels->close(answer);
        else answerConsent(s, answer, s->start);
    };
    if (!pushedSIDs.contains(ask.sid) && services_.postNotification) {
        std::string name = ask.technician.displayName();
        std::string title = ask.send ? name + " wants to send you files"
                            : ask.mode == ControlledSession::Mode::call ? name + " is calling"
                                                                  : name + " wants to connect";
        services_.postNotification(nid, title, notificationBody(ask), ask.mode == ControlledSession::Mode::call ? "callrequest" : "request");
    }
    auto wait = ask.send ? std::chrono::seconds(120) : std::chrono::seconds(60);
    state->deadline = dispatch::now() + wait;
    dismissConsent[ask.sid] = [this, alive, weakState] {
        auto s = weakState.lock();
        if (!alive.expired() && s) withdrawConsent(s);
    };
    // The deadline withdraws the question, whether it waits or shows.
    state->timeout = dispatch::mainQueue().asyncAfter(wait, [this, alive, sid = ask.sid, weakState] {
        if (alive.expired()) return;
        auto s = weakState.lock();
        if (!s || s->answered) return;
        if (auto it = dismissConsent.find(sid); it != dismissConsent.end()) {
            auto withdraw = it->second;
            withdraw();
        }
    });
    consentQueue_.push_back(state);
    if (!consentShowing) showNextConsent();
}

void HostController::showNextConsent() {
    while (!consentQueue_.empty()) {
        auto next = consentQueue_.front();
        consentQueue_.erase(consentQueue_.begin());
        if (next->answered) continue;  // answered while it waited: skipped
        consentShowing = true;
        if (!services_.consentPanels) {
            // Nobody can be asked: the question is dismissed.
            answerConsent(next, ConsentAnswer::dismiss, next->start);
            continue;
        }
        consentShown_ = next;
        consentShowingSID = next->ask.sid;
        ConsentPanels::Request r;
        r.sid = next->ask.sid;
        r.identity = next->ask.technician;
        r.remoteID = next->ask.remoteID;
        r.ip = next->ask.ip;
        r.mode = next->ask.mode;
        r.otherSessions = static_cast<int>(sessions.size());
        r.deadline = next->deadline;
        r.lanCode = next->ask.lanCode;
        r.offersUnattended = next->ask.offersUnattended;
        r.groupWith = next->ask.groupWith;
        r.send = next->ask.send;
        std::weak_ptr<bool> alive = alive_;
        services_.consentPanels->show(r, next->start, [this, alive, next](ConsentPanels::Choice choice) {
            if (alive.expired()) return;
            if (choice.answer == ConsentAnswer::accept && choice.allowUnattended) consentUnattended.insert(next->ask.sid);
            consentShown_.reset();
            consentShowingSID.reset();
            if (choice.answer == ConsentAnswer::accept && choice.profileID) consentProfiles[next->ask.sid] = *choice.profileID;
            answerConsent(next, choice.answer, choice.permissions);
            dispatch::mainQueue().async([this, alive] {
                if (!alive.expired() && !consentShown_) showNextConsent();
            });
        });
        return;
    }
    consentShowing = false;
    sendPendingHello();
}

void HostController::withdrawConsent(const std::shared_ptr<ConsentState>& state) {
    if (state->answered) return;
    if (consentShown_ == state && services_.consentPanels) services_.consentPanels->close(ConsentAnswer::dismiss);
    else answerConsent(state, ConsentAnswer::dismiss, state->start);
}

void HostController::answerConsent(const std::shared_ptr<ConsentState>& state, ConsentAnswer answer,
                                   SessionPermissions permissions) {
    if (state->answered) return;
    state->answered = true;
    state->timeout.cancel();
    const auto& sid = state->ask.sid;
    dismissConsent.erase(sid);
    notificationHandlers.erase("request-" + sid);
    if (services_.removeNotification) services_.removeNotification("request-" + sid);
    bool terminal = state->ask.mode == ControlledSession::Mode::terminal;
    bool control = terminal || permissions.control;
    if (answer != ConsentAnswer::dismiss && answer != ConsentAnswer::block) {
        permissions.control = control;
        if (terminal) permissions.terminal = true;
        consentPermissions[sid] = permissions;
    }
    auto handler = state->handler;
    handler(answer, control);
}

void HostController::consentAnswered(ConsentAnswer answer, bool control, const ConsentAsk& ask, const SignalMessage& request) {
    auto refusal = [&](const std::string& text) { logRefusal(text, ask.remoteID, ask.technician, ask.ip, ask.mode); };
    if (answer == ConsentAnswer::dismiss) {
        SignalMessage m("reject");
        m.sid = ask.sid;
        m.reason = "dismissed";
        sendSignal(m);
        return refusal("Dismissed");
    }
    if (answer == ConsentAnswer::block) {
        countFeature(Feature::customerBlocked);
        if (!ask.remoteID.empty()) access_.blockRequestsFrom(ask.remoteID);
        SignalMessage m("reject");
        m.sid = ask.sid;
        m.reason = "access-denied";
        sendSignal(m);
        return refusal("Blocked");
    }
    // accept, holdAndAccept, endAndAccept, and a merge that found no call to join (no call runs here).
    countFeature(Feature::customerAccepted);
    if (consentUnattended.erase(ask.sid) > 0 && request.account) {
        countFeature(Feature::customerAllowedUnattended);
        log::write("host", fmt::format("unattended access allowed in the prompt for account {} ({})",
                                                 request.account->id, ask.technician.verifiedDomain.value_or("")));
        Supporter s;
        s.id = request.account->id;
        s.name = ask.technician.name;
        s.company = ask.technician.shownCompany();
        s.email = ask.technician.email;
        s.phone = ask.technician.phone;
        s.portrait = request.avatar;
        s.access = Supporter::Access::unattended;
        s.added = dispatch::wallNow();
        s.verifiedDomain = ask.technician.verifiedDomain;
        if (auto it = consentPermissions.find(ask.sid); it != consentPermissions.end()) s.permissions = it->second;
        supporters_->add(std::move(s));
    }
    HostController::Admission a;
    a.sid = ask.sid;
    a.technician = ask.technician;
    a.mode = ask.mode;
    a.control = control;
    a.view = request.view;
    a.remoteID = ask.remoteID;
    a.ip = ask.ip;
    a.kind = "Accepted";
    a.viaLAN = ask.lanCode.has_value();
    acceptRequest(std::move(a));
    if (auto s = sessionWithID(ask.sid)) {
        if (!ask.groupWith.empty()) s->groupAgreed = true;
        if (ask.callerKey) s->callBack = ask.callBack;
    }
}

}  // namespace kn
