#include "host/dispatch/session_sound.h"

#include "host/dispatch/viewer_abilities.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;

bool flag(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

void SessionSound::applyAudio(ControlledSession& session, const Json& message) {
    if (auto* s = dynamic_cast<HostSession*>(&session)) ViewerAbilities::applyAudioSettings(*s, message, s->permissions.audio);
    // A second window of the same technician for another monitor never hears the customer.
    session.wantsVoice = flag(message, "voice") && session.extraOf.expired();
    const bool sync = flag(message, "sync");
    if (sync != session.wantsSync) {
        session.wantsSync = sync;
        session.sendControl(Json{{"t", "sync"}, {"on", sync}});
    }
    if (parts_.updateAudio) parts_.updateAudio();
    // The viewer learns the microphone's state at once.
    if (session.wantsVoice) session.sendControl(Json{{"t", "customer-mic"}, {"on", micOn()}, {"by", ""}});
}

void SessionSound::customerMicRequest(ControlledSession& session, bool on, std::optional<bool> processing) {
    if (session.mode != Mode::screen && session.mode != Mode::call) return;
    session.wantsVoice = true;
    if (processing && parts_.setVoiceProcessing) parts_.setVoiceProcessing(*processing);
    const bool call = session.mode == Mode::call;
    if (!on) {
        if (call && parts_.setCallMicChosen) parts_.setCallMicChosen(false);
        if (parts_.switchMicrophoneOff) parts_.switchMicrophoneOff(session.technician.name);
        return;
    }
    if (call) {
        const auto chosen = parts_.callMicChosen ? parts_.callMicChosen() : std::nullopt;
        const bool muted = parts_.mutedHere && parts_.mutedHere();
        // The customer muted the microphone after the call's technicians chose it off: the customer decides.
        if (chosen == false && muted) {
            if (parts_.askCustomerForMicrophone) parts_.askCustomerForMicrophone(session);
            else log::write("host", "a technician asked for the microphone, and no question can be shown here");
            return;
        }
        if (parts_.setCallMicChosen) parts_.setCallMicChosen(true);
    }
    if (parts_.microphoneAllowed && !parts_.microphoneAllowed()) {
        session.sendControl(Json{{"t", "customer-mic"}, {"on", false}, {"by", ""}, {"error", "forbidden"}});
        return;
    }
    if (!session.permissions.microphone) {
        if (parts_.askCustomerForMicrophone) parts_.askCustomerForMicrophone(session);
        else log::write("host", "a technician asked for the microphone, and no question can be shown here");
        return;
    }
    if (parts_.updateCustomerVoice) parts_.updateCustomerVoice();
    if (parts_.requestMicrophoneOn) parts_.requestMicrophoneOn(session);
}

void SessionSound::setMicProcessing(const ControlledSession& session, bool processing) {
    if (!micOn() || !parts_.isVoiceListener || !parts_.isVoiceListener(session)) return;
    if (parts_.setVoiceProcessing) parts_.setVoiceProcessing(processing);
}

void SessionSound::install(ControlDispatcher& dispatcher) {
    dispatcher.on("audio", [this](const ControlCall& c) {
        applyAudio(*c.session, *c.message);
    });
    dispatcher.on("customer-mic", [this](const ControlCall& c) {
        customerMicRequest(*c.session, c.values.boolean("on").value_or(false), c.values.boolean("processing"));
    });
    dispatcher.on("customer-mic-processing",
                  [this](const ControlCall& c) { setMicProcessing(*c.session, *c.values.boolean("processing")); });
}

}  // namespace kn
