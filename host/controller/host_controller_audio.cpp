// This computer's sound and the customer's voice, kept in line with the sessions: one sound encoder
// per encoding the listening viewers asked for, fed by the capture's sound hook, and one voice rate,
// packet length, expected loss and pause rule for everybody who hears the customer.

#include <fmt/format.h>

#include <algorithm>

#include "account/account_store.h"
#include "app/settings/managed_settings.h"
#include "host/controller/data_limits.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

using Mode = ControlledSession::Mode;

struct HostController::SoundState {
    // Guards the encoders and the kinds fed; never held while encoding or sending.
    std::mutex audioCodecLock;
    std::vector<std::pair<AudioKind, std::shared_ptr<audio::AudioEncoder>>> audioEncoders;
    std::vector<AudioKind> audioKindsInUse;
    // Guards the voice outlets and the count of voice packets sent.
    std::mutex voiceLock;
    std::vector<std::shared_ptr<AudioOutlet>> voiceListeners;
    std::int64_t voicePackets = 0;
    std::shared_ptr<SoundFanout> fanout;

    void encode(const audio::Pcm& pcm) {
        std::vector<std::shared_ptr<audio::AudioEncoder>> fed;
        {
            std::lock_guard guard(audioCodecLock);
            for (auto& kind : audioKindsInUse)
                for (auto& [k, encoder] : audioEncoders)
                    if (k == kind) fed.push_back(encoder);
        }
        for (auto& encoder : fed) encoder->encode(pcm);
    }
    void sendVoice(const std::string& packet) {
        std::vector<std::shared_ptr<AudioOutlet>> outlets;
        {
            std::lock_guard guard(voiceLock);
            outlets = voiceListeners;
            if (!outlets.empty()) ++voicePackets;
        }
        for (auto& o : outlets)
            if (o && o->isOpen()) o->send(packet);
    }
};

void HostController::setUpSound() {
    soundState = std::make_shared<SoundState>();
    soundState->fanout = soundFanout;
    auto mic = services_.customerMicrophone;
    if (!mic) return;
    std::weak_ptr<SoundState> state = soundState;
    mic->onPacket = [state](const std::string& packet) {
        if (auto s = state.lock()) s->sendVoice(packet);
    };
    std::weak_ptr<bool> alive = alive_;
    mic->onProcessingChanged = [this, alive] {
        dispatch::mainQueue().async([this, alive] {
            if (alive.lock()) reportMicrophoneProcessing();
        });
    };
    // A microphone that stopped by itself is off for the technicians too.
    mic->onFailure = [this, alive](const std::string& message) {
        dispatch::mainQueue().async([this, alive, message] {
            if (!alive.lock() || !micOn) return;
            micOn = false;
            setCustomerMicrophone(std::nullopt, message);
        });
    };
}

std::vector<AudioKind> HostController::audioKindsInUse() const {
    std::lock_guard guard(soundState->audioCodecLock);
    return soundState->audioKindsInUse;
}

std::vector<AudioKind> HostController::audioEncoderKinds() const {
    std::lock_guard guard(soundState->audioCodecLock);
    std::vector<AudioKind> kinds;
    for (auto& [kind, encoder] : soundState->audioEncoders) kinds.push_back(kind);
    return kinds;
}

std::size_t HostController::voiceListenerCount() const {
    std::lock_guard guard(soundState->voiceLock);
    return soundState->voiceListeners.size();
}

SessionSoundFacts HostController::sessionSound(const ControlledSession& session) const {
    return services_.sessionSound ? services_.sessionSound(session) : SessionSoundFacts{};
}

double HostController::effectiveUploadLimit(const ControlledSession& session) const {
    const double up = uploadLimit(*defaults_);
    const double peer = session.viewerDownLimit();
    return up > 0 && peer > 0 ? std::min(up, peer) : std::max(up, peer);
}

void HostController::updateAudioLater() {
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().async([this, alive] {
        if (alive.lock()) updateAudio();
    });
}

std::shared_ptr<audio::AudioEncoder> HostController::makeAudioEncoder(const AudioKind& kind) {
    std::shared_ptr<audio::AudioEncoder> encoder;
    if (kind.codec == AudioKind::Codec::opus)
        encoder = std::make_shared<audio::AudioEncoder>(audio::Codec::opus, kind.kbps, kind.kbps <= 64 ? 1 : 2, kind.frames);
    else
        encoder = std::make_shared<audio::AudioEncoder>(audio::Codec::aac, kind.kbps, 2);
    encoder->skipsSilence = true;
    encoder->logsStart = operatorLogging();
    // The packet hook holds the fan-out weakly and its own encoder without ownership.
    std::weak_ptr<SoundFanout> fanout = soundFanout;
    auto* self = encoder.get();
    encoder->onPacket = [fanout, kind, self](const std::string& packet) {
        if (auto f = fanout.lock()) f->send(packet, kind, self->packetTime);
    };
    return encoder;
}

void HostController::encodeCapturedSound(const audio::Pcm& pcm) { soundState->encode(pcm); }

