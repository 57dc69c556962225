#pragma once
// The codec's own capture of one display. Frames come from the X capture at the frame interval, only when
// something changed, with the rectangles that changed and, when due, the on-screen windows; they go to
// the frame hook on the queue "kestrelon.codec.capture".
//
// Two paths: by default each changed frame is grabbed whole and handed on with its Damage rectangles;
// with the setting "captureDisplayStream" the changes are copied into buffers of the capture's own pool,
// each buffer receiving only what changed since the frame it last held (up to 12 frames back).
//
// Threads: start, stop, refreshFilter and statisticsLine may be called from any thread and run in call
// order on `queue`; their completions run there too. delivered() and startAskedAt() may be read anywhere.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/host/capture_copies.h"
#include "picture/codec/host/codec_capture_scale.h"
#include "platform/base/error.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"

namespace kn {

using ViewSize = std::optional<std::pair<double, double>>;

class ScreenCodecCapture : public std::enable_shared_from_this<ScreenCodecCapture> {
public:
    struct Content {
        std::shared_ptr<capture::Source> source;
        std::vector<display::Monitor> displays;
    };
    using ContentProvider = std::function<Result<Content>()>;
    using FrameHook = std::function<void(PictureRef, std::optional<std::vector<ScreenCodec::Rect>>, std::optional<WindowList>)>;
    // The on-screen windows over the display's area (screen pixels), in capture pixels at that scale.
    using WindowFrames = std::function<WindowList(const capture::Rect& area, double scale)>;

    struct Diag {
        std::int64_t frames = 0, unchanged = 0, copies = 0, whole = 0, gpu = 0;
        double copy = 0, mostCopy = 0, lock = 0;
    };
    struct CopyFrame {
        std::optional<std::vector<ScreenCodec::Rect>> changed, patched;
    };
    // The copy history, on `queue`.
    struct Copies {
        std::map<std::uint32_t, std::int64_t> held;  // pool buffer -> number of the frame it holds
        std::vector<CopyFrame> frames;               // the last 12, oldest first
        std::int64_t number = 0;
        // What the last copy wrote into its buffer (for tests and the statistics).
        std::vector<ScreenCodec::Rect> lastCopied;
        bool lastWhole = false;
    };

    // The default content opens the X display of $DISPLAY and lists its monitors.
    static std::shared_ptr<ScreenCodecCapture> make(ContentProvider content = {});
    ~ScreenCodecCapture();

    // Settings, written before a start.
    bool ownColors = false;
    bool copyPath = false;  // "captureDisplayStream"
    std::optional<bool> gpuCopySetting;  // "captureGPUCopy"
    // The display's sleep and the user activity that wakes it; for the system's content the X server's
    // DPMS unless set.
    std::function<std::optional<bool>()> displaySleeps;  // nullopt: cannot tell
    std::function<void()> declareUserActivity;
    std::function<DisplayGeometry(const display::Monitor&)> geometry;
    WindowFrames windowFrames;
    std::function<std::shared_ptr<CopyDevice>(std::uint32_t)> copyDevice;
    std::function<std::vector<std::uint8_t>(display::DisplayID)> displayProfile = display::iccProfile;
    // Seconds the wake-up waits between its tries.
    double wakeWait = 0.5;

    // Hooks: frames on `queue`; a stream that stopped by itself, on `queue`.
    FrameHook onFrame;
    std::function<void()> onStopped;

    void start(std::uint32_t displayID, ViewSize viewSize, bool reduce, double density,
               std::move_only_function<void(std::optional<Error>)> done);
    void stop(std::move_only_function<void()> done = {});
    void refreshFilter(std::move_only_function<void()> done = {});
    void statisticsLine(std::move_only_function<void(std::string)> done);

    std::int64_t delivered() const;
    double startAskedAt() const;
    std::pair<int, int> size() const;
    std::uint32_t capturedDisplay() const;
    dispatch::Queue& queue() { return *queue_; }
    const Copies& copies() const { return copies_; }

    // The frame interval for an output size: up to 4,096,000 pixels 1/60 s (copy path) or 9/600 s, above
    // it 1/30 s or 9/300 s.
    static double frameInterval(int width, int height, bool copyPath);

private:
    explicit ScreenCodecCapture(ContentProvider content);
    struct Running;
    Result<std::monostate> startOnQueue(std::uint32_t displayID, ViewSize viewSize, bool reduce, double density);
    void stopOnQueue();
    void tick();
    void look(double started);
    void copyAndHandOn(std::optional<std::vector<ScreenCodec::Rect>> changed, double started);
    void grabAndHandOn(std::optional<std::vector<ScreenCodec::Rect>> changed);
    void handOn(PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> changed,
                std::optional<WindowList> windows);
    std::optional<WindowList> windowsFor(const std::optional<std::vector<ScreenCodec::Rect>>& changed);
    void forgetCopies();
    void sourceGone(const Error& error);

    ContentProvider content_;
    bool wakeDefault_ = false;
    std::shared_ptr<dispatch::Queue> queue_;
    std::unique_ptr<Running> running_;
    Diag diag_;
    Copies copies_;
    std::int64_t listAsks_ = 0;
    double listTime_ = 0;
    std::int64_t diagDelivered_ = 0;
    std::optional<std::pair<double, WindowList>> lastWindowList_;
    double windowsMovingUntil_ = 0;

    mutable std::mutex countLock_;
    std::int64_t delivered_ = 0;
    double startAskedAt_ = 0;
    bool firstLogged_ = false;
    std::pair<int, int> size_{0, 0};
    std::uint32_t displayID_ = 0;
};

}  // namespace kn
