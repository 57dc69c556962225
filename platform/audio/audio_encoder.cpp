#include "platform/audio/audio_encoder.h"

#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/log/log.h"

namespace kn::audio {

namespace {
constexpr int kRate = 48000;
// 200 ms of silence are still sent before the rest of it is dropped.
constexpr std::int64_t kSilenceSent = 9600;

bool silent(std::span<const std::int16_t> samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}
}  // namespace

std::vector<float> toFloat48k(const Pcm& pcm, int outChannels) {
    const int n = pcm.channels;
    const std::size_t frames = pcm.frames();
    std::vector<float> out;
    if (n < 1 || frames == 0 || pcm.rate <= 0 || outChannels < 1) return out;
    // First to the output channel count at the capture's rate.
    std::vector<float> mixed(frames * static_cast<std::size_t>(outChannels));
    constexpr float scale = 1.0f / 32768.0f;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* in = pcm.samples.data() + f * static_cast<std::size_t>(n);
        float* o = mixed.data() + f * static_cast<std::size_t>(outChannels);
        if (outChannels == 1 && n > 1) {
            float sum = 0;
            for (int c = 0; c < n; ++c) sum += static_cast<float>(in[c]) * scale;
            o[0] = sum / static_cast<float>(n);
        } else {
            for (int c = 0; c < outChannels; ++c) o[c] = static_cast<float>(in[std::min(c, n - 1)]) * scale;
        }
    }
    if (pcm.rate == kRate) return mixed;
    // Then to 48 kHz, by linear interpolation between neighbouring frames.
    const std::size_t outFrames = frames * kRate / static_cast<std::size_t>(pcm.rate);
    out.resize(outFrames * static_cast<std::size_t>(outChannels));
    for (std::size_t f = 0; f < outFrames; ++f) {
        const double at = static_cast<double>(f) * pcm.rate / kRate;
        const auto i = static_cast<std::size_t>(at);
        const auto j = std::min(i + 1, frames - 1);
        const float t = static_cast<float>(at - static_cast<double>(i));
        for (int c = 0; c < outChannels; ++c) {
            const float a = mixed[i * outChannels + c], b = mixed[j * outChannels + c];
            out[f * outChannels + c] = a + (b - a) * t;
        }
    }
    return out;
}

struct AudioEncoder::Opus {
    OpusEncoder* encoder = nullptr;
    ~Opus() {
        if (encoder) opus_encoder_destroy(encoder);
    }
};

struct AudioEncoder::AAC {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~AAC() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

int AudioEncoder::aacKbps(int kbps) { return std::clamp(kbps, 64, 320); }

AudioEncoder::AudioEncoder(Codec codec, int kbps, int channels, std::optional<std::uint32_t> frames)
    : codec_(codec), kbps_(kbps), channels_(std::clamp(channels, 1, 2)),
      frames_(codec == Codec::aac ? 1024 : static_cast<int>(frames.value_or(480))) {
    if (codec == Codec::opus) {
        int error = 0;
        auto* encoder = opus_encoder_create(kRate, channels_, OPUS_APPLICATION_AUDIO, &error);
        if (!encoder || error != OPUS_OK) {
            log::write("audio", "no Opus encoder (error " + std::to_string(error) + ")");
            return;
        }
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kbps * 1000));
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
        opus_ = std::make_unique<Opus>();
        opus_->encoder = encoder;
        return;
    }
    auto aac = std::make_unique<AAC>();
    const AVCodec* found = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!found || !(aac->context = avcodec_alloc_context3(found))) return;
    aac->context->sample_rate = kRate;
    aac->context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&aac->context->ch_layout, channels_);
    aac->context->bit_rate = aacKbps(kbps) * 1000;
    aac->context->profile = FF_PROFILE_AAC_LOW;
    if (avcodec_open2(aac->context, found, nullptr) < 0) return;
    frames_ = aac->context->frame_size > 0 ? aac->context->frame_size : 1024;
    aac->frame = av_frame_alloc();
    aac->packet = av_packet_alloc();
    if (!aac->frame || !aac->packet) return;
    aac->frame->nb_samples = frames_;
    aac->frame->format = AV_SAMPLE_FMT_FLTP;
    aac->frame->sample_rate = kRate;
    if (av_channel_layout_copy(&aac->frame->ch_layout, &aac->context->ch_layout) < 0) return;
    if (av_frame_get_buffer(aac->frame, 0) < 0) return;
    aac_ = std::move(aac);
}

