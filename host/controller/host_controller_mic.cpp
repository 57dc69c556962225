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

MicrophoneState HostController::microphoneNow() const {
    if (auto mic = services_.customerMicrophone) {
        MicrophoneState state;
        state.processing = mic->processing();
        if (auto input = mic->input()) {
            state.device = input->name;
            state.muted = input->muted;
            state.volume = input->volume;
        }
        return state;
    }
    return services_.microphoneState ? services_.microphoneState() : MicrophoneState{};
}

std::optional<std::string> HostController::switchMicrophone(bool on) {
    if (auto mic = services_.customerMicrophone) {
        if (!on) {
            mic->stop();
            mic->setVoiceProcessing(true);
            return std::nullopt;
        }
        if (mic->running()) return std::nullopt;
        // The voice settings and the played voices are in place before the first packet.
        updateCustomerVoice();
        auto error = mic->start();
        if (!error) mic->setListener(playedVoices());
        return error;
    }
    if (!services_.switchMicrophone) return std::string(kNoMicrophone);
    services_.switchMicrophone(on);
    return std::nullopt;
}

void HostController::reportMicrophoneProcessing() {
    if (!micOn) return;
    const Json message{{"t", "customer-mic"}, {"on", true}, {"by", ""}, {"customer", false},
                       {"processing", microphoneNow().processing}, {"processingSync", true}};
    for (auto& s : sessions)
        if (hearsVoice(*s)) s->sendControl(message);
}

std::shared_ptr<BackupVoice> HostController::backupVoice() {
    if (backupVoice_ || !services_.makeBackupVoice) return backupVoice_;
    backupVoice_ = services_.makeBackupVoice();
    if (!backupVoice_) return nullptr;
    std::weak_ptr<bool> alive = alive_;
    backupVoice_->send = [this, alive](const Json& message) {
        if (!alive.lock()) return;
        if (auto via = backupVia.lock()) via->sendControl(message);
    };
    backupVoice_->ice = [this, alive]() -> std::vector<IceServerConfig> {
        if (!alive.lock()) return {};
        return ice;
    };
    backupVoice_->heardAt = [this, alive]() -> double {
        if (!alive.lock()) return 0;
        double latest = 0;
        for (auto& s : sessions)
            if (s->connected && s->mode == Mode::call) latest = std::max(latest, sessionSound(*s).heardAt);
        return latest;
    };
    backupVoice_->micBackup = [this, alive](std::optional<CustomerMicrophone::BackupTaps> taps) {
        if (!alive.lock()) return;
        if (auto mic = services_.customerMicrophone) mic->setBackupTaps(std::move(taps));
    };
    backupVoice_->voicesChanged = [this, alive] {
        if (!alive.lock() || !micOn) return;
        if (auto mic = services_.customerMicrophone) mic->setListener(playedVoices());
    };
    return backupVoice_;
}

Json HostController::customerMicMessage(const std::optional<std::string>& by, const std::optional<std::string>& error) const {
    const auto state = microphoneNow();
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
    refreshCallWindow();
    // The voice takes its share of a limited upload: each session under a limit recomputes it.
    for (auto& s : sessions)
        if (effectiveUploadLimit(*s) > 0) s->applyDataLimit();
    const Json message = customerMicMessage(by, error);
    for (auto& s : sessions)
        if (hearsVoice(*s)) s->sendControl(message);
    updateCustomerVoice();
    if (services_.voiceListenersChanged) services_.voiceListenersChanged();
    log::write("host", fmt::format("customer microphone {} (switched by {}){}", micOn ? "on" : "off",
                                   by ? "a technician" : "the customer", error ? ": " + *error : std::string()));
    if (error) return;
    std::string note = micOn ? "\U0001F399 Microphone switched on by " : "Microphone switched off by ";
    note += by ? *by : std::string("the customer");
    // The sessions that hear the customer and may have the microphone.
    for (auto& s : voiceListenerSessions())
        if (s->logID) sessionLog().addNote(s->logID, note);
}

void HostController::setCallHold(const std::shared_ptr<ControlledSession>& session, bool held, bool silent) {
    if (!session || session->mode != Mode::call || session->held == held) return;
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) return;
    if (held) session->micBeforeHold = micOn;
    session->held = held;
    log::write("host", fmt::format("a call {}{}", held ? "on hold" : "taken back from hold", silent ? " (not told)" : ""));
    // A held session is no voice listener any more.
    updateCustomerVoice();
    if (services_.voiceListenersChanged) services_.voiceListenersChanged();
    // Nor does it see the customer's camera.
    if (session->takesCamera) {
        giveCameraTrack(session);
        if (customerCameraOn && !silent) session->sendControl(Json{{"t", "camera"}, {"on", !held}});
    }
    if (!silent) session->sendControl(Json{{"t", "call-hold"}, {"on", held}});
    if (!held) {
        callMicChosen = session->micBeforeHold;
        mutedHere = !session->micBeforeHold;
        if (micOn != session->micBeforeHold) requestMicrophoneAccess(session->micBeforeHold);
    }
    refreshCallWindow();
}

void HostController::giveCameraTrack(const std::shared_ptr<ControlledSession>& session) {
    if (!services_.addCameraTransceiver) return;
    auto camera = services_.customerCamera;
    std::shared_ptr<webrtc::VideoSource> track;
    if (!session->held && customerCameraOn && camera) track = camera->trackForWidth(session->cameraWidth);
    services_.addCameraTransceiver(session, std::move(track));
}

void HostController::setCustomerCamera(bool on) {
    auto camera = services_.customerCamera;
    if (on && (!camera || !camera->start())) on = false;
    if (!on && camera) camera->stop();
    if (on == customerCameraOn) return;
    customerCameraOn = on;
    for (auto& s : sessions) {
        if (s->mode != Mode::call || !s->takesCamera) continue;
        giveCameraTrack(s);
        if (!s->held) s->sendControl(Json{{"t", "camera"}, {"on", on}});
    }
    refreshCallWindow();
}

void HostController::requestMicrophoneAccess(bool on) {
    // Nobody here asks leave to use the microphone, so the switch is immediate.
    auto error = switchMicrophone(on);
    micOn = on && !error;
    setCustomerMicrophone(std::nullopt, error);
}

}  // namespace kn
