// The technician's voice in a call: the microphone's hooks (packets out on the "audio" channel, the echo
// gate, the level, the recording), the flag that the customer is speaking, the start of a call, a call
// carried by a screen session to the same computer, and a monitor window joined to its session.

#include <fmt/format.h>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr auto kEchoHold = std::chrono::milliseconds(300);
constexpr auto kSpeakingTick = std::chrono::milliseconds(200);

}  // namespace

Microphone::Hooks ViewerController::microphoneHooks() {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    Microphone::Hooks hooks;
    hooks.packet = [weak](const std::string& packet) {
        if (auto v = weak.lock()) v->sendVoicePacket(packet);
    };
    hooks.hold = [weak] {
        auto v = weak.lock();
        return v && v->holdsMicrophone();
    };
    hooks.pcm = [weak](const std::vector<float>& samples, int rate) {
        if (auto v = weak.lock()) v->recordMicrophone(samples, rate);
    };
    hooks.level = [weak](float level) {
        if (auto v = weak.lock()) v->microphoneLevel(level);
    };
    // The last two change what the views show: they run on the main queue.
    hooks.processingChanged = [weak](bool on) {
        dispatch::mainQueue().async([weak, on] {
            if (auto v = weak.lock()) v->microphoneProcessingChanged(on);
        });
    };
    hooks.stopped = [weak](std::optional<std::string> error) {
        dispatch::mainQueue().async([weak, error = std::move(error)] {
            if (auto v = weak.lock()) v->microphoneStopped(error);
        });
    };
    return hooks;
}

void ViewerController::setAudioChannel(std::shared_ptr<ViewerChannel> channel) {
    std::lock_guard guard(sound.audioLock);
    sound.audioChannel = std::move(channel);
}

void ViewerController::sendVoicePacket(const std::string& packet) {
    std::shared_ptr<ViewerChannel> channel;
    {
        std::lock_guard guard(sound.audioLock);
        channel = sound.audioChannel;
    }
    // Voice is never queued: a late packet is worth less than none.
    if (!channel || !channel->isOpen() || channel->bufferedAmount() >= kMaxVoiceBuffered) return;
    channel->send(webrtc::DataBuffer{packet, true});
}

bool ViewerController::echoGateHolds() const {
    if (services.headphonesInUse && services.headphonesInUse()) return false;
    std::lock_guard guard(voiceLevels->lock);
    return voiceLevels->heardAt && dispatch::now() - *voiceLevels->heardAt < kEchoHold;
}

bool ViewerController::holdsMicrophone() const {
    if (sound.feedsDeviceMic.load()) return false;
    if (services.microphone && services.microphone->processing()) return false;
    return echoGateHolds();
}

void ViewerController::recordMicrophone(const std::vector<float>& samples, int sampleRate) {
    {
        std::lock_guard guard(recording.frameLock);
        if (!recording.recorder) return;
    }
    if (samples.empty()) return;
    const bool processing = services.microphone && services.microphone->processing();
    // Without voice processing, sound the gate holds back is the customer's voice from the speakers.
    if (!processing && echoGateHolds()) return;
    recordSound({samples}, sampleRate, "microphone");
}

void ViewerController::microphoneLevel(float level) {
    std::lock_guard guard(voiceLevels->lock);
    voiceLevels->ownPeak = std::max(voiceLevels->ownPeak, level);
}

void ViewerController::microphoneProcessingChanged(bool on) {
    if (!services.microphone || !services.microphone->running()) return;
    voice.micProcessing = on;
    changed("micProcessing");
}

void ViewerController::microphoneStopped(const std::optional<std::string>& error) {
    voice.micOn = voice.micProcessing = false;
    voice.micError = error;
    changed("micOn");
    changed("micProcessing");
    changed("micError");
}

void ViewerController::groupVoiceMixed(const std::vector<float>& samples, int sampleRate) {
    if (services.microphone) services.microphone->deliver(samples, sampleRate);
}