AudioEncoder::~AudioEncoder() = default;

bool AudioEncoder::works() const { return codec_ == Codec::opus ? opus_ != nullptr : aac_ != nullptr; }

void AudioEncoder::encode(const Pcm& pcm) {
    if (!works() || pcm.frames() == 0 || pcm.channels < 1) return;
    if (skipsSilence) {
        if (silent(pcm.samples)) {
            silentFrames_ += static_cast<std::int64_t>(pcm.frames());
            if (silentFrames_ > kSilenceSent) return;
        } else {
            silentFrames_ = 0;
        }
    }
    std::optional<double> time;
    if (pcm.time && std::isfinite(*pcm.time) && *pcm.time > 0) time = pcm.time;
    auto samples = toFloat48k(pcm, channels_);
    if (samples.empty()) return;
    if (codec_ == Codec::opus) encodeOpus(std::move(samples), channels_, time);
    else encodeAAC(std::move(samples), channels_);
}

void AudioEncoder::encodeOpus(std::vector<float> samples, int channels, std::optional<double> time) {
    const double waitingFrames = static_cast<double>(waiting_.size() / static_cast<std::size_t>(channels));
    if (time) {
        if (!waitingStart_ || waitingFrames < 1) waitingStart_ = time;
        // A stamp more than 10 ms away from where the waiting samples lead re-anchors them.
        else if (std::abs(*waitingStart_ + waitingFrames / kRate - *time) > 0.01) waitingStart_ = *time - waitingFrames / kRate;
    } else if (waitingFrames == 0) {
        waitingStart_.reset();
    }
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
    const std::size_t perPacket = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames_);
    std::size_t offset = 0;
    while (waiting_.size() - offset >= perPacket) {
        const int n = opus_encode_float(opus_->encoder, waiting_.data() + offset, frames_, packet_.data(),
                                        static_cast<opus_int32>(packet_.size()));
        if (n > 0) {
            if (!started_ && logsStart)
                log::write("audio", "encoding started (libopus, " + std::to_string(kbps_) + " kbit/s, " +
                                        std::to_string(channels_) + " channels)");
            started_ = true;
            auto packet = makePacket(Codec::opus, numbers_.next(), std::span(packet_.data(), static_cast<std::size_t>(n)));
            packetTime = waitingStart_ ? *waitingStart_ + static_cast<double>(offset / channels) / kRate : 0;
            if (onPacket) onPacket(packet);
        }
        offset += perPacket;
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(offset));
    if (waitingStart_) *waitingStart_ += static_cast<double>(offset / channels) / kRate;
}

void AudioEncoder::encodeAAC(std::vector<float> samples, int channels) {
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
    const std::size_t perFrame = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames_);
    std::size_t offset = 0;
    auto* frame = aac_->frame;
    while (waiting_.size() - offset >= perFrame) {
        if (av_frame_make_writable(frame) < 0) break;
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int f = 0; f < frames_; ++f) plane[f] = waiting_[offset + static_cast<std::size_t>(f * channels + c)];
        }
        offset += perFrame;
        if (avcodec_send_frame(aac_->context, frame) < 0) continue;
        while (avcodec_receive_packet(aac_->context, aac_->packet) == 0) {
            if (!started_ && logsStart) log::write("audio", "encoding started (aac, " + std::to_string(kbps_) + " kbit/s)");
            started_ = true;
            auto packet = makePacket(Codec::aac, numbers_.next(),
                                     std::span(aac_->packet->data, static_cast<std::size_t>(aac_->packet->size)));
            av_packet_unref(aac_->packet);
            packetTime = 0;
            if (onPacket) onPacket(packet);
        }
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace kn::audio
