// Starting, restarting, changing and stopping the capture: the retry while recording is refused, the
// waits for a display, one display or all displays combined, and the streams that grab at the frame rate.

#include <fmt/format.h>

#include "picture/capture/combined_layout.h"
#include "picture/capture/screen_capturer.h"
#include "platform/color/icc_profile.h"
#include "platform/log/log.h"

namespace kn {

// The source's changed areas, collected once per look and handed to every stream on the same source.
struct ScreenCapturer::DamageHub {
    std::shared_ptr<capture::Source> source;
    std::vector<std::vector<capture::Rect>> pending;  // per stream

    std::vector<capture::Rect> take(std::size_t stream) {
        auto rects = source->takeDamage();
        for (auto& list : pending) list.insert(list.end(), rects.begin(), rects.end());
        return std::exchange(pending[stream], {});
    }
};

// One display's frames: on each tick the changed parts of the display are grabbed and converted into
// the kept full-size picture; a frame goes out only when something changed (the first always does).
struct ScreenCapturer::Stream : std::enable_shared_from_this<ScreenCapturer::Stream> {
    std::weak_ptr<ScreenCapturer> owner;
    std::shared_ptr<DamageHub> hub;
    std::size_t index = 0;  // of the stream on the hub, and of the part in the layout
    capture::Rect area;     // the display in screen pixels
    int width = 0;          // delivered size
    int height = 0;
    int frameRate = 30;
    PixelBuffer full;
    std::unique_ptr<CaptureShrinker> scaler;
    // Colours of a display whose profile is not sRGB are matched here, into `matched` (BGRA of the area).
    std::shared_ptr<const color::RgbConverter> converter;
    std::vector<std::uint8_t> matched;
    bool first = true;

    // The grabbed piece at (x, y) of the area, matched to sRGB when the display needs it.
    capture::Image match(const capture::Image& image, int x, int y) {
        if (!converter) return image;
        std::size_t stride = std::size_t(area.width) * 4;
        matched.resize(stride * area.height);
        std::uint8_t* at = matched.data() + std::size_t(y) * stride + std::size_t(x) * 4;
        converter->convert(image.data, image.stride, at, int(stride), image.width, image.height);
        return capture::Image{image.width, image.height, int(stride), at, nullptr};
    }
    std::optional<dispatch::RepeatingTimer> timer;

    void tick() {
        if (!hub->source->alive()) return failed(Error{"Kestrelon", capture::kSourceGone, "the X server went away", 0});
        auto rects = hub->take(index);
        std::vector<capture::Rect> local;
        for (const auto& r : rects) {
            capture::Rect inside = r.intersected(area);
            if (inside.empty()) continue;
            local.push_back(evenRect(capture::Rect{inside.x - area.x, inside.y - area.y, inside.width, inside.height},
                                     area.width, area.height));
        }
        if (!first && local.empty()) return;
        auto started = std::chrono::steady_clock::now();
        if (first || local.size() > 16) {
            auto image = hub->source->grab(area);
            if (!image) return failed(image.error());
            convertBGRA(match(*image, 0, 0), full);
        } else {
            ensureSize(full, area.width, area.height);
            for (const auto& r : local) {
                auto image = hub->source->grab(capture::Rect{area.x + r.x, area.y + r.y, r.width, r.height});
                if (!image) return failed(image.error());
                convertBGRAAt(match(*image, r.x, r.y), full, r.x, r.y);
            }
        }
        PixelBufferRef frame;
        if (width == full.width && height == full.height) {
            frame = std::make_shared<PixelBuffer>(full);
        } else {
            if (!scaler) scaler = std::make_unique<CaptureShrinker>();
            frame = scaler->scale(full, width, height);
            if (!frame) return;
        }
        frame->dirtyKnown = !first;
        if (!first) {
            double sx = double(width) / area.width, sy = double(height) / area.height;
            for (const auto& r : local)
                frame->dirty.push_back(capture::Rect{int(r.x * sx), int(r.y * sy), int(r.width * sx + 0.5),
                                                     int(r.height * sy + 0.5)});
        }
        first = false;
        auto self = owner.lock();
        if (!self) return;
        frame->displayTime = self->now();
        self->handleStreamOutput(index, frame);
        // The X source's pictures are BGRA, so every display-stream frame is a converted copy.
        if (self->displayStreams_) self->countStreamFrame(true, false, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0);
    }

