// The session's side of the data limits: its figures handed to the limit arithmetic, and the results
// handed to the estimator, the video sender, the file pacer and the screen coder.

#include <fmt/format.h>

#include "account/account_store.h"
#include "host/session/host_session.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace kn {

namespace {
std::atomic<bool> anyDataLimited = false;
}

bool HostSession::dataLimited() { return anyDataLimited; }

webrtc::BitrateSettings HostSession::bitrateSettings(const EstimateBounds& bounds) {
    // A limit of up to 10 Gbit/s does not fit the library's integers.
    auto whole = [](double bps) { return static_cast<int>(std::min(bps, 2'147'483'647.0)); };
    return {whole(bounds.minBps), whole(bounds.startBps), whole(bounds.maxBps)};
}

double HostSession::effectiveUploadLimit() const {
    return VideoLimits::effectiveLimit(VideoLimits::uploadLimit(UserDefaults::standard().object("dataLimitUp")),
                                       peerDownLimit);
}

VoiceSettings HostSession::voiceSettings() const {
    return VideoLimits::voiceSettings(audioCodec, audioKbps, audioFrames, takesLongSound, effectiveUploadLimit());
}

double HostSession::videoBudget() {
    double voice = 0;
    if (auto h = owner()) voice = h->customerVoiceBitrate(*this);
    return VideoLimits::videoBudget(effectiveUploadLimit(), wantsAudio ? std::optional(voiceSettings()) : std::nullopt, voice);
}

EstimateBounds HostSession::estimateBounds() {
    return VideoLimits::estimateBounds(effectiveUploadLimit(), videoBudget(), link.onLAN || link.privateRoute);
}

void HostSession::applyEstimateBounds() {
    if (!pc) return;
    auto bounds = estimateBounds();
    (void)pc->setBitrate(bitrateSettings(bounds));
    estimateStart = bounds.startBps;
    if (operatorLogging())
        log::write("host", fmt::format("{} estimate from {:.0f} kbit/s{}", id, bounds.startBps / 1000,
                                       link.onLAN ? " (LAN)" : link.privateRoute ? " (private addresses)" : ""));
}

void HostSession::applyVideoParameters(const CapturePreset& preset) {
    lastPreset = preset;
    if (!videoTransceiver) return;
    auto parameters = videoTransceiver->senderParameters();
    int fps = preset.fps;
    if (auto h = owner()) fps = h->presetFrameRate(*this, preset);
    auto high = VideoLimits::setSenderParameters(parameters, preset, link, effectiveUploadLimit(), videoBudget(), fps);
    if (high) floorApplied = high;
    (void)videoTransceiver->setSenderParameters(parameters);
}

ControlledSession::VideoFacts HostSession::videoFacts() const {
    VideoFacts f;
    f.videoPaused = videoPaused;
    f.hasCodec = codec != nullptr;
    f.viewSizeReported = viewSizeReported;
    f.wantsAudio = wantsAudio;
    f.viewSize = viewSize;
    f.negotiatedCodec = negotiatedCodec;
    f.route = route;
    f.linkScale = judge.linkScale;
    f.videoScale = videoScale();
    return f;
}

void HostSession::setCodecFrameRate(int fps) {
    if (codec) codec->setFrameRate(fps);
}

void HostSession::setCodecDisplay(std::uint32_t displayID, bool hidden) {
    if (codec) setScreenCodec(displayID, hidden);
}

ControlledSession::NoticeNow HostSession::noticeNow() const {
    std::lock_guard lock(noticeLock);
    return {noticeState, updateRun};
}

void HostSession::setNoticeState(Notice state) {
    std::lock_guard lock(noticeLock);
    noticeState = state;
}

double HostSession::videoScale() const { return VideoLimits::videoScale(pixelScale, judge.linkScale, effectiveUploadLimit()); }

void HostSession::applyDataLimit() {
    double limit = effectiveUploadLimit();
    if (codec) codec->setRateCap(limit > 0 ? 0.85 * videoBudget() / 8 : 0);
    if (filePacerCap) filePacerCap(0.9 * limit);
    std::weak_ptr<HostSession> weak = weak_from_this();
    dispatch::mainQueue().async([weak] {
        if (auto s = weak.lock())
            if (auto h = s->owner()) h->applyVideoQuality(*s);
    });
    std::optional<bool> any;
    if (auto h = owner()) any = h->anySessionDataLimited();
    anyDataLimited = any.value_or(limit > 0);
    if (pc && connected) applyEstimateBounds();
    if (lastPreset) applyVideoParameters(*lastPreset);
    if (operatorLogging()) log::write("host", fmt::format("{} data limit {:.0f} kbit/s", id, limit / 1000));
}

void HostSession::setVideoFloor(const std::string& reason, double value) {
    if (value == link.internetFloor) return;
    link.internetFloor = value;
    judge.floorChangedAt = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
    log::write("host", fmt::format("{} video floor {:.0f} kbit/s ({})", id, value / 1000, reason));
    if (lastPreset) applyVideoParameters(*lastPreset);
}

bool HostSession::controlsBeyondFiles() const { return allowControlSnapshot && !viewOnly && mode != Mode::files; }

bool HostSession::mayManage() const {
    if (!allowControlSnapshot || viewOnly) return false;
    switch (mode) {
    case Mode::files: return false;
    case Mode::terminal: return permissionsSnapshot.terminal;
    default: return true;
    }
}

}  // namespace kn

namespace kn {

bool HostSession::acceptsOfferedItem(std::string_view name, std::int64_t size) {
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(sendLock);
        if (!sendOffer) return true;
        refusal = checkOfferedItem(*sendOffer, sendTaken, name, size);
    }
    if (!refusal) return true;
    log::write("host", fmt::format("an item that wasn't offered refused ({}): {} characters", *refusal,
                                   text::characterCount(SendOffer::cleanName(name))));
    return false;
}

}  // namespace kn
