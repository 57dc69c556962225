// The capturer object: creation, the small operations on its queue, the operation chain, the
// process-wide state of capture and the helpers that describe displays.

#include "picture/capture/screen_capturer.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/input/x11_session.h"
#include "platform/log/log.h"

namespace kn {

std::atomic<bool> detailedLogging{false};

bool isAppleSilicon() {
    // Apple's encoders and their repeat timings do not exist on this system, whatever the processor.
    return false;
}

namespace {

// Process-wide state of capture. The kept-out windows are written on the main thread and read by the
// capture operations on other threads, so they are guarded; readers take a copy.
struct Shared {
    std::mutex framesLock;  // captureFramesLock
    std::map<const ScreenCapturer*, const PixelBuffer*> repeatedBuffers;
    std::map<const ScreenCapturer*, bool> stripsRead;
    long capturedFrameCount = 0;
    std::mutex windowsLock;
    std::set<std::uint32_t> hiddenWindowIDs;
    bool wallpaperHidden = false;
    std::atomic<bool> screenRecordingSeen{false};
    std::mutex contentLock;
    std::optional<std::pair<ScreenCapturer::Content, double>> lastContent;
    std::optional<dispatch::WallTime> displayStreamFailedAt;
    std::function<void(std::int64_t, double)> captureTimeNote;
};

Shared& shared() {
    static Shared s;
    return s;
}

std::uint32_t clampWindowNumber(std::int64_t n) {
    return std::uint32_t(std::clamp<std::int64_t>(n, 0, 4294967295LL));
}

}  // namespace

ScreenCapturer::ScreenCapturer(Sink sink, ContentProvider content)
    : sink_(std::move(sink)),
      content_(std::move(content)),
      queue_(dispatch::makeSerialQueue("kestrelon.capture")),
      operations_(dispatch::makeSerialQueue("kestrelon.capture.operations")) {
    capturedDisplayID_ = display::mainDisplayID();
    if (!content_) {
        content_ = []() -> Result<Content> {
            auto source = capture::openX11Source();
            if (!source) return std::unexpected(source.error());
            return Content{std::shared_ptr<capture::Source>(std::move(*source)), display::monitors()};
        };
    }
    recordingPreflight = [] { return !display::activeDisplayIDs().empty(); };
    declareUserActivity = [] { input::resetScreenSaver(); };
}

std::shared_ptr<ScreenCapturer> ScreenCapturer::make(std::shared_ptr<webrtc::VideoSource> source) {
    return make([source](const webrtc::VideoFrame& frame) { (void)source->push(frame); });
}

std::shared_ptr<ScreenCapturer> ScreenCapturer::make(Sink sink, ContentProvider content) {
    return std::shared_ptr<ScreenCapturer>(new ScreenCapturer(std::move(sink), std::move(content)));
}

ScreenCapturer::~ScreenCapturer() {
    std::lock_guard guard(shared().framesLock);
    shared().repeatedBuffers.erase(this);
    shared().stripsRead.erase(this);
}

double ScreenCapturer::now() const {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

// --- operations on the queue ---

void ScreenCapturer::setHidden(bool hidden) {
    queue_->async([weak = weak_from_this(), hidden] {
        if (auto self = weak.lock()) self->applyHidden(hidden);
    });
    if (!hidden) {
        enqueueOperation([weak = weak_from_this()](Completion done) {
            auto self = weak.lock();
            if (!self) return done();
            self->refreshExcludedWindows(std::move(done));
        });
    }
}

void ScreenCapturer::setVideoWanted(bool wanted) {
    queue_->async([weak = weak_from_this(), wanted] {
        if (auto self = weak.lock()) self->applyVideoWanted(wanted);
    });
}

void ScreenCapturer::withLastPicture(std::move_only_function<void(PixelBufferRef)> handler) {
    queue_->async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        auto self = weak.lock();
        handler(self ? self->lastBuffer_ : nullptr);
    });
}

void ScreenCapturer::pushFrames() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pushUntil_ = self->now() + 1;
    });
}

void ScreenCapturer::dropKeptFrames() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->hidden_) return;
        self->hiddenFrame_ = nullptr;
        self->beforeHidden_ = nullptr;
        self->lastBuffer_ = nullptr;
    });
}

void ScreenCapturer::setColorMode(ColorReduction::Mode mode) {
    queue_->async([weak = weak_from_this(), mode = std::move(mode)]() mutable {
        if (auto self = weak.lock()) self->colorMode_ = std::move(mode);
    });
}

// --- the operation chain ---

void ScreenCapturer::enqueueOperation(std::move_only_function<void(Completion done)> operation) {
    {
        std::lock_guard guard(operationLock_);
        pendingOperations_.push_back(std::move(operation));
        if (operationRunning_) return;
        operationRunning_ = true;
    }
    runNextOperation();
}

