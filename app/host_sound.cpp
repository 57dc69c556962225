// The host controller's sound parts on this computer: the customer's microphone on the sound server's
// default input, the customer's camera on the first capture device, the sessions' "audio" and "voice"
// channels as the sound's outlets, and the video's lip-sync stamps.

#include <mutex>

#include "app/host_parts.h"
#include "host/session/host_session.h"
#include "picture/pipeline/sync_clock.h"

namespace kn {

namespace {

// A session's data channel as the sending end of sound packets (binary messages).
class ChannelOutlet final : public AudioOutlet {
public:
    explicit ChannelOutlet(std::weak_ptr<webrtc::DataChannel> channel) : channel_(std::move(channel)) {}
    bool isOpen() const override {
        auto c = channel_.lock();
        return c && c->state() == webrtc::DataChannelState::open;
    }
    std::uint64_t bufferedAmount() const override {
        auto c = channel_.lock();
        return c ? c->bufferedAmount() : 0;
    }
    bool send(const std::string& bytes) override {
        auto c = channel_.lock();
        return c && c->send(webrtc::DataBuffer{bytes, true});
    }

private:
    std::weak_ptr<webrtc::DataChannel> channel_;
};

SessionSoundFacts hostSessionSound(const ControlledSession& session) {
    SessionSoundFacts out;
    auto* s = dynamic_cast<const HostSession*>(&session);
    if (!s) return out;
    out.wantsAudio = s->wantsAudio;
    const auto settings = s->voiceSettings();
    out.kind = AudioKind{settings.codec == AudioCodec::opus ? AudioKind::Codec::opus : AudioKind::Codec::aac, settings.kbps,
                         settings.frames};
    if (s->audioChannel) out.audio = std::make_shared<ChannelOutlet>(s->audioChannel);
    if (s->voiceChannel) out.voice = std::make_shared<ChannelOutlet>(s->voiceChannel);
    out.voiceKbpsWanted = s->voiceKbpsWanted;
    out.voiceLossWanted = s->voiceLossWanted;
    out.takesLongSound = s->takesLongSound;
    out.takesVoicePauses = s->viewerTakesVoicePauses;
    {
        std::lock_guard guard(s->heardLock);
        out.heardAt = std::chrono::duration<double>(s->heard.time_since_epoch()).count();
    }
    // No player of the technician's voice exists on this computer yet: no voices to keep out of the
    // microphone.
    return out;
}

}  // namespace

void fillHostSound(HostController::Services& services) {
    services.customerMicrophone = makeCustomerMicrophone();
    services.customerCamera = std::make_shared<CustomerCamera>(CustomerCamera::firstDevice());
    services.sessionSound = hostSessionSound;
    services.setSyncStamping = [](bool on) { SyncClock::setStamping(on); };
    // The message handlers switch through this closure and then tell the technicians "on": a start that
    // failed is put right at once, with its reason.
    services.switchMicrophone = [](bool on) {
        auto* c = HostController::current();
        if (!c) return;
        if (auto error = c->switchMicrophone(on))
            dispatch::mainQueue().async([error = *error] {
                auto* c = HostController::current();
                if (!c || !c->micOn) return;
                c->micOn = false;
                c->setCustomerMicrophone(std::nullopt, error);
            });
    };
}

}  // namespace kn