void HostController::updateAudio() {
    std::vector<std::shared_ptr<ControlledSession>> listening;
    std::vector<SessionSoundFacts> facts;
    for (auto& s : sessions) {
        if (s->mode != Mode::screen) continue;
        auto f = sessionSound(*s);
        if (!f.wantsAudio) continue;
        listening.push_back(s);
        facts.push_back(std::move(f));
    }
    std::vector<AudioKind> kinds;
    for (auto& f : facts)
        if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) kinds.push_back(f.kind);
    std::vector<SoundFanout::Listener> listeners;
    {
        auto& st = *soundState;
        std::vector<AudioKind> missing;
        {
            std::lock_guard guard(st.audioCodecLock);
            for (auto& k : kinds)
                if (std::none_of(st.audioEncoders.begin(), st.audioEncoders.end(), [&](auto& e) { return e.first == k; }))
                    missing.push_back(k);
        }
        std::vector<std::pair<AudioKind, std::shared_ptr<audio::AudioEncoder>>> made;
        for (auto& k : missing) made.emplace_back(k, makeAudioEncoder(k));
        std::lock_guard guard(st.audioCodecLock);
        for (auto& m : made) st.audioEncoders.push_back(std::move(m));
        st.audioKindsInUse = kinds;
    }
    for (std::size_t i = 0; i < listening.size(); ++i)
        if (facts[i].audio) listeners.push_back({facts[i].audio, facts[i].kind, listening[i]->wantsSync});
    soundFanout->setListeners(std::move(listeners));

    // The video carries lip-sync stamps while a screen session keeps picture and sound in step.
    const bool sync = std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->mode == Mode::screen && s->wantsSync; });
    if (sync != syncStamping) {
        syncStamping = sync;
        if (services_.setSyncStamping) services_.setSyncStamping(sync);
    }

    if (capturer) {
        std::weak_ptr<SoundState> state = soundState;
        if (!capturer->onSound)
            capturer->onSound = [state](const audio::Pcm& pcm) {
                if (auto s = state.lock()) s->encode(pcm);
            };
        if (capturer->captureAudio != !listening.empty()) {
            capturer->captureAudio = !listening.empty();
            capturer->settingsChanged();
            applyCaptureSettings();
            updateCapture();
        }
    }
    updateCustomerVoice();
    updateFocusTracking();
}

std::vector<std::shared_ptr<ControlledSession>> HostController::voiceCandidates() const {
    std::vector<std::shared_ptr<ControlledSession>> out;
    if (!ManagedSettings::managedValue(*defaults_, ManagedSettings::microphone)) return out;
    for (auto& s : sessions)
        if (s->connected && (s->mode == Mode::screen || s->mode == Mode::call) && s->wantsVoice && !s->held) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<ControlledSession>> HostController::voiceListenerSessions() const {
    auto out = voiceCandidates();
    std::erase_if(out, [](auto& s) { return !s->permissions.microphone; });
    return out;
}

std::vector<std::shared_ptr<VoicePlayer>> HostController::playedVoices() const {
    std::vector<std::shared_ptr<VoicePlayer>> out;
    for (auto& s : sessions)
        if (s->mode == Mode::screen || s->mode == Mode::call)
            if (auto p = sessionSound(*s).player) out.push_back(std::move(p));
    if (backupVoice_)
        if (auto p = backupVoice_->player()) out.push_back(std::move(p));
    return out;
}

void HostController::updateCustomerVoice() {
    const auto listeners = voiceListenerSessions();
    std::vector<SessionSoundFacts> facts;
    for (auto& s : listeners) facts.push_back(sessionSound(*s));
    bool slow = false;
    for (auto& s : listeners) {
        const double limit = effectiveUploadLimit(*s);
        if (limit > 0 && limit <= 250'000) slow = true;
    }
    int kbps = 32;
    if (!facts.empty()) {
        kbps = std::min_element(facts.begin(), facts.end(), [](auto& a, auto& b) { return a.voiceKbpsWanted < b.voiceKbpsWanted; })
                   ->voiceKbpsWanted;
        if (slow) kbps = std::min(kbps, 16);
    }
    std::uint32_t frames = 960;
    if (slow || kbps <= 16)
        frames = !facts.empty() && std::all_of(facts.begin(), facts.end(), [](auto& f) { return f.takesLongSound; }) ? 2880 : 960;
    int loss = 0;
    for (auto& f : facts) loss = std::max(loss, f.voiceLossWanted);
    loss = std::clamp(loss, 0, 30);
    const bool pauses = !facts.empty() && std::all_of(facts.begin(), facts.end(), [](auto& f) { return f.takesVoicePauses; });
    micKbps = kbps;
    micFrames = frames;
    auto mic = services_.customerMicrophone;
    if (mic) {
        mic->setRate(kbps, frames);
        mic->encoder().setLoss(loss);
        mic->encoder().setOnlySpeech(pauses);
    }
    {
        std::vector<std::shared_ptr<AudioOutlet>> outlets;
        for (auto& f : facts)
            if (f.voice) outlets.push_back(f.voice);
        std::lock_guard guard(soundState->voiceLock);
        soundState->voiceListeners = std::move(outlets);
    }
    if (!listeners.empty()) {
        micOff.cancel();
        micOff = {};
    }
    // The microphone indicator follows micOn where it is shown (the call window); nothing else here.
    if (!micOn) return;
    if (!listeners.empty()) {
        if (mic) mic->setListener(playedVoices());
        return;
    }
    if (micOff) return;
    std::weak_ptr<bool> alive = alive_;
    micOff = dispatch::mainQueue().asyncAfter(std::chrono::seconds(2), [this, alive] {
        if (alive.lock()) micOffIfUnused();
    });
}

void HostController::micOffIfUnused() {
    micOff = {};
    if (!micOn || !voiceListenerSessions().empty()) return;
    if (auto mic = services_.customerMicrophone) {
        mic->stop();
        mic->setVoiceProcessing(true);
    } else if (services_.switchMicrophone) {
        services_.switchMicrophone(false);
    }
    micOn = false;
    setCustomerMicrophone(std::nullopt, std::nullopt);
}

}  // namespace kn
