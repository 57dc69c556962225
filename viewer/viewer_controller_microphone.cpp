// The technician's microphone: on and off, push-to-talk, echo cancellation on both sides, and the
// remote computer's virtual microphone and camera with the host's reports on them.

#include <fmt/format.h>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

// The three switches are on unless the technician turned them off.
bool settingOn(const UserDefaults* defaults, const std::string& key) {
    if (!defaults || !defaults->string(key)) return true;
    return defaults->boolean(key);
}

constexpr auto kDeviceNoticeTime = std::chrono::seconds(8);

}  // namespace

bool ViewerController::twoWayTalkOffered() const {
    return settingOn(session.defaults, "twoWayTalk") && session.remotePermissions.contains("microphone");
}

void ViewerController::pushToTalk(bool pressed) {
    auto& mic = services.microphone;
    if (voice.carriesCall || voice.deviceMicOn) return;
    if (pressed) {
        countFeature("technician_voice");
        if (twoWayTalkOffered() && !sound.customerMicOn && !voice.customerMicAsking) askCustomerMic(true);
        voice.pushToTalkHeld = true;
        if (!mic || !mic->running()) {
            if (mic) mic->setMuted(true);
            setMicrophone(true);
            return;
        }
        mic->setMuted(false);
        voice.micOn = true;
        changed("micOn");
        return;
    }
    voice.pushToTalkHeld = false;
    if (mic && mic->running()) {
        mic->setMuted(true);
        voice.micOn = false;
        changed("micOn");
    }
}

void ViewerController::setMicrophone(bool on) {
    auto& mic = services.microphone;
    if (on) {
        if (session.mode == Mode::screen && voice.inGroupCall) return;
        if (!mic) return microphoneStarted("This computer has no microphone for Kestrelon.");
        mic->setProcessingWanted(settingOn(session.defaults, "ownEchoCancel"));
        mic->setHooks(microphoneHooks());
        // No permission prompt here: a microphone that cannot be used fails to start.
        microphoneStarted(mic->start());
        return;
    }
    if (mic) mic->stop();
    voice.micOn = voice.micProcessing = false;
    voice.micForDevice = false;
    changed("micOn");
    if (voice.deviceMicOn) {
        voice.deviceMicOn = false;
        sound.feedsDeviceMic = false;
        voice.deviceMicState.reset();
        sendToRemote({{"t", "device-mic"}, {"on", false}});
    }
}

void ViewerController::microphoneStarted(std::optional<std::string> error) {
    auto& mic = services.microphone;
    const bool started = mic && !error;
    voice.micError = error;
    voice.micProcessing = started && mic->processing();
    changed("micError");
    changed("micProcessing");
    // Voice Isolation is no microphone mode this system offers, so a working voice processing offers nothing.
    // Whether the started microphone sends: a device microphone always, a call as its mute says, push-to-talk
    // while the key is held, otherwise as it stands.
    // A held key counts as push-to-talk too: the key started this microphone.
    const bool pushToTalkMode = voice.pushToTalkHeld || (session.defaults &&
                                                         session.defaults->string("microphoneMode").value_or("toggle") == "ptt");
    if (voice.deviceMicOn) {
        if (started) mic->setMuted(false);
        voice.micOn = started;
    } else if (session.mode == Mode::call || voice.carriesCall) {
        if (started) mic->setMuted(call.callMuted);
        voice.micOn = started && !call.callMuted;
    } else if (pushToTalkMode) {
        if (started) mic->setMuted(!voice.pushToTalkHeld);
        voice.micOn = started && voice.pushToTalkHeld;
    } else {
        voice.micOn = started;
    }
    changed("micOn");
}

bool ViewerController::deviceMicOffered() const {
    if (session.mode != Mode::screen) return false;
    auto it = session.remotePermissions.find("deviceMic");
    return it != session.remotePermissions.end() && it->second;
}

bool ViewerController::deviceCameraOffered() const {
    if (session.mode != Mode::screen) return false;
    auto it = session.remotePermissions.find("deviceCamera");
    return it != session.remotePermissions.end() && it->second;
}

void ViewerController::setDeviceMic(bool on) {
    bool offered = deviceMicOffered();
    if (!offered && on) return;
    voice.deviceMicOn = offered && on;
    sound.feedsDeviceMic = voice.deviceMicOn;
    if (voice.deviceMicOn) voice.deviceMicState = "asked";
    else voice.deviceMicState.reset();
    changed("deviceMicOn");
    sendToRemote({{"t", "device-mic"}, {"on", voice.deviceMicOn}});
    if (!on && voice.micForDevice) {
        voice.micForDevice = false;
        setMicrophone(false);
    }
}

void ViewerController::setDeviceCameraOff() {
    if (session.mode != Mode::screen) return;
    voice.deviceCameraOn = false;
    voice.deviceCameraState.reset();
    voice.cameraStarting = false;
    changed("deviceCameraOn");
    sendToRemote({{"t", "device-camera"}, {"on", false}});
}

