// The own video of an extra session's window for another monitor: its settings, the display it falls
// back to, what follows its start, its encoder limit and wide colours, and when it runs.

#include <algorithm>

#include "host/controller/host_controller.h"
#include "platform/display/display.h"

namespace kn {

namespace {
constexpr CaptureSizeValue kAV1Limit{2560, 1600}, kHEVCLimit{8192, 4352}, kH264Limit{4096, 2304};
constexpr double kLeastWidth = 640, kLeastHeight = 360;
}  // namespace

std::pair<int, int> HostController::displayPixels(std::uint32_t display) const {
    if (services_.displayPixels) return services_.displayPixels(display);
    if (auto m = display::monitor(display)) return {m->pixelWidth, m->pixelHeight};
    return {0, 0};
}

void HostController::attachMonitorVideo(const std::shared_ptr<ControlledSession>& session, std::shared_ptr<hostside::MonitorVideo> video) {
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ControlledSession> weak = session;
    // Each hook does nothing (or answers none, or the main display) once the controller or the session is gone.
    auto with = [this, alive, weak](auto body) {
        return [this, alive, weak, body](auto... args) {
            auto s = weak.lock();
            if (s && alive.lock()) body(*s, args...);
        };
    };
    video->hooks.settings = [this, alive, weak]() -> std::optional<hostside::MonitorVideo::Settings> {
        auto s = weak.lock();
        if (!s || !alive.lock()) return std::nullopt;
        return monitorSettings(*s);
    };
    video->hooks.fallbackDisplay = [this, alive, weak]() -> std::uint32_t {
        auto s = weak.lock();
        if (!s || !alive.lock()) return display::mainDisplayID();
        return monitorFallbackDisplay(*s);
    };
    video->hooks.onStarted = with([this](ControlledSession& s) { monitorStarted(s); });
    video->hooks.onEncoderLimit = with([this](ControlledSession& s, bool on) { monitorEncoderLimitChanged(s, on); });
    video->hooks.onWideFrames = with([this](ControlledSession& s, bool on) { monitorWideFramesChanged(s, on); });
    session->monitorVideo = std::move(video);
    updateMonitorVideo(session);
}

std::optional<hostside::MonitorVideo::Settings> HostController::monitorSettings(const ControlledSession& session) const {
    auto preset = presets().find(quality);
    if (preset == presets().end()) return std::nullopt;
    const auto& p = preset->second;
    const auto facts = session.videoFacts();
    hostside::MonitorVideo::Settings out;
    out.maxSize = {p.maxWidth, p.maxHeight};
    if (facts.viewSizeReported && facts.viewSize) {
        out.maxSize.width = std::min(std::max<double>(facts.viewSize->first, kLeastWidth), p.maxWidth);
        out.maxSize.height = std::min(std::max<double>(facts.viewSize->second, kLeastHeight), p.maxHeight);
    }
    bool hevc = false;
    if (facts.negotiatedCodec) {
        hevc = *facts.negotiatedCodec == "H265";
    } else {
        auto [w, h] = displayPixels(sessionDisplay(session));
        hevc = services_.sendsHEVC && services_.sendsHEVC() && (w > 4096 || h > 2304);
    }
    out.fps = presetFrameRate(session, p);
    out.encoderLimit = facts.negotiatedCodec == "AV1" ? kAV1Limit : hevc ? kHEVCLimit : kH264Limit;
    out.pixelScale = facts.videoScale;
    out.noShrink = facts.route == "relay" || facts.linkScale < 2;
    out.wideColors = session.wideVideo.value_or(false);
    out.colorMode = colorMode;
    return out;
}

void HostController::monitorStarted(ControlledSession& session) {
    if (auto preset = currentPreset()) session.applyVideoParameters(*preset);
}

void HostController::monitorEncoderLimitChanged(ControlledSession& session, bool on) {
    if (session.connected) session.sendControl({{"t", "video-limit"}, {"on", on}});
}

void HostController::monitorWideFramesChanged(ControlledSession& session, bool on) {
    if (session.connected && session.wideVideo.value_or(false)) session.sendControl({{"t", "video-p3"}, {"on", on}});
}

void HostController::updateMonitorVideo(const std::shared_ptr<ControlledSession>& session) {
    auto& video = session->monitorVideo;
    if (!video) return;
    const auto facts = session->videoFacts();
    if (isKept(*session) && session->ownDisplayChosen && !facts.hasCodec && !session->holdsVideoUntilCodec) {
        video->setWanted(!facts.videoPaused);
        video->show(sessionDisplay(*session));
    } else if (video->hasCapturer()) {
        video->stop();
    }
}

void HostController::refreshMonitorVideos() {
    for (auto& s : std::vector(sessions)) updateMonitorVideo(s);
}

}  // namespace kn
