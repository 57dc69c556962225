#include "host/session/controller_session_owner.h"

#include "connect/own/own_switches.h"
#include "host/controller/host_controller.h"
#include "host/session/host_session.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/host/session_picture_codec.h"
#include "platform/display/display.h"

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

std::shared_ptr<PictureCodec> ControllerSessionOwner::makePictureCodec(HostSession& session, bool shared, int piecesFormat,
                                                                      PictureCodec::Hooks hooks) {
    // The moving area of pieces goes as video of a kind the viewer decodes and this computer codes.
    const auto video = pieceVideoKind(session.codecOptions.intra, ScreenCodecEncoder::hardwareHEVCAvailable.load());
    return makeSessionPictureCodec(shared, piecesFormat, std::move(hooks), video);
}

int ControllerSessionOwner::presetFrameRate(HostSession& session, const CapturePreset& preset) {
    auto* c = HostController::current();
    return c ? c->presetFrameRate(session, preset) : preset.fps;
}

int ControllerSessionOwner::sessionFrameRate(HostSession& session) {
    auto* c = HostController::current();
    return c ? c->sessionFrameRate(session) : 60;
}

void ControllerSessionOwner::applyVideoQuality(HostSession&) {
    if (auto* c = HostController::current()) c->applyVideoQuality();
}

PictureFacts ControllerSessionOwner::pictureFacts(HostSession& session) {
    PictureFacts f;
    auto* c = HostController::current();
    if (!c || !c->capturer) return f;
    f.qualityPreset = c->quality == "quality";
    auto bounds = display::displayBounds(c->sessionDisplay(session));
    if (!bounds.null && bounds.width > 0 && bounds.height > 0) f.areaFactor = bounds.width * bounds.height / (2560.0 * 1440.0);
    f.changedTotal = c->capturedChanges(session);
    f.capturedTotal = c->framesHanded(session);
    return f;
}

std::int64_t ControllerSessionOwner::captureChangeCount() {
    auto* c = HostController::current();
    return c && c->capturer ? c->capturer->changedTotal() : 0;
}

void ControllerSessionOwner::updateCapture() {
    if (auto* c = HostController::current()) c->updateCapture();
}

void ControllerSessionOwner::pushFrames(HostSession& session) {
    if (auto* c = HostController::current()) c->pushFrames(session);
}

void ControllerSessionOwner::sendDisplays(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->sendDisplays(s);
}

void ControllerSessionOwner::sendCapabilities(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->sendCapabilities(s);
}

bool ControllerSessionOwner::screenHidden() {
    auto* c = HostController::current();
    return c && c->screenHidden;
}

std::shared_ptr<webrtc::VideoSource> ControllerSessionOwner::screenVideoSource() {
    auto* c = HostController::current();
    return c ? c->videoSource : nullptr;
}

void ControllerSessionOwner::sessionConnected(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->sessionConnected(s);
}

void ControllerSessionOwner::quietUpdateStarted(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->quietUpdateStarted(s);
}

void ControllerSessionOwner::sessionBecameShown(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->sessionBecameShown(s);
}

void ControllerSessionOwner::refreshCallWindow(HostSession&) {
    if (auto* c = HostController::current()) c->refreshCallWindow();
}

UserDefaults& ControllerSessionOwner::defaults() {
    auto* c = HostController::current();
    return c ? c->defaults() : UserDefaults::standard();
}

void ControllerSessionOwner::applyControlPermission() {
    if (auto* c = HostController::current()) c->applyControlPermission();
}

void ControllerSessionOwner::applyPermissions(HostSession& session) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->applyPermissions(s);
}

void ControllerSessionOwner::failSecurityCheck(HostSession& session, PeerVerification::Failure reason) {
    auto* c = HostController::current();
    if (auto s = c ? kept(*c, session) : nullptr) c->failSecurityCheck(s, reason);
}

bool ControllerSessionOwner::ownTransportWanted(bool restricted, bool rollout, bool takesOver) {
    return OwnSwitches::shared().ownTransportWanted(restricted, rollout, takesOver);
}

bool ControllerSessionOwner::ownRollout() {
    auto& switches = OwnSwitches::shared();
    return switches.serverOwnOn && switches.serverOwnOn();
}

double ControllerSessionOwner::customerVoiceBitrate(HostSession& session) {
    auto* c = HostController::current();
    return c ? c->customerVoiceBitrate(session) : 0;
}

SessionMaker controllerSessions(ControlMessageRoute route, InputOpenedRoute inputOpened) {
    auto owner = std::make_shared<ControllerSessionOwner>(std::move(route), std::move(inputOpened));
    return [owner](std::string id, TechnicianIdentity technician, ControlledSession::Mode mode, bool control) {
        return std::static_pointer_cast<ControlledSession>(
            HostSession::make(std::move(id), mode, control, owner, std::move(technician)));
    };
}

}  // namespace kn
