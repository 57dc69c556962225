#pragma once
// The customer's camera for the technicians in a call: a camera source (platform/camera) forwarded
// into one video track that the call sessions' camera senders take. The controller decides who gets
// it (nobody held, nobody while it is off); this only runs the camera and feeds the track.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/error.h"
#include "platform/camera/camera.h"
#include "platform/webrtc/video.h"

namespace kn {

class CustomerCamera {
public:
    using SourceMaker = std::function<std::unique_ptr<camera::FrameSource>()>;
    // The first capture device at 1280 x 720 and 30 frames a second.
    static SourceMaker firstDevice();
    explicit CustomerCamera(SourceMaker makeSource);
    ~CustomerCamera();
    CustomerCamera(const CustomerCamera&) = delete;
    CustomerCamera& operator=(const CustomerCamera&) = delete;

    Result<void> start();
    void stop();
    bool on() const { return on_; }
    // The forwarded track for a session that wants pictures this wide (the encoder scales them down);
    // none while the camera is off.
    std::shared_ptr<webrtc::VideoSource> trackForWidth(int width);
    std::int64_t framesForwarded() const { return forwarded_.load(); }

private:
    SourceMaker makeSource_;
    std::unique_ptr<camera::FrameSource> source_;
    std::shared_ptr<webrtc::VideoSource> track_ = std::make_shared<webrtc::VideoSource>();
    bool on_ = false;
    std::atomic<std::int64_t> forwarded_{0};
};

}  // namespace kn
