#pragma once
// The capturer of one display, or of all displays combined into one picture, for the video path of a
// session. Frames come from the screen source at the frame rate, only when something changed, go
// through conversion, scaling and colour reduction on the queue "kestrelon.capture", and reach the
// video source as I420 with their time stamp and colours. The last picture is repeated on a timer so
// the encoder keeps receiving frames while the screen is still.
//
// Threads: the owner (main thread) writes settings and hooks and enqueues the operations that start,
// change and stop the capture (enqueueOperation: one at a time, in order); the picture state belongs to
// `queue`; hooks are called on the main queue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "picture/capture/capture_shrinker.h"
#include "picture/capture/capture_size.h"
#include "picture/capture/color_reducer.h"
#include "picture/capture/pixel_buffer.h"
#include "platform/base/error.h"
#include "platform/capture/sound_monitor.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"
#include "platform/webrtc/video.h"

namespace kn {

// The operator switch for detailed log lines (on while an operator account is signed in).
extern std::atomic<bool> detailedLogging;

// Whether this computer is Apple silicon, whose encoders want other repeat timings: never on Linux.
bool isAppleSilicon();

// The error of a capture source that refuses to record though recording is allowed, and the no-display
// error.
inline constexpr const char* kCaptureStreamErrorDomain = "KestrelonCaptureStream";
inline constexpr int kRefusedWhileAllowed = -3801;

class ScreenCapturer : public std::enable_shared_from_this<ScreenCapturer> {
public:
    struct Info {
        display::DisplayID displayID = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Info&) const = default;
    };
    enum class FrameColors { srgb, p3, other };

    static constexpr PixelSize h264Limit{4096, 2304};
    static constexpr PixelSize hevcLimit{8192, 4352};
    static constexpr PixelSize av1Limit{2560, 1600};

    // What a start sees: the source to grab from and the displays it lists.
    struct Content {
        std::shared_ptr<capture::Source> source;
        std::vector<display::Monitor> displays;
    };
    using ContentProvider = std::function<Result<Content>()>;
    // Frame rate, width and height of the picture wanted, asked at the moment a start needs them.
    struct Parameters {
        int frameRate = 30;
        double width = 1280;
        double height = 720;
    };
    using ParameterProvider = std::function<Parameters()>;
    using Sink = std::function<void(const webrtc::VideoFrame&)>;
    using Completion = std::move_only_function<void()>;
    using InfoCompletion = std::move_only_function<void(Result<Info>)>;

    // A capturer that pushes its frames to the video source.
    static std::shared_ptr<ScreenCapturer> make(std::shared_ptr<webrtc::VideoSource> source);
    // A capturer that hands its frames to the sink (tests, the second-monitor video).
    static std::shared_ptr<ScreenCapturer> make(Sink sink, ContentProvider content = {});
    ~ScreenCapturer();

    // Settings the owner writes before a start or an update (main thread).
    bool retriesRefusal = false;
    PixelSize encoderLimit = h264Limit;
    double pixelScale = 2.0;
    bool noShrink = false;
    bool wideColors = false;
    // The colour reduction asked for; taken over on `queue`, where frames read it.
    void setColorMode(ColorReduction::Mode mode);
    // Hand this computer's sound to onAudio while the capture streams run (display streams carry none).
    std::atomic<bool> captureAudio{false};
    // Opens the sound of this computer; the sound runs while the handle lives. Tests give their own.
    using SoundHandle = std::shared_ptr<void>;
    std::function<Result<SoundHandle>(capture::SoundMonitor::Handler)> openSound =
        [](capture::SoundMonitor::Handler handler) -> Result<SoundHandle> {
        auto monitor = capture::SoundMonitor::open(std::move(handler));
        if (!monitor) return std::unexpected(monitor.error());
        return SoundHandle(std::move(*monitor));
    };
    // User defaults read by capture: "captureShrink" (absent: on), "captureOldRepeat", "captureRepeatOnAndOn".
    bool captureShrinkDefault = true;
    bool captureOldRepeat = false;
    bool captureRepeatOnAndOn = false;
    // Taken from isAppleSilicon() at creation; tests set it to exercise the other timings.
    bool appleSilicon = isAppleSilicon();
    // The ICC profile of a display (empty: none, taken as sRGB); frames of other profiles are matched to sRGB.
    std::function<std::vector<std::uint8_t>(display::DisplayID)> displayProfile = display::iccProfile;
    // Whether the source counts as allowed to record without having listed anything yet.
    std::function<bool()> recordingPreflight;
    // The display-stream path is taken in the login-window agent and while the user default
    // "captureDisplayStream" is on; otherwise the capture streams are (the system is always new enough).
    bool loginWindowAgent = false;
    bool captureDisplayStream = false;
    bool usesScreenCaptureKit() const { return !loginWindowAgent && !captureDisplayStream; }
    // Wakes a sleeping display while a start waits for one to be listed.
    std::function<void()> declareUserActivity;

