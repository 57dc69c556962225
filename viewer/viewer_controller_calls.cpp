// The technician's switches of a call: hold, mute and speaker, each handed to the group call when the
// session is one of its legs, and passed on to the screen session that carries the call's voice.

#include <algorithm>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

float ViewerController::customerVoiceGain() const {
    double gain = session.defaults ? session.defaults->doubleValue("customerVoiceGain") : 1.0;
    return float(std::clamp(gain, 1.0, 4.0));
}

bool ViewerController::isLive() const {
    return call.callSince &&
           (session.phase.kind == Phase::Kind::connected || session.phase.kind == Phase::Kind::reconnecting);
}

void ViewerController::setCallHold(bool on) {
    if (session.mode != Mode::call || session.phase.kind == Phase::Kind::ended) return;
    if (auto group = call.group.lock()) return group->setHold(on);
    if (call.onHold == on) return;
    call.onHold = on;
    log::write("call", on ? "on hold" : "taken back from hold");
    if (services.microphone) services.microphone->setMuted(on || call.callMuted);
    if (services.customerVoice) services.customerVoice->setGain(on || call.callSpeakerOff ? 0.0f : customerVoiceGain());
    if (sound.voiceParked)
        if (auto carrier = call.carrier.lock()) {
            carrier->setCallMuted(on || call.callMuted);
            carrier->applyCustomerVoiceGain(on || call.callSpeakerOff);
        }
    if (!on) {
        if (std::exchange(call.cameraBeforeHold, false)) setCallCamera(true);
    } else {
        call.cameraBeforeHold = call.cameraOn;
        if (call.cameraOn) setCallCamera(false);
    }
    changed("onHold");
    sendToRemote({{"t", "call-hold"}, {"on", on}});
}

void ViewerController::setCallMuted(bool muted) {
    if (auto group = call.group.lock()) return group->setMuted(muted);
    call.callMuted = muted;
    auto& mic = services.microphone;
    if (mic) mic->setMuted(muted || call.onHold);
    voice.micOn = !muted && mic && mic->running();
    changed("callMuted");
    if (sound.voiceParked)
        if (auto carrier = call.carrier.lock()) carrier->setCallMuted(muted || call.onHold);
}

void ViewerController::applyCustomerVoiceGain(bool off) {
    if (auto group = call.group.lock()) return group->setSpeakerOff(off);
    call.callSpeakerOff = off;
    if (services.customerVoice) services.customerVoice->setGain(off || call.onHold ? 0.0f : customerVoiceGain());
    changed("callSpeakerOff");
    if (sound.voiceParked)
        if (auto carrier = call.carrier.lock()) carrier->applyCustomerVoiceGain(off || call.onHold);
}

void ViewerController::setCallCamera(bool on, const std::optional<std::string>& device) {
    if (session.mode != Mode::call) return;
    if (auto group = call.group.lock()) return group->setCamera(on, device);
    media.cameraProblem.reset();
    changed("cameraProblem");
    if (on) {
        const bool available = talk.callCameraAvailable || media.callCameraAvailable;
        if (!available || voice.cameraStarting || session.phase.kind == Phase::Kind::ended) return;
        voice.cameraStarting = true;
        cameraAccessAnswered(true, device);
        return;
    }
    voice.cameraStarting = false;
    if (media.cameraSender) media.cameraSender->setTrack(nullptr);
    if (media.camera) media.camera->stop();
    call.cameraOn = false;
    changed("cameraOn");
    sendCameraWish();
}

void ViewerController::startCallShare(const std::optional<ShareCandidate>& candidate) {
    if (session.mode != Mode::call) return;
    if (auto group = call.group.lock()) return group->startShare(candidate);
    media.shareProblem.reset();
    changed("shareProblem");
    if (!candidate) return setScreenShare(true);
    const bool available = talk.callShareAvailable || media.callShareAvailable;
    if (!available || session.phase.kind == Phase::Kind::ended) return;
    if (!media.callShare && services.makeShare) media.callShare = services.makeShare();
    if (!media.callShare) return;
    auto capture = media.callShare;
    capture->stop();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // The exclusion is asked on the capture's thread: the set is read there from the service.
    auto own = services.ownShareWindows;
    capture->start(
        *candidate, [own] { return own ? own() : std::set<std::uint64_t>{}; },
        [weak](std::optional<std::string> error) {
            dispatch::mainQueue().async([weak, error] {
                if (auto v = weak.lock()) v->shareEnded(error);
            });
        },
        [weak, capture, chosen = *candidate](std::optional<std::string> error) {
            dispatch::mainQueue().async([weak, capture, chosen, error] {
                if (auto v = weak.lock()) v->shareStarted(error, capture, chosen);
                else if (!error) capture->stop();
            });
        });
}

void ViewerController::sendShareInfo(const ShareCandidate& candidate) {
    if (session.mode != Mode::call || !(talk.callShareAvailable || media.callShareAvailable)) return;
    sendToRemote(shareInfoMessage(candidate));
}

}  // namespace kn