std::optional<std::string> ViewerController::deviceWaitText() const {
    if (voice.deviceCameraOn && voice.deviceCameraState == "approval") return "Waiting for Kestrelon Camera on the remote Mac…";
    if (voice.deviceMicOn && voice.deviceMicState == "installing") return "Waiting for Kestrelon Microphone on the remote Mac…";
    return std::nullopt;
}

void ViewerController::askCustomerMic(bool on) {
    if (on && !voice.carriesCall) countFeature("customer_mic_requested");
    log::write("viewer", fmt::format("customer microphone {} asked for", on ? "on" : "off"));
    voice.customerMicAsking = on;
    changed("customerMicAsking");
    sendToRemote({{"t", "customer-mic"}, {"on", on}, {"processing", settingOn(session.defaults, "customerEchoCancel")}});
}

void ViewerController::setCustomerProcessing(bool on) {
    if (session.defaults) (void)session.defaults->set("customerEchoCancel", on);
    if (!sound.customerMicOn) return;
    if (voice.remoteProcessingSync) sendToRemote({{"t", "customer-mic-processing"}, {"processing", on}});
    else sendToRemote({{"t", "customer-mic"}, {"on", true}, {"processing", on}});
}

void ViewerController::setOwnProcessing(bool on) {
    if (session.defaults) (void)session.defaults->set("ownEchoCancel", on);
    auto& mic = services.microphone;
    if (mic) mic->setProcessingWanted(on);
    voice.micProcessing = mic && mic->running() && mic->processing();
    changed("micProcessing");
}

std::string ViewerController::deviceProblemText(const std::string& code) {
    if (code == "restart") return "Kestrelon Camera works after the Mac restarts.";
    if (code == "switched-off") return "Kestrelon Camera is switched off in System Settings.";
    if (code == "location") return "Kestrelon must be in the Applications folder for Kestrelon Camera.";
    if (code == "not-running") return "Kestrelon Camera isn’t running.";
    if (code == "not-started")
        return "Kestrelon Microphone was installed, but macOS didn’t start it. Restarting the Mac starts it.";
    return code;
}

void ViewerController::remoteDeviceState(const Json& message, bool camera) {
    const char* what = camera ? "camera" : "microphone";
    auto field = [&](const char* key) { return message.is_object() ? message.find(key) : message.end(); };
    auto stateIt = field("state"), onIt = field("on"), errorIt = field("error");
    if (!message.is_object() || (stateIt != message.end() && !stateIt->is_string()) ||
        (onIt != message.end() && !onIt->is_boolean()) || (errorIt != message.end() && !errorIt->is_string())) {
        log::write("viewer", fmt::format("a report on the remote {} was refused: a field is of the wrong kind", what));
        return;
    }
    std::optional<std::string> state;
    if (stateIt != message.end()) state = stateIt->get<std::string>();
    bool on = onIt != message.end() && onIt->get<bool>();
    std::optional<std::string> error;
    if (errorIt != message.end() && !errorIt->get_ref<const std::string&>().empty()) error = errorIt->get<std::string>();
    log::write("viewer", fmt::format("remote {} {}{}", what, state.value_or(on ? "on" : "off"),
                                     error ? " (" + *error + ")" : std::string()));

    auto& stored = camera ? voice.deviceCameraState : voice.deviceMicState;
    auto previous = stored;
    const std::string name = camera ? "Kestrelon Camera" : "Kestrelon Microphone";
    std::optional<std::string> notice;
    if (state == "ready") {
        if (previous != "ready")
            notice = camera ? "Apps on the remote Mac can now use your camera as “Kestrelon Camera”."
                            : "Apps on the remote Mac can now use your microphone as “Kestrelon Microphone”.";
    } else if (state == "installing") {
        notice = "The remote Mac sets up " + name + ": an administrator enters their password there, once.";
    } else if (state == "approval") {
        notice = name + " must be allowed once on the remote Mac: in System Settings, which opened there.";
    } else if (state == "declined") {
        notice = name + " was not set up on the remote Mac.";
    } else if (state == "failed" || state == "unavailable") {
        notice = error ? deviceProblemText(*error) : "The remote Mac can’t use " + name + ".";
    }
    stored = state;

    if (!on && state != "installing" && state != "approval") {
        if (camera && voice.deviceCameraOn) setDeviceCameraOff();
        if (!camera && voice.deviceMicOn) setDeviceMic(false);
    }
    if (!camera && on && state == "ready" && voice.deviceMicOn) {
        countFeature("technician_voice");
        auto& mic = services.microphone;
        if (mic && mic->running()) {
            mic->setMuted(false);
            voice.micOn = true;
            changed("micOn");
        } else {
            voice.micForDevice = true;
            setMicrophone(true);
        }
    }
    if (notice) {
        setNotice(*notice);
        std::weak_ptr<ViewerController> weak = weak_from_this();
        dispatch::mainQueue().asyncAfter(kDeviceNoticeTime, [weak, text = *notice] {
            auto v = weak.lock();
            if (v && v->session.notice == text) v->setNotice(std::nullopt);
        });
    }
}

}  // namespace kn
