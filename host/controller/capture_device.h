#pragma once
// The host's one screen capture as the controller drives it: settings it writes, hooks it installs and
// the operations it queues. The program's device is the screen capturer (screen_capture_device.h); the
// controller's tests use a fake that records the operation chain in order.
//
// Everything here is called on the main queue. Operations marked "chain" run one after the other in
// the order they were queued, so that a restart never overlaps a stop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_encoder.h"
#include "platform/base/error.h"

namespace kn {

struct PixelBuffer;

struct CaptureSizeValue {
    double width = 0, height = 0;
    bool operator==(const CaptureSizeValue&) const = default;
};

class CaptureDevice {
public:
    struct Info {
        std::uint32_t displayID = 0;
        int width = 0, height = 0;
    };
    // The frame rate and size a start asks for at the moment it needs them.
    struct Parameters {
        int frameRate = 60;
        CaptureSizeValue size;
    };
    using ParameterProvider = std::function<Parameters()>;

    virtual ~CaptureDevice() = default;

    // Settings; written by the controller, then handed over with settingsChanged().
    CaptureSizeValue encoderLimit{4096, 2304};
    double pixelScale = 2.0;
    bool noShrink = false;
    bool wideColors = false;
    bool retriesRefusal = false;
    bool captureAudio = false;
    bool stripsRead = false;
    std::string colorMode = "full";
    virtual void settingsChanged() {}

    // Hooks, called on the main queue.
    std::function<void()> onStop;
    std::function<void(bool)> onEncoderLimit;
    std::function<void(bool)> onWideFrames;
    std::function<std::optional<std::uint32_t>()> onNoDisplay;
    // This computer's sound while captureAudio is on, on the capture's sound thread.
    std::function<void(const audio::Pcm&)> onSound;

    // On the capture's own queue.
    virtual void setVideoWanted(bool wanted) = 0;
    virtual void pushFrames() = 0;
    virtual void dropKeptPictures() = 0;
    virtual void setHidden(bool hidden) = 0;
    // The last captured picture (none before the first), handed to `take` on the capture's queue.
    virtual void withLastPicture(std::function<void(std::shared_ptr<const PixelBuffer>)> take) { take(nullptr); }
    // How the capture runs, in a line for the colour test; empty when unknown. Any thread.
    virtual std::string captureInfo() const { return {}; }
    // Chain: the capture leaves out the windows kept out of pictures as they are now; `done` on the
    // main queue.
    virtual void refreshExcludedWindows(std::function<void()> done) { done(); }

    // Chain: start (none: the main display) and answer what was captured, on the main queue.
    virtual void start(std::optional<std::uint32_t> displayID, ParameterProvider parameters,
                       std::function<void(Result<Info>)> done) = 0;
    // Chain: a fresh start of the display; a failure reaches onStop.
    virtual void restart(std::uint32_t displayID, int frameRate, CaptureSizeValue size) = 0;
    // Chain: new frame rate and size for the running capture.
    virtual void update(int frameRate, std::uint32_t displayID, CaptureSizeValue size) = 0;
    // Chain.
    virtual void stop() = 0;

    // Running figures: frames with changes, frames handed to the video.
    virtual std::int64_t changedTotal() const = 0;
    virtual std::int64_t handedHere() const = 0;
    // Frames with changes and the changed share of the picture summed over them, since the last take.
    // Main queue.
    struct Activity {
        std::int64_t frames = 0;
        double area = 0;
    };
    virtual Activity takeActivity() { return {}; }
};

}  // namespace kn
