#include "host/session/controller_session_owner.h"

#include "host/controller/host_controller.h"
#include "host/session/host_session.h"
#include "picture/codec/host/session_picture_codec.h"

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

void ControllerSessionOwner::handleControlMessage(const Json& message, HostSession& session) {
    if (route_) route_(message, session);
}

std::string ControllerSessionOwner::hostID() {
    auto* c = HostController::current();
    return c ? c->id : std::string();
}

std::shared_ptr<PictureCodec> ControllerSessionOwner::makePictureCodec(HostSession&, bool shared, int piecesFormat,
                                                                      PictureCodec::Hooks hooks) {
    return makeSessionPictureCodec(shared, piecesFormat, std::move(hooks));
}

SessionMaker controllerSessions(ControlMessageRoute route) {
    auto owner = std::make_shared<ControllerSessionOwner>(std::move(route));
    return [owner](std::string id, TechnicianIdentity technician, ControlledSession::Mode mode, bool control) {
        return std::static_pointer_cast<ControlledSession>(
            HostSession::make(std::move(id), mode, control, owner, std::move(technician)));
    };
}

}  // namespace kn