    // A frame that cannot be grabbed is dropped and the repeat timer keeps the last picture going; a
    // source whose server went away has stopped, which the owner hears through onStop.
    void failed(const Error& error) {
        if (error.code != capture::kSourceGone) return;
        if (timer) timer->cancel();
        dispatch::mainQueue().async([owner = owner, error] {
            auto self = owner.lock();
            if (self && self->onStop) self->onStop(error);
        });
    }

    void start(dispatch::Queue& queue) {
        // The shortest interval is 0.9 of a frame period, as the system streams keep it.
        auto interval = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(0.9 / frameRate));
        timer.emplace(queue, interval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
        // The first picture goes out at once rather than one frame period later.
        queue.async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }
};

namespace {

Error noDisplayError() { return Error{"Kestrelon", 1, "No display available", 0}; }

}  // namespace

bool ScreenCapturer::isRefusalWhileGranted(const Error& error) {
    return error.domain == kCaptureStreamErrorDomain && error.code == kRefusedWhileAllowed && recordingAllowed();
}

// --- the owner's operations ---

void ScreenCapturer::captureDisplay(std::optional<display::DisplayID> displayID, ParameterProvider parameters,
                                    InfoCompletion completion) {
    startRetrying(displayID, std::move(parameters), std::move(completion));
}

void ScreenCapturer::startCapture(display::DisplayID displayID, int frameRate, double width, double height,
                                  Completion done) {
    Parameters fixed{frameRate, width, height};
    startRetrying(displayID, [fixed] { return fixed; },
                  [weak = weak_from_this(), done = std::move(done)](Result<Info> result) mutable {
                      if (!result) {
                          log::write("host", fmt::format("the capture didn't start again: {}", result.error().message));
                          dispatch::mainQueue().async([weak, error = result.error()] {
                              auto self = weak.lock();
                              if (self && self->onStop) self->onStop(error);
                          });
                      }
                      done();
                  });
}

void ScreenCapturer::updateConfiguration(int frameRate, display::DisplayID displayID, double width, double height,
                                         Completion done) {
    if (layout().size() <= 1 && displayID != 0 && !displayStreams_) {
        if (parts_.empty()) return done();
        applySound();
        const Part& part = parts_.front();
        auto size = sizeFor(part.display, true, width, height);
        std::pair<int, int> target = shrinkValue().value_or(std::pair{size.width, size.height});
        auto stream = part.stream;
        queue_->sync([&] {
            applyFrameSize(size.width, size.height, target.first, target.second);
            stream->width = size.width;
            stream->height = size.height;
            stream->frameRate = frameRate;
            stream->first = true;  // a whole picture at the new size
            stream->start(*queue_);
        });
        return done();
    }
    startCapture(displayID, frameRate, width, height, std::move(done));
}

void ScreenCapturer::stopCapture(Completion done) {
    sound_.reset();
    auto taken = std::exchange(parts_, {});
    queue_->sync([&] {
        refreshTimer_.reset();
        releaseHeldSurfaces();
        for (auto& part : taken) part.stream->timer.reset();
        forgetLastPictures();
    });
    done();
}

void ScreenCapturer::refreshExcludedWindows(Completion done) {
    if (parts_.empty()) return done();
    // X windows are known by ID at once: the next grab leaves the registered ones out.
    auto source = parts_.front().stream->hub->source;
    auto windows = keptOutWindows();
    bool wallpaper = wallpaperHidden();
    queue_->sync([&] { source->setKeptOut(windows, wallpaper); });
    done();
}

// --- start with retries ---

void ScreenCapturer::startRetrying(std::optional<display::DisplayID> displayID, ParameterProvider parameters,
                                   InfoCompletion done) {
    bool retriesOn = retriesRefusal;
    auto provider = parameters;
    startAttempt(displayID, std::move(provider),
                 [weak = weak_from_this(), displayID, parameters, retriesOn, done = std::move(done)](Result<Info> r) mutable {
                     auto self = weak.lock();
                     if (r || !self) return done(std::move(r));
                     self->retryAfterFailure(displayID, parameters, 0, retriesOn, r.error(), std::move(done));
                 });
}

void ScreenCapturer::retryAfterFailure(std::optional<display::DisplayID> displayID, ParameterProvider parameters,
                                       int retries, bool retriesOn, Error error, InfoCompletion done) {
    if (!retriesOn || retries >= 3 || !isRefusalWhileGranted(error)) return done(std::unexpected(error));
    log::write("host", fmt::format("the system refused the screen's recording though it is allowed – again in 1 s ({})",
                                   retries + 1));
    operations_->asyncAfter(std::chrono::seconds(1), [weak = weak_from_this(), displayID, parameters, retries,
                                                      done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return done(std::unexpected(Error{"Kestrelon", 0, "the capturer is gone", 0}));
        bool still = self->retriesRefusal;
        auto provider = parameters;
        self->startAttempt(displayID, std::move(provider),
                           [weak, displayID, parameters, retries, still, done = std::move(done)](Result<Info> r) mutable {
                               auto self = weak.lock();
                               if (r || !self || !still) return done(std::move(r));
                               self->retryAfterFailure(displayID, parameters, retries + 1, true, r.error(),
                                                       std::move(done));
                           });
    });
}

void ScreenCapturer::startAttempt(std::optional<display::DisplayID> displayID, ParameterProvider parameters,
                                  InfoCompletion done) {
    if (!usesScreenCaptureKit()) {
        auto info = startDisplayStream(displayID, parameters ? parameters() : Parameters{});
        noteDisplayStreamStart(info.has_value());
        if (info) return done(*info);
        if (detailedLogging) log::write("host", "display stream failed, trying the capture streams");
    }
    displayStreams_ = false;
    auto content = content_();
    if (!content) return done(std::unexpected(content.error()));
    noteScreenRecordingSeen();
    setLastContent(*content, now());
    waitForDisplay(std::move(*content), 0,
                   [weak = weak_from_this(), displayID, parameters = std::move(parameters),
                    done = std::move(done)](Result<Content> content) mutable {
                       auto self = weak.lock();
                       if (!self) return done(std::unexpected(noDisplayError()));
                       if (!content) return done(std::unexpected(content.error()));
                       Parameters p = parameters ? parameters() : Parameters{};
                       Result<Info> started = !displayID ? self->startOneDisplay(*content, display::mainDisplayID(), p)
                                              : *displayID != 0        ? self->startOneDisplay(*content, *displayID, p)
                                              : content->displays.size() > 1
                                                  ? self->startCombined(*content, p)
                                                  : self->startOneDisplay(*content, display::mainDisplayID(), p);
                       if (started) self->applySound();
                       done(std::move(started));
                   });
}

void ScreenCapturer::waitForDisplay(Content content, int round, std::move_only_function<void(Result<Content>)> done) {
    if (!content.displays.empty()) return done(std::move(content));
    if (round < 8) {
        if (declareUserActivity) declareUserActivity();
        operations_->asyncAfter(std::chrono::milliseconds(500), [weak = weak_from_this(), round,
                                                                 done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return done(std::unexpected(noDisplayError()));
            auto again = self->content_();
            if (!again) return done(std::unexpected(again.error()));
            self->waitForDisplay(std::move(*again), round + 1, std::move(done));
        });
        return;
    }
    if (!onNoDisplay || !onNoDisplay()) return done(std::move(content));
    waitForNoDisplayAnswer(std::move(content), 0, std::move(done));
}

void ScreenCapturer::waitForNoDisplayAnswer(Content content, int round,
                                            std::move_only_function<void(Result<Content>)> done) {
    if (!content.displays.empty() || round >= 15) return done(std::move(content));
    operations_->asyncAfter(std::chrono::milliseconds(200), [weak = weak_from_this(), round,
                                                             done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return done(std::unexpected(noDisplayError()));
        auto again = self->content_();
        if (!again) return done(std::unexpected(again.error()));
        self->waitForNoDisplayAnswer(std::move(*again), round + 1, std::move(done));
    });
}

// --- one display, all displays ---

std::shared_ptr<ScreenCapturer::Stream> ScreenCapturer::makeStream(const Content&, const display::Monitor& monitor,
                                                                   std::size_t index, int width, int height,
                                                                   int frameRate, std::shared_ptr<DamageHub> hub) {
    auto stream = std::make_shared<Stream>();
    stream->owner = weak_from_this();
    stream->hub = std::move(hub);
    stream->index = index;
    stream->area = capture::Rect{int(monitor.bounds.x), int(monitor.bounds.y), monitor.pixelWidth, monitor.pixelHeight};
    stream->width = width;
    stream->height = height;
    stream->frameRate = std::max(1, frameRate);
    // Every stream delivers sRGB: a display with another profile is matched here.
    auto profile = displayProfile ? displayProfile(monitor.id) : std::vector<std::uint8_t>{};
    if (!profile.empty()) {
        stream->converter = color::ProfileReader::converter(profile);
        if (detailedLogging)
            log::write("host", fmt::format("video capture in RGB, {}: {}",
                                           stream->converter && !stream->converter->name().empty()
                                               ? stream->converter->name()
                                               : std::string("a display profile"),
                                           stream->converter ? "matched to sRGB here" : "sRGB as it is"));
    }
    return stream;
}

Result<ScreenCapturer::Info> ScreenCapturer::startOneDisplay(const Content& content, display::DisplayID displayID,
                                                            const Parameters& p, bool decideShrink) {
    const auto& displays = content.displays;
    auto find = [&](display::DisplayID id) {
        return std::find_if(displays.begin(), displays.end(), [&](const auto& m) { return m.id == id; });
    };
    auto chosen = find(displayID);
    if (chosen == displays.end()) chosen = find(display::mainDisplayID());
    if (chosen == displays.end()) chosen = std::find_if(displays.begin(), displays.end(), [](auto& m) { return m.primary; });
    if (chosen == displays.end()) chosen = displays.begin();
    if (chosen == displays.end()) return std::unexpected(noDisplayError());
    auto size = sizeFor(*chosen, decideShrink, p.width, p.height);
    if (size.width < 2 || size.height < 2) return std::unexpected(noDisplayError());
    auto hub = std::make_shared<DamageHub>();
    hub->source = content.source;
    hub->pending.resize(1);
    auto stream = makeStream(content, *chosen, 0, size.width, size.height, p.frameRate, hub);
    auto windows = keptOutWindows();
    bool wallpaper = wallpaperHidden();
    capture::Rect rect{0, 0, size.width, size.height};
    parts_ = {Part{*chosen, stream, rect}};
    queue_->sync([&] {
        frameSize_ = PixelSize{double(size.width), double(size.height)};
        {
            std::lock_guard guard(layoutLock_);
            layout_ = {rect};
        }
        content.source->setKeptOut(windows, wallpaper);
        stream->start(*queue_);
    });
    capturedDisplayID_ = chosen->id;
    startRefreshTimer();
    return Info{chosen->id, size.width, size.height};
}

Result<ScreenCapturer::Info> ScreenCapturer::startCombined(const Content& content, const Parameters& p) {
    std::vector<LayoutDisplay> displays;
    for (const auto& m : content.displays) displays.push_back(LayoutDisplay{m.id, m.bounds, double(m.pixelWidth)});
    auto combined = combinedLayout(displays, p.width, p.height, encoderLimit, pixelScale);
    noteEncoderLimited(combined.encoderLimited);
    auto hub = std::make_shared<DamageHub>();
    hub->source = content.source;
    std::vector<Part> parts;
    std::vector<capture::Rect> rects;
    for (const auto& part : combined.parts) {
        auto stream = makeStream(content, content.displays[part.index], parts.size(), part.rect.width,
                                 part.rect.height, p.frameRate, hub);
        parts.push_back(Part{content.displays[part.index], stream, part.rect});
        rects.push_back(part.rect);
    }
    hub->pending.resize(parts.size());
    auto windows = keptOutWindows();
    bool wallpaper = wallpaperHidden();
    queue_->sync([&] {
        frameSize_ = PixelSize{double(combined.width), double(combined.height)};
        canvasGaps_ = combined.canvasGaps;
        latest_.clear();
        {
            std::lock_guard guard(layoutLock_);
            layout_ = rects;
        }
        content.source->setKeptOut(windows, wallpaper);
        for (auto& part : parts) part.stream->start(*queue_);
    });
    parts_ = std::move(parts);
    capturedDisplayID_ = 0;
    startRefreshTimer();
    if (detailedLogging)
        log::write("host", fmt::format("capturing {} displays combined at {}x{}", parts_.size(), combined.width,
                                       combined.height));
    return Info{0, combined.width, combined.height};
}

// --- sound ---

void ScreenCapturer::applySound() {
    bool wanted = captureAudio && !displayStreams_;
    if (!wanted) {
        sound_.reset();
        return;
    }
    if (sound_ || !openSound) return;
    auto opened = openSound([weak = weak_from_this()](capture::SoundBuffer buffer) {
        auto self = weak.lock();
        if (self && self->captureAudio && self->onAudio) self->onAudio(std::move(buffer));
    });
    if (!opened) {
        if (!std::exchange(soundFailedLogged_, true))
            log::write("host", fmt::format("this computer's sound cannot be captured ({})", opened.error().message));
        return;
    }
    sound_ = std::move(*opened);
}

// --- display streams ---

std::optional<ScreenCapturer::Info> ScreenCapturer::startDisplayStream(std::optional<display::DisplayID> displayID,
                                                                       const Parameters& p) {
    auto content = content_ ? content_() : Result<Content>(std::unexpected(noDisplayError()));
    if (!content || content->displays.empty()) return std::nullopt;
    const auto& displays = content->displays;
    auto listed = [&](display::DisplayID id) {
        return std::any_of(displays.begin(), displays.end(), [&](const auto& m) { return m.id == id; });
    };
    display::DisplayID id = displayID.value_or(display::mainDisplayID());
    if (id == 0 && displays.size() >= 2)
        if (auto info = startCombinedDisplayStreams(*content, p)) return info;
    if (id == 0 || !listed(id)) id = display::mainDisplayID();
    // A display stream delivers at the size asked for: no shrink decision on this path.
    auto started = startOneDisplay(*content, id, p, false);
    if (!started) return std::nullopt;
    displayStreams_ = true;
    {
        std::lock_guard guard(statsLock_);
        streamStats_ = StreamStats{};
    }
    if (detailedLogging)
        log::write("host", fmt::format("capturing display {} with the display stream at {}x{}", started->displayID,
                                       started->width, started->height));
    return *started;
}

std::optional<ScreenCapturer::Info> ScreenCapturer::startCombinedDisplayStreams(const Content& content,
                                                                                const Parameters& p) {
    std::vector<LayoutDisplay> displays;
    for (const auto& m : content.displays) displays.push_back(LayoutDisplay{m.id, m.bounds, double(m.pixelWidth)});
    // Parts narrower or lower than 17 pixels are left out; fewer than two parts is no combined picture.
    if (combinedLayout(displays, p.width, p.height, encoderLimit, pixelScale).parts.size() < 2) return std::nullopt;
    auto started = startCombined(content, p);
    if (!started) return std::nullopt;
    displayStreams_ = true;
    {
        std::lock_guard guard(statsLock_);
        streamStats_ = StreamStats{};
    }
    if (detailedLogging)
        log::write("host", fmt::format("capturing {} displays combined with the display stream at {}x{}", parts_.size(),
                                       started->width, started->height));
    return *started;
}

}  // namespace kn
