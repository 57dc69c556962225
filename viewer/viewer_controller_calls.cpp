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
    if (on && session.phase.kind == Phase::Kind::ended) return;
    call.cameraOn = on;
    changed("cameraOn");
}

}  // namespace kn
