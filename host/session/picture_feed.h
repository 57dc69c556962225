#pragma once
// Pictures a session sends besides the screen: the customer's camera and the customer's share. The
// camera's capture and the share's window reading live elsewhere; the session takes their frames
// through this small door and hands them to a video sender.

#include <functional>

#include "platform/webrtc/video.h"

namespace kn {

class PictureFeed {
public:
    virtual ~PictureFeed() = default;
    // Hands every picture to `frame` (any thread) from now until stop().
    virtual void start(std::function<void(const webrtc::VideoFrame&)> frame) = 0;
    virtual void stop() = 0;
};

}  // namespace kn
