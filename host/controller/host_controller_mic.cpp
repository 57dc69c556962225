// The customer's microphone as the technicians hear of it, and the hold of a call. The microphone
// device itself is another owner's: these steps only tell, note and ask it to switch.

#include <fmt/format.h>

#include "app/settings/access_settings.h"
#include "host/controller/data_limits.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
constexpr std::string_view kNoMicrophone = "No microphone available.";

bool hearsVoice(const ControlledSession& s) {
    return s.connected && (s.mode == Mode::screen || s.mode == Mode::call) && s.wantsVoice;
}
}  // namespace

Json HostController::customerMicMessage(const std::optional<std::string>& by, const std::optional<std::string>& error) const {
    const auto state = services_.microphoneState ? services_.microphoneState() : MicrophoneState{};
    Json m{{"t", "customer-mic"}, {"on", micOn}, {"by", by.value_or("")}, {"customer", !by.has_value()},
           {"processing", state.processing}, {"processingSync", true}};
    if (error) {
        m["error"] = *error;
        if (*error == kNoMicrophone) m["reason"] = "no-microphone";
    }
    if (micOn && state.device) {
        m["device"] = *state.device;
        m["inputMuted"] = state.muted;
        if (state.volume) m["inputVolume"] = static_cast<double>(*state.volume);
    }
    return m;
}

void HostController::setCustomerMicrophone(const std::optional<std::string>& by, const std::optional<std::string>& error) {
    // The voice takes its share of a limited upload: each session under a limit recomputes it.
    const double up = uploadLimit(defaults());
    for (auto& s : sessions) {
        const double peer = s->viewerDownLimit();
        const double limit = up > 0 && peer > 0 ? std::min(up, peer) : std::max(up, peer);
        if (limit > 0) s->applyDataLimit();
    }
    const Json message = customerMicMessage(by, error);
    for (auto& s : sessions)
        if (hearsVoice(*s)) s->sendControl(message);
    if (services_.voiceListenersChanged) services_.voiceListenersChanged();
    log::write("host", fmt::format("customer microphone {} (switched by {}){}", micOn ? "on" : "off",
                                   by ? "a technician" : "the customer", error ? ": " + *error : std::string()));
    if (error) return;
    std::string note = micOn ? "\U0001F399 Microphone switched on by " : "Microphone switched off by ";
    note += by ? *by : std::string("the customer");
    // The sessions that hear the customer and may have the microphone.
    if (!ManagedSettings::managedValue(defaults(), ManagedSettings::microphone)) return;
    for (auto& s : sessions)
        if (hearsVoice(*s) && !s->held && s->permissions.microphone && s->logID) sessionLog().addNote(s->logID, note);
}

void HostController::setCallHold(const std::shared_ptr<ControlledSession>& session, bool held, bool silent) {
    if (!session || session->mode != Mode::call || session->held == held) return;
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) return;
    if (held) session->micBeforeHold = micOn;
    session->held = held;
    log::write("host", fmt::format("a call {}{}", held ? "on hold" : "taken back from hold", silent ? " (not told)" : ""));
    // A held session is no voice listener any more.
    if (services_.voiceListenersChanged) services_.voiceListenersChanged();
    if (!silent) session->sendControl(Json{{"t", "call-hold"}, {"on", held}});
    if (held) return;
    callMicChosen = session->micBeforeHold;
    mutedHere = !session->micBeforeHold;
    if (micOn == session->micBeforeHold) return;
    if (services_.switchMicrophone) services_.switchMicrophone(session->micBeforeHold);
    else log::write("host", "the microphone cannot be switched back: no audio device is handled here");
}

}  // namespace kn
