#pragma once
// The program's capture device: the screen capturer feeding a WebRTC video source.

#include <memory>

#include "host/controller/capture_device.h"
#include "platform/webrtc/video.h"

namespace kn {

class ScreenCapturer;

std::shared_ptr<CaptureDevice> makeScreenCaptureDevice(std::shared_ptr<webrtc::VideoSource> source);
// The same over a capturer made elsewhere (tests hand one with their own sink and content).
std::shared_ptr<CaptureDevice> makeScreenCaptureDevice(std::shared_ptr<ScreenCapturer> capturer);

}  // namespace kn
