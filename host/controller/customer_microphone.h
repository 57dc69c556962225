#pragma once
// The customer's microphone for the technicians: captures the default input, encodes the voice with
// the voice encoder and hands every packet to onPacket on the capture thread. The controller decides
// when it runs, its rate and who hears it; this only captures and codes. While a technician's voice
// plays here, the microphone stays silent for a quarter second after it, so that the technician does
// not hear themself come back (this system has no echo cancellation to lean on).
//
// Main thread for every operation; the capture path runs on the capture's own thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/voice_encoder.h"

namespace kn {

// A technician's voice played on this computer, as the microphone needs it. Any thread.
class VoicePlayer {
public:
    virtual ~VoicePlayer() = default;
    // When the voice last played, in seconds of the steady clock; none before it first played.
    virtual std::optional<double> playedAt() const = 0;
};

class CustomerMicrophone {
public:
    struct Input {
        std::string name;
        std::optional<float> volume;
        bool muted = false;
    };
    struct Rate {
        int kbps = 32;
        std::uint32_t frames = 960;
        bool operator==(const Rate&) const = default;
    };
    // The backup voice's taps: its packets (a second encoder at 10 kbit/s in 60-ms packets) and every
    // delivered 48-kHz mono block.
    struct BackupTaps {
        std::function<void(const std::string& packet)> packets;
        std::function<void(std::span<const float> block)> sound;
    };
    static constexpr std::string_view kNoMicrophone = "No microphone available.";

    virtual ~CustomerMicrophone() = default;
    // Starts capturing; an error text for the technician (kNoMicrophone without an input).
    virtual std::optional<std::string> start() = 0;
    // Stops; safe when stopped.
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The technician's wish for voice processing; a running microphone keeps running.
    virtual void setVoiceProcessing(bool wanted) = 0;
    virtual bool processing() const = 0;
    // The input as read by the last start.
    virtual std::optional<Input> input() const = 0;
    // The technicians' voices that play here.
    virtual void setListener(std::vector<std::shared_ptr<VoicePlayer>> voices) = 0;
    // The voice's bit rate (held between 6 and 510 kbit/s) and packet length; nothing when unchanged.
    virtual void setRate(int kbps, std::uint32_t frames) = 0;
    virtual Rate rate() const = 0;
    // The voice encoder; its expected loss and pauses are set under its own lock.
    virtual audio::VoiceEncoder& encoder() = 0;
    // Installs (or, with none, removes) the backup voice's taps.
    virtual void setBackupTaps(std::optional<BackupTaps> taps) = 0;

    std::function<void(const std::string& packet)> onPacket;
    std::function<void(const std::string& message)> onFailure;
    std::function<void()> onProcessingChanged;
};

// The microphone on the sound server's default input (PulseAudio).
std::shared_ptr<CustomerMicrophone> makeCustomerMicrophone();

// The microphone's shared steps, for any source of 48-kHz mono blocks: the quiet while a technician's
// voice plays, the encoders, the backup taps and the statistics line every 30 s.
class MicrophoneCore {
public:
    MicrophoneCore();
    audio::VoiceEncoder encoder{32, 960};
    // One captured block (capture thread).
    void deliver(std::span<const std::int16_t> samples, double now);
    void setVoices(std::vector<std::shared_ptr<VoicePlayer>> voices);
    void setBackup(std::optional<CustomerMicrophone::BackupTaps> taps);
    std::function<void(const std::string&)> packetOut;
    // Blocks silenced because a technician's voice played (tests).
    int gatedBlocks() const;

private:
    mutable std::mutex voicesLock_, backupLock_, statsLock_;
    std::vector<std::shared_ptr<VoicePlayer>> tapVoices_;
    std::shared_ptr<audio::VoiceEncoder> backupEncoder_;
    std::function<void(std::span<const float>)> backupSound_;
    int packets_ = 0, gated_ = 0, blocks_ = 0, gatedTotal_ = 0;
    float peak_ = 0;
    double statsSince_ = -1;
};

}  // namespace kn
