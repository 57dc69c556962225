// The Sound menu and the Connection menu: the remote computer's sound, the voices both ways, and the
// transport that carries the session.
#include <cmath>

#include "app/settings/session_pane.h"
#include "app/settings/session_settings.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
constexpr double kVolumes[] = {1.0, 1.5, 2.0, 3.0};
constexpr std::int64_t kVoiceRates[] = {8, 16, 24, 32, 64, 128, 160, 192, 256};
}  // namespace

MenuLabel RemoteToolbar::soundLabel() const {
    auto v = lock();
    if (!v) return {"Sound", "speaker.slash"};
    if (v->voice.micOn) return {"Mic On", "mic.fill", "red"};
    if (v->sound.customerMicOn.load()) return {"Customer Mic", "mic.fill", v->talk.customerSpeaking ? "green" : "orange"};
    const bool hears = !refused(v->session.remotePermissions, "sound") && v->remoteSound.hearsRemoteSound;
    return {"Sound", hears ? "speaker.wave.2" : "speaker.slash"};
}

Menu RemoteToolbar::soundMenu() {
    auto v = lock();
    if (!v) return {};
    const auto& perms = v->session.remotePermissions;
    auto* d = defaults();
    std::weak_ptr<ViewerController> weak = v;
    Menu m;

    // The remote computer's sound.
    if (!refused(perms, "sound")) {
        m.push_back(MenuItem::toggle("Hear the Remote Computer's Sound", v->remoteSound.hearsRemoteSound, [weak](bool on) {
            if (auto viewer = weak.lock()) viewer->setRemoteSound(on, std::nullopt);
        }));
        Menu quality;
        for (const auto& c : SessionPane::audioQualityChoices())
            quality.push_back(MenuItem::choice("soundQuality", c.label, v->remoteSound.remoteSoundQuality == c.value,
                                               withViewer([value = c.value](ViewerController& viewer) {
                                                   viewer.setRemoteSound(std::nullopt, value);
                                               })));
        m.push_back(MenuItem::submenu("Sound Quality", std::move(quality)));
    } else {
        m.push_back(MenuItem::note("App Sound of the Remote Mac Needs macOS 13"));
    }
    m.push_back(MenuItem::separator());

    // The technician's microphone.
    const bool ptt = d && d->string("microphoneMode").value_or("toggle") == "ptt";
    const bool micOn = v->voice.micOn;
    const bool customerMicOn = v->sound.customerMicOn.load();
    if (!ptt) {
        m.push_back(MenuItem::toggle(v->twoWayTalkOffered() ? "Talk with the Customer" : "Microphone", micOn, [this, weak](bool on) {
            auto viewer = weak.lock();
            if (!viewer) return;
            if (on) count("technician_voice");
            viewer->setMicrophone(on);
            if (viewer->twoWayTalkOffered() && on != viewer->sound.customerMicOn.load()) viewer->askCustomerMic(on);
        }));
    } else {
        m.push_back(MenuItem::note(micOn ? "Microphone On"
                                         : "Hold " + SessionSettings::pushToTalkKeyLabel(*d) + " to talk to the customer"));
    }
    m.push_back(MenuItem::toggle("Push to Talk", ptt, [this, weak](bool on) {
        auto viewer = weak.lock();
        if (!viewer) return;
        viewer->setMicrophone(false);
        if (auto* settings = defaults()) (void)settings->set("microphoneMode", on ? "ptt" : "toggle");
    }));
    if (v->voice.micError) m.push_back(MenuItem::note(*v->voice.micError));

    // The technician's microphone and camera offered to apps on the remote computer.
    const bool deviceMic = v->deviceMicOffered(), deviceCamera = v->deviceCameraOffered();
    if (v->mode() == ViewerController::Mode::screen && (deviceMic || deviceCamera)) {
        m.push_back(MenuItem::separator());
        m.push_back(MenuItem::note("For Apps on the Remote Mac"));
        if (deviceMic)
            m.push_back(MenuItem::toggle("My Microphone as “Kestrelon Microphone”", v->voice.deviceMicOn, [weak](bool on) {
                if (auto viewer = weak.lock()) viewer->setDeviceMic(on);
            }));
        // The camera feed starts with a camera of this computer, which this system does not offer to
        // the remote side: the item only switches it off.
        if (deviceCamera)
            m.push_back(MenuItem::toggle(
                "My Camera as “Kestrelon Camera”", v->voice.deviceCameraOn,
                [weak](bool on) {
                    if (auto viewer = weak.lock(); viewer && !on) viewer->setDeviceCameraOff();
                },
                v->voice.deviceCameraOn));
        if (auto wait = v->deviceWaitText()) m.push_back(MenuItem::note(*wait));
    }

    // The customer's microphone, when the host says anything about it.
    if (perms.contains("microphone")) {
        m.push_back(MenuItem::separator());
        m.push_back(MenuItem::toggle("Customer's Microphone", customerMicOn, [weak](bool on) {
            if (auto viewer = weak.lock()) viewer->askCustomerMic(on);
        }));
        if (v->voice.customerMicAsking) m.push_back(MenuItem::note("Asking the customer…"));
        else if (refused(perms, "microphone") && !customerMicOn) m.push_back(MenuItem::note("The customer is asked first"));
        const double gain = v->customerVoiceGain();
        Menu volume;
        for (double value : kVolumes)
            volume.push_back(MenuItem::choice("volume", std::to_string(static_cast<int>(value * 100)) + " %", gain == value,
                                              [this, weak, value] {
                                                  if (auto* settings = defaults()) (void)settings->set("customerVoiceGain", value);
                                                  auto viewer = weak.lock();
                                                  if (viewer && viewer->services.customerVoice)
                                                      viewer->services.customerVoice->setGain(static_cast<float>(value));
                                              }));
        m.push_back(MenuItem::submenu("Customer's Volume", std::move(volume)));
        const bool customerEcho = !d || !d->object("customerEchoCancel") || d->boolean("customerEchoCancel");
        m.push_back(MenuItem::toggle("Echo Cancellation on the Remote Mac", customerEcho, [weak](bool on) {
            if (auto viewer = weak.lock()) viewer->setCustomerProcessing(on);
        }));
        const bool ownEcho = !d || !d->object("ownEchoCancel") || d->boolean("ownEchoCancel");
        m.push_back(MenuItem::toggle("Echo and Noise Suppression Here", ownEcho, [weak](bool on) {
            if (auto viewer = weak.lock()) viewer->setOwnProcessing(on);
        }));
        if (micOn)
            m.push_back(MenuItem::note(v->voice.micProcessing ? "Your microphone: echo and noise suppressed"
                                                              : "Your microphone: unfiltered"));
        const std::int64_t chosen = d && d->object("voiceQuality") ? d->integer("voiceQuality") : 192;
        Menu rates;
        for (auto kbps : kVoiceRates)
            rates.push_back(MenuItem::choice("voiceQuality", SessionSettings::voiceQualityLabel(kbps), chosen == kbps,
                                             [this, kbps] {
                                                 if (auto* settings = defaults()) (void)settings->set("voiceQuality", kbps);
                                             }));
        m.push_back(MenuItem::submenu("Voice Quality", std::move(rates)));
        if (micOn || customerMicOn)
            m.push_back(MenuItem::note("Voices now: " + std::to_string(v->voiceCeiling().first) + " kbit/s"));
        if (customerMicOn)
            m.push_back(MenuItem::note(v->talk.customerMicProcessing ? "Echo and noise suppression on"
                                                                     : "Unfiltered: paused while you talk"));
    }
    return m;
}

Menu RemoteToolbar::connectionMenu() {
    auto v = lock();
    if (!v) return {};
    Menu m;
    m.push_back(MenuItem::section("Connection"));
    for (const auto& [title, own] : {std::pair{"KestrelonRTC", true}, std::pair{"WebRTC", false}})
        m.push_back(MenuItem::choice("connection", title, v->own.ownWanted == own,
                                     withViewer([own](ViewerController& viewer) { viewer.setOwnWanted(own); })));
    return m;
}

}  // namespace kn
