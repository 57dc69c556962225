// Taps on the session's sound players (the recording's sound, the customer's voice level), the
// process-wide count of video sessions, and the connect link to the display shown.

#include <algorithm>
#include <cmath>

#include "tools/session_recorder/session_recorder.h"
#include "viewer/viewer_controller.h"

namespace kn {

void ViewerController::recordSound(const std::vector<std::vector<float>>& channels, int sampleRate,
                                   const std::string& label) {
    (void)label;  // both players' sound goes into the one track of the movie
    std::shared_ptr<tools::SessionRecorder> recorder;
    {
        std::lock_guard guard(recording.frameLock);
        recorder = recording.recorder;
    }
    if (!recorder || channels.empty() || channels.front().empty()) return;
    // The movie's sound runs at 48 kHz; the players hand over 48-kHz sound.
    if (sampleRate != 48'000) return;
    const std::size_t frames = channels.front().size();
    std::vector<std::int16_t> mono(frames);
    const float count = static_cast<float>(channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (const auto& channel : channels)
            if (i < channel.size()) sum += channel[i];
        if (channels.size() > 1) sum /= count;
        mono[i] = static_cast<std::int16_t>(std::lround(std::clamp(sum, -1.0f, 1.0f) * 32767.0f));
    }
    recorder->addSound(mono, 1);
}

void ViewerController::customerVoiceLevel(float level) {
    auto levels = voiceLevels;
    std::lock_guard lock(levels->lock);
    if (level > 0.01f) levels->heardAt = dispatch::now();
    levels->theirsPeak = std::max(levels->theirsPeak, level);
}

std::atomic<int>& ViewerController::videoSessions() {
    static std::atomic<int> count{0};
    return count;
}

void ViewerController::updateVideoCount() {
    const bool video =
        session.phase.kind == Phase::Kind::connected && session.mode == Mode::screen && !picture.screenCodec;
    if (video == countsAsVideo) return;
    countsAsVideo = video;
    videoSessions() += video ? 1 : -1;
}

std::optional<std::string> ViewerController::linkMonitor() const {
    if (view.currentDisplay == "0") return "all";
    if (!view.displays.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < view.displays.size(); ++i) {
        const auto& entry = view.displays[i];
        auto id = entry.is_object() ? entry.find("id") : entry.end();
        if (entry.is_object() && id != entry.end() && id->is_string() && id->get<std::string>() == view.currentDisplay)
            return std::to_string(i + 1);
    }
    return std::nullopt;
}

std::optional<std::string> ViewerController::linkToCurrentDisplay() const {
    if (!services.connectLink) return std::nullopt;
    return services.connectLink({session.remoteID}, linkMonitor());
}

void ViewerController::observeTeamPolicy() {
    if (policyObserver) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    policyObserver = NotificationCenter::shared().observe("KestrelonTeamPolicyChanged", [weak](const Json&) {
        auto v = weak.lock();
        if (!v || !v->services.teamRecordsSessions || !v->services.teamRecordsSessions()) return;
        if (v->session.phase.kind == Phase::Kind::connected && v->session.mode == Mode::screen &&
            !v->recording.isRecording)
            v->startRecording();
    });
}

}  // namespace kn
