#include "platform/audio/voice_encoder.h"

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/log/log.h"

namespace kn::audio {

namespace {
constexpr int kRate = 48000;
// Half a second of held-back quiet sends one frame as a sign of life.
constexpr int kSignOfLife = 24000;
// The lead-in kept before a word: two 20-ms frames.
constexpr std::size_t kLeadIn = 1920;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool SpeechGate::speech(std::span<const float> frame) {
    if (frame.empty()) return false;
    double sum = 0;
    for (float s : frame) sum += static_cast<double>(s) * s;
    const double level = std::sqrt(sum / static_cast<double>(frame.size()));
    // The floor follows quiet quickly and loud sound slowly, so that speech stands above it.
    floor_ = level < floor_ ? floor_ * 0.7 + level * 0.3 : floor_ * 0.995 + level * 0.005;
    floor_ = std::max(floor_, 0.003);
    if (level > floor_ * 3) {
        holdLeft_ = kRate * 3 / 10;
        return true;
    }
    holdLeft_ = std::max(0, holdLeft_ - static_cast<int>(frame.size()));
    return false;
}

struct VoiceEncoder::OpusState {
    OpusEncoder* encoder = nullptr;
    ~OpusState() {
        if (encoder) opus_encoder_destroy(encoder);
    }
};

VoiceEncoder::VoiceEncoder(int kbps, std::uint32_t frames) {
    wanted_.bitRate = kbps * 1000;
    wanted_.frames = frames;
    int error = 0;
    auto* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder || error != OPUS_OK) {
        log::write("voice", "no Opus encoder (error " + std::to_string(error) + ")");
        return;
    }
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    encoder_ = std::make_unique<OpusState>();
    encoder_->encoder = encoder;
}

VoiceEncoder::~VoiceEncoder() = default;

void VoiceEncoder::setBitRate(int bitsPerSecond) {
    std::lock_guard guard(lock_);
    wanted_.bitRate = bitsPerSecond;
}
void VoiceEncoder::setFrames(std::uint32_t frames) {
    std::lock_guard guard(lock_);
    wanted_.frames = frames;
}
void VoiceEncoder::setLoss(int percent) {
    std::lock_guard guard(lock_);
    wanted_.loss = std::clamp(percent, 0, 30);
}
void VoiceEncoder::setOnlySpeech(bool on) {
    std::lock_guard guard(lock_);
    wanted_.onlySpeech = on;
}
VoiceEncoder::Wanted VoiceEncoder::wanted() const {
    std::lock_guard guard(lock_);
    return wanted_;
}
double VoiceEncoder::pausedAt() const {
    std::lock_guard guard(lock_);
    return pausedAt_;
}

void VoiceEncoder::pause() {
    samples_.clear();
    before_.clear();
}

void VoiceEncoder::encode(std::span<const float> samples) {
    if (!encoder_ || samples.empty()) return;
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    std::size_t p = 0;
    while (true) {
        const auto w = wanted();
        const std::size_t f = w.frames;
        // Only the frame lengths Opus knows (2.5 to 60 ms) make packets.
        if (f < 120 || f > 2880 || samples_.size() - p < f) break;
        std::span<const float> frame(samples_.data() + p, f);
        const bool speaking = speech_.speech(frame);
        if (!speaking && w.onlySpeech && !speech_.holding()) {
            {
                std::lock_guard guard(lock_);
                pausedAt_ = steadySeconds();
            }
            quietFrames_ += static_cast<int>(f);
            if (quietFrames_ >= kSignOfLife) {
                quietFrames_ = 0;
                before_.clear();
                encodeFrame(frame);
            } else {
                before_.emplace_back(frame.begin(), frame.end());
                std::size_t held = 0;
                for (auto& b : before_) held += b.size();
                while (!before_.empty() && held > kLeadIn) {
                    held -= before_.front().size();
                    before_.erase(before_.begin());
                }
            }
            p += f;
            continue;
        }
        for (auto& b : before_)
            if (b.size() == f) encodeFrame(b);
        before_.clear();
        quietFrames_ = 0;
        encodeFrame(frame);
        p += f;
    }
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(p));
}

void VoiceEncoder::encodeFrame(std::span<const float> frame) {
    int bitRate = 0, loss = 0;
    {
        std::lock_guard guard(lock_);
        bitRate = wanted_.bitRate;
        loss = wanted_.loss;
    }
    auto* e = encoder_->encoder;
    if (bitRate != setBitRate_) {
        opus_encoder_ctl(e, OPUS_SET_BITRATE(bitRate));
        const int complexity = bitRate >= 96000 ? 10 : 7;
        if (complexity != setComplexity_) opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(complexity));
        setBitRate_ = bitRate;
        setComplexity_ = complexity;
    }
    if (loss != setLoss_) {
        opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(loss > 0 ? 1 : 0));
        opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(loss));
        setLoss_ = loss;
    }
    const int n = opus_encode_float(e, frame.data(), static_cast<int>(frame.size()), packet_.data(),
                                    static_cast<opus_int32>(packet_.size()));
    if (n <= 0) return;
    if (!started_ && logsStart) log::write("voice", "encoding started (libopus, " + std::to_string(setBitRate_ / 1000) + " kbit/s)");
    started_ = true;
    auto packet = makePacket(Codec::opus, numbers_.next(), std::span(packet_.data(), static_cast<std::size_t>(n)));
    if (onPacket) onPacket(packet);
}

}  // namespace kn::audio
