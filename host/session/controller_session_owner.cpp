#include "host/session/controller_session_owner.h"

#include "host/controller/host_controller.h"
#include "host/session/host_session.h"

namespace kn {

namespace {
// The controller's own pointer to a session it keeps; none once it let the session go.
std::shared_ptr<ControlledSession> kept(HostController& controller, const HostSession& session) {
    for (auto& s : controller.sessions)
        if (s.get() == &session) return s;
    return nullptr;
}
}  // namespace

void ControllerSessionOwner::sendSignal(const SignalMessage& message) {
    if (auto* c = HostController::current()) c->sendSignal(message);
}

void ControllerSessionOwner::sessionSetUpFinished(HostSession& session, const std::optional<Error>& error) {
    if (error) sessionMadeNoOffer(session);
}

void ControllerSessionOwner::sessionMadeNoOffer(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->connectionNeverStarted(s);
}

void ControllerSessionOwner::endSession(HostSession& session, const std::string& reason, const std::string& message) {
    auto* c = HostController::current();
    auto s = c ? kept(*c, session) : nullptr;
    if (!s) return;
    c->endSession(s, true, message.empty() ? std::nullopt : std::optional<std::string>(message), reason, false);
}

ControlFacts controlFacts(const HostSession& session, const HostController* controller) {
    ControlFacts facts;
    facts.mode = session.mode;
    facts.allowControl = session.allowControlSnapshot;
    facts.viewOnly = session.viewOnly;
    const auto& p = session.permissionsSnapshot;
    facts.permissions.files = p.files;
    facts.permissions.clipboard = p.clipboard;
    facts.permissions.terminal = p.terminal;
    facts.permissions.tunnel = p.tunnel;
    facts.permissions.restart = p.restart;
    facts.permissions.annotate = p.annotate;
    if (!controller) return facts;
    facts.screenHidden = controller->screenHiddenSnapshot;
    facts.loginWindowAgent = controller->services().loginWindowAgent;
    // Unattended access is read from settings and the keychain, which belong to the main queue; the
    // one message that needs it never comes numbered, so it arrives there.
    if (dispatch::mainQueue().isCurrent())
        facts.unattendedAvailable = const_cast<HostController*>(controller)->unattended().isAvailable();
    return facts;
}

void ControllerSessionOwner::handleControlMessage(const Json& message, HostSession& session) {
    if (!dispatcher_) return;
    dispatcher_->handleControlMessage(message, session.shared_from_this(), controlFacts(session, HostController::current()));
}

std::string ControllerSessionOwner::hostID() {
    auto* c = HostController::current();
    return c ? c->id : std::string();
}

SessionMaker controllerSessions(std::shared_ptr<ControlDispatcher> dispatcher) {
    auto owner = std::make_shared<ControllerSessionOwner>(std::move(dispatcher));
    return [owner](std::string id, TechnicianIdentity technician, ControlledSession::Mode mode, bool control) {
        return std::static_pointer_cast<ControlledSession>(
            HostSession::make(std::move(id), mode, control, owner, std::move(technician)));
    };
}

}  // namespace kn
