#pragma once
// Video over a peer connection: transceivers, a source the program feeds with its own frames, and the
// decoded frames of the peer.
//
// As everywhere in this layer, callbacks (onFrame) run on the main queue; set them there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace kn::webrtc {

// One picture in I420: the Y plane (width × height bytes), then U and V (each ⌈width/2⌉ × ⌈height/2⌉),
// rows without padding.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> i420;
    std::int64_t timestampUs = 0;  // of a received frame: the library's render time
};

// A video codec as the library lists it: name ("VP8", "H264", "rtx" ...), clock rate and fmtp parameters.
struct Codec {
    std::string name;
    int clockRate = 90000;
    std::map<std::string, std::string> parameters;
    bool operator==(const Codec&) const = default;
};

enum class TransceiverDirection { sendRecv = 0, sendOnly = 1, recvOnly = 2, inactive = 3, stopped = 4 };

// A video source that takes the program's frames and hands them to the encoder of every track on it.
class VideoSource {
public:
    struct Impl;
    VideoSource();
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // Any thread. The frame counts as captured at the moment of the push (its timestampUs is not read).
    // Fails for a frame whose buffer does not hold its size in I420.
    Result<void> push(const VideoFrame& frame);

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class VideoTransceiver {
public:
    struct Impl;
    explicit VideoTransceiver(std::unique_ptr<Impl> impl);
    ~VideoTransceiver();
    VideoTransceiver(const VideoTransceiver&) = delete;
    VideoTransceiver& operator=(const VideoTransceiver&) = delete;

    // The media id once a description names it.
    std::optional<std::string> mid() const;
    TransceiverDirection direction() const;
    // The direction the last negotiation settled on.
    std::optional<TransceiverDirection> currentDirection() const;
    Result<void> setDirection(TransceiverDirection direction);
    // Orders (and limits) the codecs of the next offer or answer; entries come from
    // Factory::videoCodecs(). An empty list returns to the library's own order.
    Result<void> setCodecPreferences(const std::vector<Codec>& codecs);

    // Decoded frames of the peer's video on this transceiver.
    std::function<void(const VideoFrame&)> onFrame;


private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kn::webrtc