void ViewerController::watchCustomerSpeaking(bool on) {
    speakingTimer = dispatch::RepeatingTimer();
    if (talk.customerSpeaking) {
        talk.customerSpeaking = false;
        changed("customerSpeaking");
    }
    if (!on) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    speakingTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), kSpeakingTick, [weak] {
        auto v = weak.lock();
        if (!v) return;
        bool speaking;
        {
            std::lock_guard guard(v->voiceLevels->lock);
            speaking = v->voiceLevels->heardAt && dispatch::now() - *v->voiceLevels->heardAt < kEchoHold;
        }
        if (speaking == v->talk.customerSpeaking) return;
        v->talk.customerSpeaking = speaking;
        v->changed("customerSpeaking");
    });
}

void ViewerController::callStarted() {
    auto group = call.group.lock();
    if (!call.callSince) {
        call.callSince = dispatch::wallNow();
        changed("callSince");
        if (!group) countFeature("voice_call");
    }
    if (group || (services.microphone && services.microphone->running())) return;
    if (!sound.voiceParked) setMicrophone(true);
}

void ViewerController::carryCall(const std::shared_ptr<ViewerController>& callViewer) {
    if (!callViewer) return;
    book.carriedCall = callViewer;
    book.carriedOnConnection = connect.connectionNumber;
    auto& mic = services.microphone;
    if (!voice.carriesCall) {
        voice.carriesCall = true;
        book.micBeforeCall = mic && mic->running();
    }
    if (!sound.customerMicOn && !voice.customerMicAsking) askCustomerMic(true);
    applyCustomerVoiceGain(callViewer->call.callSpeakerOff);
    call.callMuted = callViewer->call.callMuted;
    changed("callMuted");
    if (!mic || !mic->running()) return setMicrophone(true);
    mic->setMuted(call.callMuted);
    voice.micOn = !call.callMuted;
    changed("micOn");
}

void ViewerController::releaseCarriedCall() {
    voice.carriesCall = false;
    book.carriedCall.reset();
    if (!book.micBeforeCall) setMicrophone(false);
    call.callMuted = false;
    changed("callMuted");
    applyCustomerVoiceGain(false);
}

void ViewerController::setCarrier(const std::shared_ptr<ViewerController>& carrier) {
    if (session.mode != Mode::call) return;
    auto old = call.carrier.lock();
    if (carrier) {
        if (old == carrier || !call.callSince || session.phase.kind == Phase::Kind::ended) return;
        if (old && old->voice.carriesCall) old->releaseCarriedCall();
        carrier->carryCall(shared_from_this());
        call.carrier = carrier;
        sound.voiceParked = true;
        changed("voiceParked");
        setMicrophone(false);
        if (services.customerVoice) services.customerVoice->stop();
        sendSoundSettings();
        log::line(fmt::format("Kestrelon viewer: the call to {} goes on in the screen session", session.remoteID));
        return;
    }
    // A carrier that is gone already still leaves the voice parked here: it comes back all the same.
    if (!old && !sound.voiceParked) return;
    call.carrier.reset();
    sound.voiceParked = false;
    changed("voiceParked");
    if (session.phase.kind != Phase::Kind::ended) {
        sendSoundSettings();
        if (!services.microphone || !services.microphone->running()) setMicrophone(true);
    }
    if (old && old->voice.carriesCall) old->releaseCarriedCall();
    log::line(fmt::format("Kestrelon viewer: the call to {} goes on by itself again", session.remoteID));
}

void ViewerController::setStartsWithVideo(bool on) {
    talk.startsWithVideo = on;
    if (on) media.videoCall = true;
}

void ViewerController::attachMonitorWindow(const std::string& displayID, const std::shared_ptr<ViewerController>& parent) {
    connect.monitorOf = parent;
    view.ownMonitor = displayID;
    if (!parent) return;
    remoteSound.hearsRemoteSound = parent->remoteSound.hearsRemoteSound;
    remoteSound.remoteSoundQuality = parent->remoteSound.remoteSoundQuality;
    changed("hearsRemoteSound");
}

}  // namespace kn
