#pragma once
// The encoder of this computer's sound for the technicians: captured 16-bit PCM in, audio packets of
// one kind (codec, kbit/s, samples per packet) out, to onPacket on the calling thread. Opus through
// libopus (OPUS_APPLICATION_AUDIO, complexity 10), AAC through FFmpeg's AAC encoder (raw access units,
// 1024 samples each). Long silences are dropped when skipsSilence is set: the first 200 ms of every
// silence are still sent, so the listener's player runs out smoothly.
//
// encode() is called from one thread at a time (the capture's sound thread); nothing here is locked
// apart from the packet numbers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_packet.h"

namespace kn::audio {

// Captured sound: interleaved 16-bit samples of `channels` channels at `rate` Hz, and the capture
// time of its first sample in seconds (none: unknown).
struct Pcm {
    int rate = 48000;
    int channels = 2;
    std::span<const std::int16_t> samples;
    std::optional<double> time;
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

class AudioEncoder {
public:
    // frames: samples per channel in one Opus packet (none: 480); AAC always takes 1024.
    AudioEncoder(Codec codec, int kbps, int channels, std::optional<std::uint32_t> frames = std::nullopt);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    std::function<void(const std::string& packet)> onPacket;
    // The capture time of the first sample of the packet being handed to onPacket (0: none; AAC: 0).
    double packetTime = 0;
    bool skipsSilence = false;
    // Writes the "encoding started" line (once) when set; the owner sets it while an operator is signed in.
    bool logsStart = false;

    void encode(const Pcm& pcm);

    Codec codec() const { return codec_; }
    int kbps() const { return kbps_; }
    int channels() const { return channels_; }
    // False when the coder could not be made: encode() then produces nothing.
    bool works() const;
    // Interleaved samples waiting for the next Opus packet (tests).
    std::size_t waitingSamples() const { return waiting_.size(); }
    std::optional<double> waitingStart() const { return waitingStart_; }
    // The bit rate the AAC coder runs at (kbit/s held between 64 and 320).
    static int aacKbps(int kbps);

private:
    void encodeOpus(std::vector<float> samples, int channels, std::optional<double> time);
    void encodeAAC(std::vector<float> samples, int channels);

    Codec codec_;
    int kbps_;
    int channels_;
    int frames_;
    std::vector<float> waiting_;
    std::optional<double> waitingStart_;
    std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(4000);
    PacketNumbers numbers_;
    std::int64_t silentFrames_ = 0;
    bool started_ = false;
    struct Opus;
    struct AAC;
    std::unique_ptr<Opus> opus_;
    std::unique_ptr<AAC> aac_;
};

// Interleaved float samples of `channels` channels at 48 kHz from the captured PCM, with the channel
// count changed to `outChannels` (averaged to mono, or a mono input doubled).
std::vector<float> toFloat48k(const Pcm& pcm, int outChannels);

}  // namespace kn::audio
