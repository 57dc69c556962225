#pragma once
// This computer's microphone through PulseAudio: what the default input is (its name, whether it is
// muted, its volume) and a capture of it in 20-ms frames of 16-bit mono samples at 48 kHz, read on a
// thread of its own and handed to a hook.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/base/error.h"

namespace kn::audio {

struct InputState {
    std::string source;       // the source's name
    std::string description;  // what the desktop shows for it
    bool muted = false;
    std::optional<float> volume;  // the average of its channels, 1 = normal
};

// The default input; an error without a PulseAudio server or without an input. A sink's monitor counts
// as none: it is what this computer plays, not a microphone.
Result<InputState> defaultInput(bool monitorsCount = false);

class MicrophoneCapture {
public:
    static constexpr int kRate = 48000;
    static constexpr std::size_t kFrameSamples = kRate / 50;
    using Frames = std::function<void(std::span<const std::int16_t> samples)>;

    MicrophoneCapture() = default;
    ~MicrophoneCapture() { stop(); }
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Opens the source (empty: the default) and reads it until stop(); frames come on the capture thread.
    Result<void> start(Frames frames, const std::string& source = {});
    void stop();
    bool running() const { return running_.load(); }

private:
    std::atomic<bool> running_{false}, stopping_{false};
    std::thread thread_;
};

}  // namespace kn::audio