void ScreenCapturer::enqueueInfoOperation(std::move_only_function<void(InfoCompletion done)> operation, InfoCompletion answer) {
    enqueueOperation([operation = std::move(operation), answer = std::move(answer)](Completion done) mutable {
        operation([answer = std::move(answer), done = std::move(done)](Result<Info> result) mutable {
            if (answer) answer(std::move(result));
            done();
        });
    });
}

void ScreenCapturer::runNextOperation() {
    operations_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::move_only_function<void(Completion)> operation;
        {
            std::lock_guard guard(self->operationLock_);
            if (self->pendingOperations_.empty()) {
                self->operationRunning_ = false;
                return;
            }
            operation = std::move(self->pendingOperations_.front());
            self->pendingOperations_.pop_front();
        }
        operation([weak] {
            if (auto again = weak.lock()) again->runNextOperation();
        });
    });
}

// --- encoder limit, readers ---

void ScreenCapturer::noteEncoderLimited(bool limited) {
    bool value = limited && encoderLimit != av1Limit;
    dispatch::mainQueue().async([weak = weak_from_this(), value] {
        auto self = weak.lock();
        if (!self || self->encoderLimited_ == value) return;
        self->encoderLimited_ = value;
        if (self->onEncoderLimit) self->onEncoderLimit(value);
    });
}

std::vector<capture::Rect> ScreenCapturer::layout() const {
    std::lock_guard guard(layoutLock_);
    return layout_;
}

std::string ScreenCapturer::captureInfo() const {
    std::lock_guard guard(infoLock_);
    return captureInfo_;
}

std::optional<std::pair<int, int>> ScreenCapturer::shrinkValue() const {
    std::lock_guard guard(shrinkLock_);
    return shrinkValue_;
}

ScreenCapturer::Activity ScreenCapturer::activity() const {
    std::lock_guard guard(activityLock_);
    return activity_;
}

// --- size ---

bool ScreenCapturer::shrinkAllowed() const { return appleSilicon && captureShrinkDefault; }

CaptureSizeAnswer ScreenCapturer::sizeFor(const display::Monitor& monitor, bool decideShrink, double width,
                                          double height) {
    CaptureSizeInput input{double(monitor.pixelWidth), double(monitor.pixelHeight), monitor.bounds.width,
                           encoderLimit, pixelScale, noShrink, shrinkAllowed()};
    auto answer = kn::captureSize(input, decideShrink, width, height);
    if (decideShrink) {
        std::lock_guard guard(shrinkLock_);
        shrinkValue_ = answer.shrink;
    }
    noteEncoderLimited(answer.encoderLimited);
    return answer;
}

std::pair<int, int> ScreenCapturer::captureSize(display::DisplayID displayID, bool decideShrink, double width,
                                                double height) {
    auto monitor = display::monitor(displayID);
    if (!monitor) return {0, 0};
    auto answer = sizeFor(*monitor, decideShrink, width, height);
    return {answer.width, answer.height};
}

// --- process-wide state ---

void ScreenCapturer::setHiddenWindowIDs(std::set<std::uint32_t> ids) {
    std::lock_guard guard(shared().windowsLock);
    shared().hiddenWindowIDs = std::move(ids);
}

void ScreenCapturer::addHiddenWindow(std::int64_t windowNumber) {
    std::lock_guard guard(shared().windowsLock);
    shared().hiddenWindowIDs.insert(clampWindowNumber(windowNumber));
}

void ScreenCapturer::removeHiddenWindow(std::int64_t windowNumber) {
    std::lock_guard guard(shared().windowsLock);
    shared().hiddenWindowIDs.erase(clampWindowNumber(windowNumber));
}

std::set<std::uint32_t> ScreenCapturer::hiddenWindowIDs() {
    std::lock_guard guard(shared().windowsLock);
    return shared().hiddenWindowIDs;
}

void ScreenCapturer::setWallpaperHidden(bool hidden) {
    std::lock_guard guard(shared().windowsLock);
    shared().wallpaperHidden = hidden;
}

bool ScreenCapturer::wallpaperHidden() {
    std::lock_guard guard(shared().windowsLock);
    return shared().wallpaperHidden;
}

std::vector<std::uint32_t> ScreenCapturer::keptOutWindows() const {
    auto ids = hiddenWindowIDs();
    return {ids.begin(), ids.end()};
}

bool ScreenCapturer::screenRecordingSeen() { return shared().screenRecordingSeen; }

void ScreenCapturer::noteScreenRecordingSeen() { shared().screenRecordingSeen = true; }