    // Hooks (main thread).
    std::function<void(std::optional<Error>)> onStop;
    std::function<std::optional<display::DisplayID>()> onNoDisplay;
    std::function<void(bool)> onEncoderLimit;
    std::function<void(bool)> onWideFrames;
    // Each buffer of this computer's sound (48 kHz, 2 channels) while captureAudio is on, on the sound's
    // own thread.
    std::function<void(capture::SoundBuffer)> onAudio;

    // Operations on `queue`.
    void setHidden(bool hidden);
    void setVideoWanted(bool wanted);
    void withLastPicture(std::move_only_function<void(PixelBufferRef)> handler);
    void pushFrames();
    void dropKeptFrames();

    // The operation chain: each operation runs after the previous one of this capturer has finished.
    void enqueueOperation(std::move_only_function<void(Completion done)> operation);
    // An operation that answers the capture's Info runs in the same chain; its own answer (a failure
    // included) goes to `answer`, and the next operation starts once it has answered.
    void enqueueInfoOperation(std::move_only_function<void(InfoCompletion done)> operation, InfoCompletion answer);
    // The operations the owner enqueues.
    void captureDisplay(std::optional<display::DisplayID> displayID, ParameterProvider parameters,
                        InfoCompletion completion);
    void startCapture(display::DisplayID displayID, int frameRate, double width, double height, Completion done);
    void updateConfiguration(int frameRate, display::DisplayID displayID, double width, double height, Completion done);
    void stopCapture(Completion done);
    void refreshExcludedWindows(Completion done);

    void noteEncoderLimited(bool limited);

    // The display-stream path (on the same X source): one display, or all displays combined; none
    // when it cannot start.
    std::optional<Info> startDisplayStream(std::optional<display::DisplayID> displayID, const Parameters& p);
    std::optional<Info> startCombinedDisplayStreams(const Content& content, const Parameters& p);
    // Display-stream statistics, written as one detailed line every 30 s.
    struct StreamStats {
        long frames = 0, copied = 0, redrawn = 0;
        double time = 0, patch = 0, since = 0;
    };
    StreamStats streamStats() const;
    void countStreamFrame(bool copied, bool redrawn, double elapsed, double patchTime);

    // Readers for the owner.
    display::DisplayID capturedDisplayID() const { return capturedDisplayID_; }
    bool onDisplayStreams() const { return displayStreams_; }
    std::vector<capture::Rect> layout() const;
    bool encoderLimited() const { return encoderLimited_; }
    std::string captureInfo() const;
    std::optional<std::pair<int, int>> shrinkValue() const;
    struct Activity {
        long frames = 0;
        double area = 0;
        long changed = 0;
    };
    Activity activity() const;
    int handedHere() const { return handedHere_; }
    dispatch::Queue& queue() { return *queue_; }

    // The capture size for a display (pixels, even); with decideShrink also the shrink target.
    std::pair<int, int> captureSize(display::DisplayID displayID, bool decideShrink, double width, double height);
    bool shrinkAllowed() const;

    // Process-wide state.
    static void setHiddenWindowIDs(std::set<std::uint32_t> ids);
    static void addHiddenWindow(std::int64_t windowNumber);
    static void removeHiddenWindow(std::int64_t windowNumber);
    static std::set<std::uint32_t> hiddenWindowIDs();
    static void setWallpaperHidden(bool hidden);
    static bool wallpaperHidden();
    static bool screenRecordingSeen();
    static long capturedFrameCount();
    // What a start on the capture streams listed last, and when (seconds of the media clock); the
    // screen codec's capture reuses a listing at most 2 s old.
    static std::optional<std::pair<Content, double>> lastContent();
    static void setLastContent(Content content, double at);
    // Set when a display stream failed to start and the capture streams were tried instead; cleared
    // when one started.
    static std::optional<dispatch::WallTime> displayStreamFailedAt();
    // The sound-to-picture sync record's note of each fresh frame whose display time is known: the
    // frame's time stamp (ns) and its display time (s). Process-wide; empty: nothing noted.
    static void setCaptureTimeNote(std::function<void(std::int64_t, double)> note);
    // The identity of the buffer this capturer is re-sending, when it is re-sending one.
    static std::optional<const PixelBuffer*> repeatedBuffer(const ScreenCapturer* capturer);
    static void setStripsRead(ScreenCapturer& capturer, bool read);

    // The entry of one display in the host's display list.
    static nlohmann::json describeDisplay(const display::Monitor& monitor,
                                          const std::map<display::DisplayID, std::string>& names);
    static FrameColors frameColorsOf(const webrtc::ColorSpace& colors);
    // A refusal of the capture source while recording is in fact allowed (the source listed displays
    // before in this run, or the preflight says yes): an apparent refusal, not a real one.
    bool isRefusalWhileGranted(const Error& error);

private:
    explicit ScreenCapturer(Sink sink, ContentProvider content);

