#pragma once
// A recording of a session into a movie file on this computer: pictures as they arrive, sound as it is
// played. `start` opens the file, `stop` finishes it on the recorder's own queue and then tells where it
// is. Pictures and sound may be handed over from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/webrtc/video.h"

namespace kn::tools {

class SessionRecorder {
public:
    virtual ~SessionRecorder() = default;
    // Opens the movie file named after the session's title; the reason when it cannot.
    virtual std::expected<void, std::string> start(const std::string& title) = 0;
    virtual void addPicture(const webrtc::VideoFrame& frame) = 0;
    // Interleaved 16-bit samples at 48 kHz.
    virtual void addSound(std::span<const std::int16_t> samples, int channels) = 0;
    // Finishes the file; the completion gets its location (none when nothing was written), on the main queue.
    virtual void stop(std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
};

}  // namespace kn::tools
