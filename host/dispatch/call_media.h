#pragma once
// The customer's camera and screen share as call media: a camera source (platform/camera) and a screen
// or window read from the X screen, each feeding a WebRTC video source that the call sessions' camera
// and share senders take. Frames are read on the sources' own threads; the start answers, the ends and
// every other call come on the main queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/dispatch/call_host.h"
#include "platform/base/error.h"
#include "platform/camera/camera.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/video.h"

namespace kn::hostside {

// A call track: the video source its frames go into.
struct SourceCallTrack : CallVideoTrack {
    std::shared_ptr<webrtc::VideoSource> source = std::make_shared<webrtc::VideoSource>();
};
// The source behind a call track; none for none or a track of another kind.
std::shared_ptr<webrtc::VideoSource> videoSourceOf(const CallTrack& track);

// The I420 picture scaled to that width (even, at least 2), the height kept in proportion (even);
// each output pixel is the average of the input pixels it covers. A picture no wider is returned as it is.
webrtc::VideoFrame scaledI420(const webrtc::VideoFrame& frame, int width);
// An I420 picture of the area's pixels (BGRX), even-sized: an odd last row or column is left out.
webrtc::VideoFrame i420FromBGRX(const capture::Image& image);

class DeviceCallCamera : public CallCamera {
public:
    // Opens the frame source of a device (none: the default one); none when there is no such camera.
    using SourceMaker = std::function<std::unique_ptr<camera::FrameSource>(const std::optional<std::string>& device)>;
    // V4L2: the device ID is its path; the default is the first capture device; 1280 x 720 at 30 frames.
    static SourceMaker v4l2();

    explicit DeviceCallCamera(SourceMaker maker);
    ~DeviceCallCamera() override;

    CallTrack track() const override { return track_; }
    std::optional<std::string> deviceID() const override { return device_; }
    void start(std::optional<std::string> device, std::function<void(std::optional<std::string> problem)> done) override;
    void stop() override;

    // A copy of the camera's pictures at most min(width, cap) wide, made once per width.
    CallTrack scaled(int width, int cap);
    std::int64_t framesHandedOn() const { return copies_->frames.load(); }

    static constexpr const char* kNoCamera = "No camera found.";
    static constexpr const char* kCameraUnusable = "The camera can't be used.";

private:
    struct Copies {
        std::mutex lock;
        std::map<int, std::shared_ptr<SourceCallTrack>> byWidth;
        std::atomic<std::int64_t> frames{0};
    };
    SourceMaker maker_;
    std::unique_ptr<camera::FrameSource> source_;
    std::shared_ptr<SourceCallTrack> track_ = std::make_shared<SourceCallTrack>();
    std::shared_ptr<Copies> copies_ = std::make_shared<Copies>();
    std::optional<std::string> device_;
};

// A screen (display ID; 0: the whole screen) or a window (X window ID) read at a steady rate, leaving
// out the windows asked for. A window that goes away ends the share through onEnded.
class ScreenCallShare : public CallShare {
public:
    struct Parts {
        // The screen to read; empty: $DISPLAY's.
        std::function<Result<std::unique_ptr<capture::Source>>()> openSource;
        // Where the candidate lies now in root-window pixels; none once it is gone. Empty: the display's
        // bounds, or the window's frame. Asked on the share's queue.
        std::function<std::optional<capture::Rect>(const ShareCandidate&)> areaOf;
        int framesPerSecond = 15;
        // How many frames the window's place holds before it is asked again.
        int areaEvery = 8;
    };
    ScreenCallShare();
    explicit ScreenCallShare(Parts parts);
    ~ScreenCallShare() override;

    CallTrack track() const override { return track_; }
    void start(const ShareCandidate& candidate, std::set<std::uint64_t> excluded,
               std::function<void(std::optional<std::string> problem)> done) override;
    void stop() override;
    std::int64_t framesSent() const { return sent_->load(); }

    static std::optional<capture::Rect> candidateArea(const ShareCandidate& candidate);

    static constexpr const char* kCannotRecord = "The screen can't be recorded.";
    static constexpr const char* kWindowClosed = "The shared window was closed.";

private:
    struct Run;
    void tick(const std::shared_ptr<Run>& run);

    Parts parts_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<SourceCallTrack> track_ = std::make_shared<SourceCallTrack>();
    std::shared_ptr<capture::Source> source_;  // the queue's
    std::shared_ptr<Run> run_;
    dispatch::RepeatingTimer timer_;
    std::shared_ptr<std::atomic<std::int64_t>> sent_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn::hostside
