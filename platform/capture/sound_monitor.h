#pragma once
// The computer's sound as it plays: the monitor of the sound server's default output, read as 48 kHz
// stereo 16-bit samples in buffers of 10 ms. Each buffer goes to the handler on the monitor's own
// thread, in order. Closing (or destroying) the monitor stops the reading; no handler starts after it.
// Closing from inside the handler is allowed: the thread then ends by itself once the handler returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace kn::capture {

struct SoundBuffer {
    static constexpr int rate = 48000;
    static constexpr int channels = 2;
    std::vector<std::int16_t> samples;  // interleaved, channels × frames
    std::size_t frames() const { return samples.size() / channels; }
};

class SoundMonitor {
public:
    using Handler = std::function<void(SoundBuffer)>;
    // Connects to the sound server (none: the one the environment names, else the user's) and starts
    // reading; an error when no server answers or its default output has no monitor.
    static Result<std::unique_ptr<SoundMonitor>> open(Handler handler, std::optional<std::string> server = std::nullopt);
    ~SoundMonitor();
    SoundMonitor(const SoundMonitor&) = delete;
    SoundMonitor& operator=(const SoundMonitor&) = delete;

    void close();

private:
    struct Impl;
    explicit SoundMonitor(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace kn::capture