std::optional<std::pair<ScreenCapturer::Content, double>> ScreenCapturer::lastContent() {
    std::lock_guard guard(shared().contentLock);
    return shared().lastContent;
}

void ScreenCapturer::setLastContent(Content content, double at) {
    // The listing is kept, not the source: it holds a connection to the display server that must go
    // with the capture that opened it.
    content.source.reset();
    std::lock_guard guard(shared().contentLock);
    shared().lastContent = std::pair{std::move(content), at};
}

std::optional<dispatch::WallTime> ScreenCapturer::displayStreamFailedAt() {
    std::lock_guard guard(shared().contentLock);
    return shared().displayStreamFailedAt;
}

void ScreenCapturer::setCaptureTimeNote(std::function<void(std::int64_t, double)> note) {
    std::lock_guard guard(shared().framesLock);
    shared().captureTimeNote = std::move(note);
}

void ScreenCapturer::noteCaptureTime(std::int64_t timeStamp, double displayTime) {
    std::function<void(std::int64_t, double)> note;
    {
        std::lock_guard guard(shared().framesLock);
        note = shared().captureTimeNote;
    }
    if (note) note(timeStamp, displayTime);
}

void ScreenCapturer::noteDisplayStreamStart(bool started) {
    std::lock_guard guard(shared().contentLock);
    if (started) shared().displayStreamFailedAt.reset();
    else shared().displayStreamFailedAt = dispatch::wallNow();
}

ScreenCapturer::StreamStats ScreenCapturer::streamStats() const {
    std::lock_guard guard(statsLock_);
    return streamStats_;
}

void ScreenCapturer::countStreamFrame(bool copied, bool redrawn, double elapsed, double patchTime) {
    std::lock_guard guard(statsLock_);
    auto& s = streamStats_;
    double t = now();
    if (s.since == 0) s.since = t;
    s.frames += 1;
    s.copied += copied ? 1 : 0;
    s.redrawn += redrawn ? 1 : 0;
    s.time += elapsed;
    s.patch += patchTime;
    if (t - s.since < 30) return;
    double frames = double(std::max(1L, s.frames));
    if (detailedLogging)
        log::write("host", fmt::format("display stream, {} frames in {:.0f} s: {:.1f} ms a frame ({} copied, the rest as "
                                       "captured), hidden windows {:.1f} ms (drawn again for {})",
                                       s.frames, t - s.since, s.time / frames * 1000, s.copied, s.patch / frames * 1000,
                                       s.redrawn));
    s = StreamStats{};
    s.since = t;
}

long ScreenCapturer::capturedFrameCount() {
    std::lock_guard guard(shared().framesLock);
    return shared().capturedFrameCount;
}

std::optional<const PixelBuffer*> ScreenCapturer::repeatedBuffer(const ScreenCapturer* capturer) {
    std::lock_guard guard(shared().framesLock);
    auto found = shared().repeatedBuffers.find(capturer);
    if (found == shared().repeatedBuffers.end()) return std::nullopt;
    return found->second;
}

void ScreenCapturer::setStripsRead(ScreenCapturer& capturer, bool read) {
    std::lock_guard guard(shared().framesLock);
    shared().stripsRead[&capturer] = read;
}

bool ScreenCapturer::stripsRead(const ScreenCapturer* capturer) {
    std::lock_guard guard(shared().framesLock);
    auto found = shared().stripsRead.find(capturer);
    return found != shared().stripsRead.end() && found->second;
}

void ScreenCapturer::noteDelivered(const ScreenCapturer* capturer, const PixelBuffer* repeated) {
    std::lock_guard guard(shared().framesLock);
    if (repeated) shared().repeatedBuffers[capturer] = repeated;
    else shared().repeatedBuffers.erase(capturer);
    shared().capturedFrameCount += 1;
}

bool ScreenCapturer::recordingAllowed() {
    return shared().screenRecordingSeen || (recordingPreflight && recordingPreflight());
}

// --- helpers ---

nlohmann::json ScreenCapturer::describeDisplay(const display::Monitor& monitor,
                                               const std::map<display::DisplayID, std::string>& names) {
    auto found = names.find(monitor.id);
    return nlohmann::json{
        {"id", std::to_string(monitor.id)},
        {"width", monitor.pixelWidth},
        {"height", monitor.pixelHeight},
        {"primary", monitor.id == display::mainDisplayID()},
        {"name", found == names.end() ? std::string("Display") : found->second},
        {"x", long(monitor.bounds.x)},
        {"y", long(monitor.bounds.y)},
        {"w", long(monitor.bounds.width)},
        {"h", long(monitor.bounds.height)},
    };
}

}  // namespace kn