    struct Stream;     // one display's frames at the frame rate
    struct DamageHub;  // the source's changed areas, handed to every stream on it
    struct Part {
        display::Monitor display;
        std::shared_ptr<Stream> stream;
        capture::Rect rect;
    };

    // Start, with retries and without.
    void startRetrying(std::optional<display::DisplayID> displayID, ParameterProvider parameters, InfoCompletion done);
    void retryAfterFailure(std::optional<display::DisplayID> displayID, ParameterProvider parameters, int retries,
                           bool retriesOn, Error error, InfoCompletion done);
    void startAttempt(std::optional<display::DisplayID> displayID, ParameterProvider parameters, InfoCompletion done);
    void waitForDisplay(Content content, int round, std::move_only_function<void(Result<Content>)> done);
    void waitForNoDisplayAnswer(Content content, int round, std::move_only_function<void(Result<Content>)> done);
    Result<Info> startOneDisplay(const Content& content, display::DisplayID displayID, const Parameters& p,
                                 bool decideShrink = true);
    CaptureSizeAnswer sizeFor(const display::Monitor& monitor, bool decideShrink, double width, double height);
    std::shared_ptr<Stream> makeStream(const Content& content, const display::Monitor& monitor, std::size_t index,
                                       int width, int height, int frameRate, std::shared_ptr<DamageHub> hub);
    Result<Info> startCombined(const Content& content, const Parameters& p);
    bool recordingAllowed();
    static void noteScreenRecordingSeen();
    static void noteCaptureTime(std::int64_t timeStamp, double displayTime);
    static void noteDisplayStreamStart(bool started);
    std::vector<std::uint32_t> keptOutWindows() const;

    // Frame delivery (on `queue`).
    void handleStreamOutput(std::size_t index, PixelBufferRef frame);
    static bool stripsRead(const ScreenCapturer* capturer);
    // Counts a delivered frame; `repeated` names the buffer being re-sent, none for a fresh frame.
    static void noteDelivered(const ScreenCapturer* capturer, const PixelBuffer* repeated);
    void noteActivity(std::optional<double> changed, double total);
    void handOn(PixelBufferRef frame);
    void finishHandOn(PixelBufferRef scaled, PixelBufferRef captured);
    PixelBufferRef shrinkIfWanted(PixelBufferRef frame);
    void composeCanvas();
    void deliverFrame(PixelBufferRef buffer, bool repeated);
    FrameColors frameColors(const PixelBuffer& buffer);
    void startRefreshTimer();
    void refreshTick(bool oldRepeat);
    void applyHidden(bool hidden);
    void applyVideoWanted(bool wanted);
    bool deliverKeptFrame();
    void applyFrameSize(int captureWidth, int captureHeight, int width, int height);
    void releaseHeldSurfaces();
    void forgetLastPictures();
    PixelBufferRef reduced(PixelBufferRef buffer);
    double now() const;

    Sink sink_;
    ContentProvider content_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<dispatch::Queue> operations_;

    // Operation chain.
    std::mutex operationLock_;
    std::deque<std::move_only_function<void(Completion)>> pendingOperations_;
    bool operationRunning_ = false;
    void runNextOperation();

    // Running capture (operation chain).
    std::vector<Part> parts_;
    std::atomic<display::DisplayID> capturedDisplayID_ = 0;
    std::optional<dispatch::RepeatingTimer> refreshTimer_;
    bool encoderLimited_ = false;

    // Picture state (queue).
    PixelBufferRef lastBuffer_;
    double lastFrameTime_ = 0;
    double lastChangeTime_ = 0;
    std::atomic<int> handedHere_ = 0;
    bool hidden_ = false;
    bool videoWanted_ = true;
    PixelBufferRef beforeHidden_;
    PixelBufferRef hiddenFrame_;
    PixelSize frameSize_{1280, 720};
    std::vector<capture::Rect> layout_;
    std::map<std::size_t, PixelBufferRef> latest_;
    bool composePending_ = false;
    bool canvasGaps_ = false;
    PixelBufferRef lastCaptured_;
    double pushUntil_ = 0;
    std::optional<std::pair<bool, FrameColors>> framesSpace_;  // (had a colour space, decision)
    std::optional<webrtc::ColorSpace> framesSpaceValue_;
    std::shared_ptr<ColorReducer> colors_ = ColorReducer::make();
    ColorReduction::Mode colorMode_;
    std::unique_ptr<CaptureShrinker> shrinker_;

    mutable std::mutex shrinkLock_;
    std::optional<std::pair<int, int>> shrinkValue_;
    mutable std::mutex activityLock_;
    Activity activity_;
    mutable std::mutex infoLock_;
    std::string captureInfo_;
    mutable std::mutex layoutLock_;
    std::atomic<bool> displayStreams_ = false;
    // The sound (operation chain).
    void applySound();
    SoundHandle sound_;
    bool soundFailedLogged_ = false;
    mutable std::mutex statsLock_;
    StreamStats streamStats_;
};

}  // namespace kn
