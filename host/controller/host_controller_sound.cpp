// Decisions for all sessions together: wide colour for the one capture, and what the customer's voice
// costs a session's upload.

#include <fmt/format.h>

#include "account/account_store.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

void HostController::updateWideColors() {
    // An extra window's own video chooses its colours itself: it reads its settings again first.
    for (auto& s : std::vector(sessions))
        if (s->monitorVideo) s->monitorVideo->refreshSettings();
    std::vector<std::shared_ptr<ControlledSession>> watchers;
    for (auto& s : sessions)
        if (s->mode == ControlledSession::Mode::screen && !s->videoFacts().hasMonitorVideo && s->connected) watchers.push_back(s);
    auto now = dispatch::wallNow();
    for (auto& w : watchers) {
        if (w->wideVideo) continue;
        auto since = w->connectedSince();
        // A viewer that connected a moment ago may still answer.
        if (since && now - *since < std::chrono::seconds(3)) return;
    }
    bool wanted = !watchers.empty() &&
                  std::all_of(watchers.begin(), watchers.end(), [](auto& w) { return w->wideVideo.value_or(false); });
    if (wanted == wideVideo) return;
    wideVideo = wanted;
    if (operatorLogging())
        log::write("host", fmt::format("video in {}", wanted ? "Display P3 where the screen has it (every viewer shows it)" : "sRGB"));
    if (capturer) {
        capturer->wideColors = wanted;
        capturer->settingsChanged();
    }
    applyCaptureSettings();
}

double HostController::customerVoiceBitrate(const ControlledSession& session) const {
    if (!micOn || !session.wantsVoice) return 0;
    double packets = 48'000.0 / std::max<std::uint32_t>(micFrames, 120);
    return micKbps * 1000.0 + packets * 92 * 8;
}

}  // namespace kn
