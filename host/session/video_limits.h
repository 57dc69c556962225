#pragma once
// The arithmetic that keeps one session's video, sound and files inside the upload limit that applies
// to it: effective limit, video budget, estimator bounds, sender parameters, pixel scale and sound
// settings. Pure functions of the figures they are given; the session feeds them its fields.

#include <cstdint>
#include <optional>

#include "host/controller/capture_preset.h"
#include "platform/base/json.h"
#include "platform/webrtc/video.h"

namespace kn {

enum class AudioCodec { opus, aac };

struct VoiceSettings {
    AudioCodec codec = AudioCodec::aac;
    int kbps = 128;
    std::uint32_t frames = 1024;  // samples at 48 kHz per packet
    bool operator==(const VoiceSettings&) const = default;
};

struct EstimateBounds {
    double minBps = 0, startBps = 0, maxBps = 0;
    bool operator==(const EstimateBounds&) const = default;
};

// What the link told about the session (route and statistics).
struct LinkFacts {
    bool onLAN = false, privateRoute = false, slowLink = false, floorSeen = false;
    double internetFloor = 1'500'000, lastOutgoingBitrate = 0;
};

namespace VideoLimits {

// This computer's upload limit from "dataLimitUp": only a positive finite number counts, capped at
// 10,000,000,000; anything else is no limit (0).
double uploadLimit(const std::optional<Json>& dataLimitUp);
// The smaller of the two limits above 0, the one that is above 0, or 0 for none.
double effectiveLimit(double up, double down);
// Bit/s of a sound or voice stream of `kbps` in packets of `frames` samples, packet overhead included.
double streamCost(int kbps, std::uint32_t frames);
// The viewer's sound bitrate held to a limit: 20 % of it, at least 16 (Opus) or 64 (AAC), down to a
// step of the sound quality list and never above what was asked.
int limitedAudioKbps(int kbps, bool opus, double limit);
VoiceSettings voiceSettings(AudioCodec codec, int audioKbps, std::uint32_t audioFrames, bool takesLongSound, double limit);
// What the limit leaves for video once sound (when wanted) and the customer's voice are paid.
double videoBudget(double limit, std::optional<VoiceSettings> sound, double voiceBps);
EstimateBounds estimateBounds(double limit, double budget, bool fastStart);
// The preset's frame rate held to the ceiling of the limit.
int frameRate(int fps, double limit);
// The first encoding's bitrates, frame rate and priorities; the degradation on the parameters.
// Answers whether a high floor (LAN or Internet floor) was used, or nullopt without encodings.
std::optional<bool> setSenderParameters(webrtc::SenderParameters& parameters, const CapturePreset& preset,
                                        const LinkFacts& link, double limit, double budget, int fps);
double videoScale(double pixelScale, double linkScale, double limit);

}  // namespace VideoLimits
}  // namespace kn
