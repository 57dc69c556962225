#pragma once
// The Opus coder of a voice: 48 kHz mono in, audio packets (Opus head word, no capture time) out. Its
// bit rate, packet length, expected loss and the pause between words are set from other threads under
// its lock and taken at the next packet. With only-speech on it falls silent while no one speaks, but
// sends one frame every 0.5 s as a sign of life and the two 20-ms frames before a word ahead of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_packet.h"

namespace kn::audio {

// Tells speech from quiet by the level of a frame against a slowly following noise floor; open frames
// keep it open for a further 300 ms.
class SpeechGate {
public:
    bool speech(std::span<const float> frame);
    bool holding() const { return holdLeft_ > 0; }

private:
    double floor_ = 0.003;
    int holdLeft_ = 0;  // samples
};

class VoiceEncoder {
public:
    VoiceEncoder(int kbps, std::uint32_t frames);
    ~VoiceEncoder();
    VoiceEncoder(const VoiceEncoder&) = delete;
    VoiceEncoder& operator=(const VoiceEncoder&) = delete;

    std::function<void(const std::string& packet)> onPacket;
    bool logsStart = false;

    // Settings, any thread.
    void setBitRate(int bitsPerSecond);
    void setFrames(std::uint32_t frames);
    void setLoss(int percent);
    void setOnlySpeech(bool on);
    struct Wanted {
        int bitRate = 32000;
        std::uint32_t frames = 960;
        int loss = 0;
        bool onlySpeech = false;
    };
    Wanted wanted() const;
    // When a quiet frame was last held back (seconds of the steady clock; 0: never).
    double pausedAt() const;

    // One thread at a time.
    void encode(std::span<const float> samples);
    // Drops what waits (the microphone held a block back).
    void pause();

    bool works() const { return encoder_ != nullptr; }
    // What was last given to libopus (tests).
    int appliedBitRate() const { return setBitRate_; }
    int appliedComplexity() const { return setComplexity_; }
    int appliedLoss() const { return setLoss_; }

private:
    void encodeFrame(std::span<const float> frame);

    struct OpusState;
    std::unique_ptr<OpusState> encoder_;
    mutable std::mutex lock_;
    Wanted wanted_;
    double pausedAt_ = 0;
    int setBitRate_ = 0, setLoss_ = -1, setComplexity_ = 10;
    std::vector<float> samples_;
    std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(4000);
    PacketNumbers numbers_;
    bool started_ = false;
    SpeechGate speech_;
    std::vector<std::vector<float>> before_;
    int quietFrames_ = 0;
};

}  // namespace kn::audio
