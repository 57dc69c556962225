// The "audio" message: whether the technician hears the remote computer's sound, at which quality, with
// which codecs and packet lengths, whether the technician's voice goes there and whether sound and
// picture are held to one clock; and that clock's start and stop.

#include <array>
#include <utility>

#include "picture/pipeline/sync_clock.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 12> kSoundSteps{{{"k8", 8},
                                                                       {"k16", 16},
                                                                       {"k24", 24},
                                                                       {"low", 32},
                                                                       {"k48", 48},
                                                                       {"medium", 64},
                                                                       {"k96", 96},
                                                                       {"high", 128},
                                                                       {"k160", 160},
                                                                       {"k192", 192},
                                                                       {"highest", 256},
                                                                       {"k320", 320}}};

}  // namespace

std::optional<int> ViewerController::soundKbps(std::string_view quality) {
    for (auto& [name, kbps] : kSoundSteps)
        if (name == quality) return kbps;
    return std::nullopt;
}

bool ViewerController::remoteSoundWanted() const {
    if (session.mode == Mode::call || connect.isMonitorViewer) return false;
    if (remoteSound.hearsRemoteSound || remoteSound.syncClock) return !connect.observing;
    return false;
}

Json ViewerController::soundSettingsMessage() const {
    return {{"t", "audio"},
            {"on", remoteSoundWanted()},
            {"codecs", {"opus", "aac"}},
            {"kbps", soundKbps(remoteSound.remoteSoundQuality).value_or(64)},
            {"ms", 20},
            {"longMs", 60},
            {"voice", !sound.voiceParked.load() && !connect.isMonitorViewer},
            {"sync", remoteSound.syncClock != nullptr}};
}

void ViewerController::sendSoundSettings() { sendToRemote(soundSettingsMessage()); }

void ViewerController::setRemoteSound(std::optional<bool> on, std::optional<std::string> quality) {
    bool hears = on.value_or(remoteSound.hearsRemoteSound);
    std::string step = quality && soundKbps(*quality) ? *quality : remoteSound.remoteSoundQuality;
    if (hears == remoteSound.hearsRemoteSound && step == remoteSound.remoteSoundQuality) return;
    auto apply = [&](ViewerController& v) {
        v.remoteSound.hearsRemoteSound = hears;
        v.remoteSound.remoteSoundQuality = step;
        v.changed("hearsRemoteSound");
    };
    apply(*this);
    for (auto& weak : remoteSound.monitorWindows)
        if (auto v = weak.lock()) apply(*v);
    if (session.phase.kind == Phase::Kind::connected) sendSoundSettings();
}

void ViewerController::setSyncClock(bool on) {
    auto& rs = remoteSound;
    if (on == (rs.syncClock != nullptr)) return;
    if (on) {
        auto clock = std::make_shared<SyncClock>("viewer");
        std::weak_ptr<ViewerController> weak = weak_from_this();
        clock->onSound = [weak] {
            if (auto v = weak.lock()) v->syncSoundHeard();
        };
        clock->onOutputDelay = [weak](double seconds) {
            if (auto v = weak.lock()) v->syncOutputDelayMeasured(seconds);
        };
        rs.syncClock = clock;
        SyncClock::retainShared();
        if (services.audioPlayer) services.audioPlayer->setSyncClock(clock);
        if (rs.onSyncClock) rs.onSyncClock(clock);
    } else {
        if (services.audioPlayer) services.audioPlayer->setSyncClock(nullptr);
        if (rs.onSyncClock) rs.onSyncClock(nullptr);
        rs.syncClock.reset();
        SyncClock::releaseShared();
        rs.syncAnswered = rs.syncHeard = false;
        rs.syncOutputDelay = 0;
    }
    changed("syncClock");
    if (session.phase.kind == Phase::Kind::connected) sendSoundSettings();
}

void ViewerController::syncSoundHeard() {
    remoteSound.syncHeard = true;
    changed("syncHeard");
}

void ViewerController::syncOutputDelayMeasured(double seconds) {
    remoteSound.syncOutputDelay = seconds;
    changed("syncOutputDelay");
}

}  // namespace kn
