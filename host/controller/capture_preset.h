#pragma once
// A video quality preset of the capture: the sender's degradation rule, the frame rate, the largest
// picture and the bitrate. The controller keeps the fixed table; the sessions' video senders apply it.

#include "platform/webrtc/video.h"

namespace kn {

struct CapturePreset {
    webrtc::DegradationPreference degradation = webrtc::DegradationPreference::balanced;
    int fps = 30;
    double maxWidth = 0, maxHeight = 0;
    int bitrate = 0;  // bit/s
    bool operator==(const CapturePreset&) const = default;
};

}  // namespace kn
