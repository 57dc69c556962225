#include "host/session/video_limits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kn::VideoLimits {

namespace {
constexpr double kMaxLimit = 10'000'000'000.0;
constexpr double kSmallLimit = 250'000;
constexpr std::array<int, 12> kAudioSteps = {8, 16, 24, 32, 48, 64, 96, 128, 160, 192, 256, 320};
}  // namespace

double uploadLimit(const std::optional<Json>& value) {
    if (!value || !value->is_number()) return 0;
    double up = value->get<double>();
    if (!std::isfinite(up) || up <= 0) return 0;
    return std::min(up, kMaxLimit);
}

double effectiveLimit(double up, double down) {
    if (up > 0 && down > 0) return std::min(up, down);
    if (up > 0) return up;
    if (down > 0) return down;
    return 0;
}

double streamCost(int kbps, std::uint32_t frames) {
    return kbps * 1000.0 + (48000.0 / std::max<std::uint32_t>(frames, 120)) * 92 * 8;
}

int limitedAudioKbps(int kbps, bool opus, double limit) {
    if (limit <= 0) return kbps;
    double share = std::max(limit * 0.2 / 1000, opus ? 16.0 : 64.0);
    int step = kAudioSteps.front();
    for (int s : kAudioSteps)
        if (s <= share) step = s;
    return std::min(step, kbps);
}

VoiceSettings voiceSettings(AudioCodec codec, int audioKbps, std::uint32_t audioFrames, bool takesLongSound, double limit) {
    bool opus = codec == AudioCodec::opus;
    VoiceSettings settings{codec, limitedAudioKbps(audioKbps, opus, limit), 1024};
    if (opus) settings.frames = takesLongSound && limit > 0 && limit <= kSmallLimit ? 2880 : audioFrames;
    return settings;
}

double videoBudget(double limit, std::optional<VoiceSettings> sound, double voiceBps) {
    if (limit <= 0) return 0;
    double budget = limit - (sound ? streamCost(sound->kbps, sound->frames) : 0) - voiceBps;
    if (limit <= kSmallLimit) budget -= 8000;
    return std::max(budget, 0.3 * limit);
}

EstimateBounds estimateBounds(double limit, double budget, bool fastStart) {
    double cap = limit <= 0 ? 100'000'000 : limit <= kSmallLimit ? std::max(0.9 * budget, 30'000.0) : limit;
    double ceiling = fastStart ? 6'000'000 : 2'500'000;
    return {std::min(0.5 * cap, 300'000.0), std::min(cap, ceiling), cap};
}

int frameRate(int fps, double limit) {
    if (limit <= 0) return fps;
    if (limit <= 80'000) return std::min(fps, 3);
    if (limit <= 160'000) return std::min(fps, 5);
    if (limit <= 600'000) return std::min(fps, 10);
    if (limit <= 1'200'000) return std::min(fps, 15);
    if (limit <= 3'000'000) return std::min(fps, 30);
    return fps;
}

std::optional<bool> setSenderParameters(webrtc::SenderParameters& parameters, const CapturePreset& preset,
                                        const LinkFacts& link, double limit, double budget, int fps) {
    std::optional<bool> highFloor;
    if (!parameters.encodings.empty()) {
        auto& encoding = parameters.encodings.front();
        double base = preset.bitrate;
        double top = link.onLAN && !link.slowLink ? 2 * base : base;
        if (limit > 0) top = std::min(top, std::floor(std::max(0.9 * budget, 30'000.0)));
        double floor = link.slowLink ? 100'000
                       : link.onLAN  ? std::min(base, 8'000'000.0)
                       : link.floorSeen || link.lastOutgoingBitrate >= 2'250'000
                           ? std::min(base, std::floor(link.internetFloor))
                           : 300'000;
        encoding.maxBitrateBps = static_cast<int>(std::min(top, 2'147'483'647.0));
        encoding.minBitrateBps = static_cast<int>(std::min({top, floor, 2'147'483'647.0}));
        highFloor = link.onLAN || link.floorSeen || link.lastOutgoingBitrate >= 2'250'000;
        encoding.maxFramerate = frameRate(fps, limit);
        encoding.networkPriority = webrtc::Priority::high;
        encoding.bitratePriority = 4.0;
    }
    parameters.degradationPreference = preset.degradation;
    return highFloor;
}

double videoScale(double pixelScale, double linkScale, double limit) {
    double s = limit > 0 && limit <= kSmallLimit ? std::min(0.5, pixelScale) : pixelScale;
    return std::min(linkScale, s);
}

}  // namespace kn::VideoLimits
