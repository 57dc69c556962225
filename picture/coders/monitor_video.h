#pragma once
// The video of a second-monitor window: a capture of its own that feeds a video source of its own,
// following the display the technician wants, the settings the host controller hands it, and
// retrying a start that failed or a capture that stopped by itself, up to five times.
//
// Main thread only, except the encoder-limit and wide-frames reports, which pass on from the thread
// the capture reports on. Every capture operation goes through the capturer's operation chain.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/capture/capture_size.h"
#include "picture/capture/color_reducer.h"
#include "picture/capture/screen_capturer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/video.h"

namespace kn {

class MonitorVideo : public std::enable_shared_from_this<MonitorVideo> {
public:
    struct Settings {
        PixelSize maxSize;
        int fps = 30;
        PixelSize encoderLimit = ScreenCapturer::h264Limit;
        double pixelScale = 2.0;
        bool noShrink = false;
        bool wideColors = false;
        ColorReduction::Mode colorMode;
        bool operator==(const Settings&) const = default;
    };
    using Info = ScreenCapturer::Info;

    // The capture this video drives: a capturer and its chain. `start` enqueues the start of a display
    // and answers on the main queue; the others enqueue and do not wait.
    class Capture {
    public:
        virtual ~Capture() = default;
        virtual void takeSettings(const Settings& settings) = 0;  // the plain fields of the capturer
        virtual void start(std::uint32_t display, const Settings& settings, std::function<void(Result<Info>)> answer) = 0;
        virtual void applySize(std::uint32_t display, const Settings& settings) = 0;
        virtual void restart(std::uint32_t display, const Settings& settings) = 0;
        virtual void stop() = 0;
        virtual void setHidden(bool hidden) = 0;
        virtual void setVideoWanted(bool wanted) = 0;
        virtual void deliverForASecond() = 0;
        // Set by the video: its reports (stop on the main queue; the others on the capture's thread).
        std::function<void()> onStop;
        std::function<void(bool)> onEncoderLimit;
        std::function<void(bool)> onWideFrames;
    };
    // The computer's side: captures of ScreenCapturer into `source`, and the displays that are active.
    struct Environment {
        std::function<std::unique_ptr<Capture>(std::shared_ptr<webrtc::VideoSource>)> makeCapture;
        std::function<std::vector<std::uint32_t>()> activeDisplays;
        static Environment system();
    };

    static std::shared_ptr<MonitorVideo> make(bool hidden, Environment environment = Environment::system());

    const std::shared_ptr<webrtc::VideoSource> source = std::make_shared<webrtc::VideoSource>();
    std::function<std::optional<Settings>()> settings = [] { return std::optional<Settings>{}; };
    std::function<std::uint32_t()> fallbackDisplay;  // the main display unless the owner says otherwise
    std::function<void(const Info&)> onStarted;
    std::function<void(bool)> onEncoderLimit;
    std::function<void(bool)> onWideFrames;

    void show(std::uint32_t display);
    void setWanted(bool wanted);
    void refreshSettings();
    void stop();
    void start(std::uint32_t display);
    // The customer's screen hidden from technicians or shown again: kept for the next capture and
    // given to the running one.
    void setHidden(bool hidden);

    // Readers for the owner and tests.
    std::optional<std::uint32_t> displayID() const { return displayID_; }
    std::optional<std::uint32_t> target() const { return target_; }
    bool gaveUp() const { return gaveUp_; }
    bool starting() const { return starting_; }
    int failures() const { return failures_; }
    bool running() const { return capture_ != nullptr; }
    Capture* capture() const { return capture_.get(); }

private:
    MonitorVideo(bool hidden, Environment environment);
    Capture& makeCapture();
    void started(Result<Info> result, const Capture* capture);
    void retry();
    void retryNow();
    void stoppedByItself(const Capture* capture);

    Environment env_;
    std::shared_ptr<Capture> capture_;
    std::optional<std::uint32_t> displayID_, target_, asked_;
    bool gaveUp_ = false;
    bool starting_ = false;
    std::optional<Settings> applied_;
    bool wanted_ = true;
    bool hidden_;
    int failures_ = 0;
};

}  // namespace kn
