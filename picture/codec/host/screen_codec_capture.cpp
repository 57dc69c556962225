#include "picture/codec/host/screen_codec_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "picture/capture/screen_capturer.h"
#include "platform/log/log.h"
#include "platform/power/display_wake.h"
#include "platform/windowlist/window_frames.h"

namespace kn {

using ScreenCodec::Rect;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kKeptFrames = 12;
constexpr std::size_t kHeldLimit = 24;
constexpr std::size_t kPoolLimit = 8;
constexpr std::int64_t kCopyWiden = 4;
constexpr double kSmallChange = 16'384;
// How often the damage of a still screen is looked at between frames.
constexpr double kDamageLook = 0.004;

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

void detailed(const std::string& sentence) {
    if (detailedLogging) log::write("host", sentence);
}

Error noDisplay() { return Error{"Kestrelon", 1, "No display available", 0}; }

// Widened by the margin, clipped to the picture; empty ones dropped.
std::vector<Rect> widened(const std::vector<Rect>& rects, std::int64_t margin, std::int64_t width, std::int64_t height) {
    std::vector<Rect> out;
    for (const auto& r : rects) {
        std::int64_t x0 = std::max<std::int64_t>(0, r.x - margin), y0 = std::max<std::int64_t>(0, r.y - margin);
        std::int64_t x1 = std::min(width, r.x + r.w + margin), y1 = std::min(height, r.y + r.h + margin);
        if (x1 > x0 && y1 > y0) out.push_back(Rect{x0, y0, x1 - x0, y1 - y0});
    }
    return out;
}

std::int64_t areaOf(const std::vector<Rect>& rects) {
    std::int64_t area = 0;
    for (const auto& r : rects) area += r.w * r.h;
    return area;
}

// The picture scaled down to width × height: the average of each k × k block for a whole factor k,
// else the nearest pixel.
void shrinkInto(const capture::Image& image, int width, int height, std::uint8_t* out, std::size_t outStride) {
    const int k = width > 0 ? image.width / width : 1;
    const bool whole = k >= 1 && k * width <= image.width && k * height <= image.height && k <= 8;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * outStride);
        for (int x = 0; x < width; ++x) {
            if (!whole) {
                int sx = std::min(image.width - 1, int(std::int64_t(x) * image.width / width));
                int sy = std::min(image.height - 1, int(std::int64_t(y) * image.height / height));
                std::memcpy(&row[x], image.data + std::size_t(sy) * image.stride + std::size_t(sx) * 4, 4);
                continue;
            }
            unsigned sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < k; ++dy) {
                const std::uint8_t* p = image.data + std::size_t(y * k + dy) * image.stride + std::size_t(x * k) * 4;
                for (int dx = 0; dx < k; ++dx, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const unsigned n = unsigned(k * k);
            row[x] = (sum[0] / n) | ((sum[1] / n) << 8) | ((sum[2] / n) << 16) | (0xFFu << 24);
        }
    }
}

struct PoolBuffer {
    std::uint32_t id = 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace

struct ScreenCodecCapture::Running {
    std::shared_ptr<capture::Source> source;
    capture::Rect area;  // the display in screen pixels
    std::uint32_t displayID = 0;
    int width = 0, height = 0;
    double scale = 1;
    std::int64_t margin = 0;
    std::vector<std::uint8_t> profile;
    bool first = true;
    // Frames come at most once per interval; between them the damage is looked at every few
    // milliseconds, so that a change on a still screen goes out at once instead of at the next frame time.
    double interval = 0;
    double lastFrameAt = -1e9, lastLookAt = -1e9;
    dispatch::WorkItem next;
    std::vector<std::shared_ptr<PoolBuffer>> pool;
    std::uint32_t nextBufferID = 1;
    std::unique_ptr<CaptureGPUCopy> gpuCopy;
    bool gpuTried = false;
};

std::shared_ptr<ScreenCodecCapture> ScreenCodecCapture::make(ContentProvider content) {
    const bool system = !content;
    if (!content)
        content = []() -> Result<Content> {
            auto source = capture::openX11Source();
            if (!source) return std::unexpected(source.error());
            return Content{std::shared_ptr<capture::Source>(std::move(*source)), display::monitors()};
        };
    auto capture = std::shared_ptr<ScreenCodecCapture>(new ScreenCodecCapture(std::move(content)));
    capture->wakeDefault_ = system;
    return capture;
}

ScreenCodecCapture::ScreenCodecCapture(ContentProvider content)
    : content_(std::move(content)), queue_(dispatch::makeSerialQueue("kestrelon.codec.capture")) {
    geometry = [](const display::Monitor& m) {
        return DisplayGeometry{m.bounds.width, m.bounds.height, double(m.pixelWidth)};
    };
    windowFrames = [](const capture::Rect& area, double scale) {
        WindowList list;
        for (const auto& [id, f] : windowlist::windowFrames())
            list[id] = Rect{std::int64_t((f.x - area.x) * scale), std::int64_t((f.y - area.y) * scale),
                            std::int64_t(f.width * scale), std::int64_t(f.height * scale)};
        return list;
    };
}

ScreenCodecCapture::~ScreenCodecCapture() {
    if (running_) running_->next.cancel();
}

double ScreenCodecCapture::frameInterval(int width, int height, bool copyPath) {
    const bool large = std::int64_t(width) * height > 4'096'000;
    if (copyPath) return large ? 1.0 / 30 : 1.0 / 60;
    return large ? 9.0 / 300 : 9.0 / 600;
}

std::int64_t ScreenCodecCapture::delivered() const {
    std::lock_guard lock(countLock_);
    return delivered_;
}
double ScreenCodecCapture::startAskedAt() const {
    std::lock_guard lock(countLock_);
    return startAskedAt_;
}
std::pair<int, int> ScreenCodecCapture::size() const {
    std::lock_guard lock(countLock_);
    return size_;
}
std::uint32_t ScreenCodecCapture::capturedDisplay() const {
    std::lock_guard lock(countLock_);
    return displayID_;
}

void ScreenCodecCapture::start(std::uint32_t displayID, ViewSize viewSize, bool reduce, double density,
                               std::move_only_function<void(std::optional<Error>)> done) {
    queue_->async([self = shared_from_this(), displayID, viewSize, reduce, density, done = std::move(done)]() mutable {
        auto result = self->startOnQueue(displayID, viewSize, reduce, density);
        if (done) done(result ? std::nullopt : std::optional<Error>(result.error()));
    });
}

Result<std::monostate> ScreenCodecCapture::startOnQueue(std::uint32_t displayID, ViewSize viewSize, bool reduce,
                                                        double density) {
    stopOnQueue();
    const double t0 = seconds();
    {
        std::lock_guard lock(countLock_);
        delivered_ = 0;
        startAskedAt_ = t0;
        firstLogged_ = false;
    }
    if (displaySleeps && displaySleeps().value_or(false)) {
        log::write("host", "codec capture: the display sleeps – waking it");
        for (int pass = 0; pass < 8 && displaySleeps().value_or(false); ++pass) {
            if (declareUserActivity) declareUserActivity();
            std::this_thread::sleep_for(std::chrono::duration<double>(wakeWait));
        }
    }
    if (!displaySleeps && wakeDefault_) {
        // The X server's DPMS, asked once per capture; Xvfb has none, and then nothing is asked.
        auto wake = power::openDisplayWake();
        displaySleeps = wake.asleep;
        if (!declareUserActivity) declareUserActivity = wake.wake;
        wakeDefault_ = false;
    }
    auto content = content_();
    if (!content) return std::unexpected(content.error());
    const auto& displays = content->displays;
    auto find = [&](std::uint32_t id) {
        return std::find_if(displays.begin(), displays.end(), [id](const auto& m) { return m.id == id; });
    };
    auto chosen = displayID ? find(displayID) : displays.end();
    if (chosen == displays.end()) chosen = std::find_if(displays.begin(), displays.end(), [](auto& m) { return m.primary; });
    if (chosen == displays.end()) chosen = displays.begin();
    if (chosen == displays.end() || !content->source) return std::unexpected(noDisplay());
    const display::Monitor monitor = *chosen;

    auto run = std::make_unique<Running>();
    run->source = content->source;
    run->displayID = monitor.id;
    run->area = capture::Rect{int(monitor.bounds.x), int(monitor.bounds.y), monitor.pixelWidth, monitor.pixelHeight};
    run->area = run->area.intersected(run->source->screen());
    if (run->area.empty()) return std::unexpected(noDisplay());
    const auto shape = geometry(monitor);
    const double s = codecCaptureScale(shape, viewSize, reduce, density);
    // Points times the scale; on this system a point is a pixel of the mode unless a test says otherwise.
    const double pointsToPixels = shape.boundsWidth > 0 ? double(run->area.width) / shape.boundsWidth : 1;
    run->width = std::min(run->area.width, int(shape.boundsWidth * s)) & ~1;
    run->height = std::min(run->area.height, int(shape.boundsHeight * s)) & ~1;
    if (run->width < 2 || run->height < 2) return std::unexpected(noDisplay());
    run->scale = double(run->width) / run->area.width;
    (void)pointsToPixels;
    run->margin = std::abs(run->width - monitor.pixelWidth) <= 1 ? 0 : 2;
    if (ownColors && displayProfile) run->profile = displayProfile(monitor.id);
    forgetCopies();
    {
        std::lock_guard lock(countLock_);
        size_ = {run->width, run->height};
        displayID_ = monitor.id;
    }
    const auto hidden = ScreenCapturer::hiddenWindowIDs();
    run->source->setKeptOut(std::vector<std::uint32_t>(hidden.begin(), hidden.end()), ScreenCapturer::wallpaperHidden());
    run->interval = frameInterval(run->width, run->height, copyPath);
    running_ = std::move(run);
    std::weak_ptr<ScreenCodecCapture> weak = weak_from_this();
    running_->next = queue_->asyncAfter(dispatch::Duration::zero(), [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    if (copyPath)
        detailed(fmt::format("codec capture {}x{} with the copy path", running_->width, running_->height));
    else
        detailed(fmt::format("codec capture {}x{} (the stream started in {:.0f} ms)", running_->width, running_->height,
                             (seconds() - t0) * 1000));
    return std::monostate{};
}

void ScreenCodecCapture::stop(std::move_only_function<void()> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)]() mutable {
        self->stopOnQueue();
        if (done) done();
    });
}

void ScreenCodecCapture::stopOnQueue() {
    if (!running_) return;
    running_->next.cancel();
    running_.reset();
}

void ScreenCodecCapture::refreshFilter(std::move_only_function<void()> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)]() mutable {
        if (self->running_) {
            auto ids = ScreenCapturer::hiddenWindowIDs();
            self->running_->source->setKeptOut(std::vector<std::uint32_t>(ids.begin(), ids.end()),
                                               ScreenCapturer::wallpaperHidden());
            self->running_->first = true;  // the next frame shows the new filter whole
        }
        if (done) done();
    });
}

void ScreenCodecCapture::forgetCopies() {
    copies_.held.clear();
    copies_.frames.clear();
    if (running_) running_->pool.clear();
}

void ScreenCodecCapture::sourceGone(const Error& error) {
    stopOnQueue();
    log::write("host", fmt::format("codec capture stopped: {}", error.message));
    if (onStopped) onStopped();
}

void ScreenCodecCapture::tick() {
    if (!running_) return;
    auto& run = *running_;
    if (!run.source->alive()) return sourceGone(Error{"Kestrelon", capture::kSourceGone, "the X server went away", 0});
    const double started = seconds();
    look(started);
    if (!running_ || &run != running_.get()) return;  // stopped or restarted meanwhile
    // The next look: a frame interval after a frame, else soon, but never a frame before its time.
    const double at = std::max(run.lastFrameAt + run.interval, started + std::min(run.interval, kDamageLook));
    std::weak_ptr<ScreenCodecCapture> weak = weak_from_this();
    run.next = queue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(0.0, at - seconds()))),
                                  [weak] {
                                      if (auto self = weak.lock()) self->tick();
                                  });
}

void ScreenCodecCapture::look(double started) {
    auto& run = *running_;
    std::optional<std::vector<Rect>> changed;
    auto damage = run.source->takeDamage();
    if (!run.first) {
        std::vector<Rect> local;
        for (const auto& d : damage) {
            auto inside = d.intersected(run.area);
            if (inside.empty()) continue;
            local.push_back(Rect{inside.x - run.area.x, inside.y - run.area.y, inside.width, inside.height});
        }
        if (run.scale != 1)
            for (auto& r : local) {
                std::int64_t x1 = std::int64_t(std::ceil((r.x + r.w) * run.scale)), y1 = std::int64_t(std::ceil((r.y + r.h) * run.scale));
                r.x = std::int64_t(r.x * run.scale), r.y = std::int64_t(r.y * run.scale);
                r.w = x1 - r.x, r.h = y1 - r.y;
            }
        changed = widened(local, run.margin, run.width, run.height);
    }
    if (changed && changed->empty()) {
        // A stream without changes: the copy path counts its frame once per interval, the stream path
        // sends none.
        if (copyPath && started - run.lastLookAt >= run.interval * 0.9) {
            ++diag_.frames;
            ++diag_.unchanged;
            run.lastLookAt = started;
        }
        return;
    }
    if (copyPath) ++diag_.frames;
    run.lastFrameAt = run.lastLookAt = started;
    run.first = false;
    if (copyPath) copyAndHandOn(std::move(changed), started);
    else grabAndHandOn(std::move(changed));
}

void ScreenCodecCapture::grabAndHandOn(std::optional<std::vector<Rect>> changed) {
    auto& run = *running_;
    auto image = run.source->grab(run.area);
    if (!image) {
        if (image.error().code == capture::kSourceGone) sourceGone(image.error());
        return;
    }
    auto picture = std::make_shared<CapturedPicture>();
    if (run.width == image->width && run.height == image->height) {
        picture->image = *image;  // the shared-memory segment stays ours while the picture lives
    } else {
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(run.width) * run.height * 4);
        shrinkInto(*image, run.width, run.height, pixels->data(), std::size_t(run.width) * 4);
        picture->image = capture::Image{run.width, run.height, run.width * 4, pixels->data(), pixels};
    }
    picture->profile = run.profile;
    auto windows = windowsFor(changed);
    handOn(std::move(picture), std::move(changed), std::move(windows));
}

void ScreenCodecCapture::copyAndHandOn(std::optional<std::vector<Rect>> changed, double started) {
    auto& run = *running_;
    auto windows = windowsFor(changed);
    // A pool buffer that nobody else holds; a new one while the pool is small.
    std::shared_ptr<PoolBuffer> buffer;
    for (auto& b : run.pool)
        if (b.use_count() == 1) {
            buffer = b;
            break;
        }
    if (!buffer && run.pool.size() < kPoolLimit) {
        if (run.pool.empty()) forgetCopies();
        buffer = std::make_shared<PoolBuffer>();
        buffer->id = run.nextBufferID++;
        buffer->width = run.width;
        buffer->height = run.height;
        buffer->pixels.assign(std::size_t(run.width) * run.height * 4, 0);
        run.pool.push_back(buffer);
    }
    if (!buffer || buffer->width != run.width || buffer->height != run.height) {
        forgetCopies();
        return;
    }
    const std::int64_t W = run.width, H = run.height;
    // What this buffer lacks: the changes since the frame it holds, when that frame is among the kept ones.
    bool whole = !changed.has_value();
    std::vector<Rect> wanted;
    if (!whole) {
        auto held = copies_.held.find(buffer->id);
        const std::int64_t oldest = copies_.number - std::int64_t(copies_.frames.size());
        if (held == copies_.held.end() || held->second <= oldest) {
            whole = true;
        } else {
            wanted = *changed;
            const auto index = std::size_t(held->second - oldest - 1);
            const auto& holding = copies_.frames[index];
            if (!holding.patched) whole = true;
            else wanted.insert(wanted.end(), holding.patched->begin(), holding.patched->end());
            for (std::size_t i = index + 1; i < copies_.frames.size() && !whole; ++i) {
                if (!copies_.frames[i].changed) whole = true;
                else wanted.insert(wanted.end(), copies_.frames[i].changed->begin(), copies_.frames[i].changed->end());
            }
        }
    }
    if (!whole) {
        wanted = gridRects(widened(wanted, kCopyWiden, W, H), W, H);
        if (areaOf(wanted) * 2 >= W * H) whole = true;
    }
    if (whole) wanted = {Rect{0, 0, W, H}};
    const bool scaled = run.scale != 1;
    if (scaled) wanted = {Rect{0, 0, W, H}}, whole = true;

    // The screen's pixels: one grab of the area around what is copied.
    std::int64_t bx0 = W, by0 = H, bx1 = 0, by1 = 0;
    for (const auto& r : wanted) {
        bx0 = std::min(bx0, r.x), by0 = std::min(by0, r.y);
        bx1 = std::max(bx1, r.x + r.w), by1 = std::max(by1, r.y + r.h);
    }
    const double lockStart = seconds();
    capture::Rect grabArea = scaled ? run.area
                                    : capture::Rect{run.area.x + int(bx0), run.area.y + int(by0), int(bx1 - bx0), int(by1 - by0)};
    auto image = run.source->grab(grabArea);
    diag_.lock += seconds() - lockStart;
    if (!image) {
        forgetCopies();
        if (image.error().code == capture::kSourceGone) sourceGone(image.error());
        return;
    }
    const std::size_t stride = std::size_t(W) * 4;
    if (scaled) {
        shrinkInto(*image, run.width, run.height, buffer->pixels.data(), stride);
    } else {
        // The grabbed area seen as a frame of its own: the rectangles move by its corner.
        std::vector<Rect> local;
        for (const auto& r : wanted) local.push_back(Rect{r.x - bx0, r.y - by0, r.w, r.h});
        std::uint8_t* destination = buffer->pixels.data() + std::size_t(by0) * stride + std::size_t(bx0) * 4;
        if (!run.gpuTried) {
            run.gpuTried = true;
            run.gpuCopy = CaptureGPUCopy::forDisplay(run.displayID, copyDevice, gpuCopySetting);
        }
        bool done = false;
        if (run.gpuCopy && !codecGPUCopiesStopped() && !whole) {
            if (run.gpuCopy->copy(*image, local, destination, stride)) {
                ++diag_.gpu;
                done = true;
                if (run.gpuCopy->verifies()) {
                    for (const auto& r : local)
                        for (std::int64_t y = 0; y < r.h && done; ++y)
                            if (std::memcmp(destination + std::size_t(r.y + y) * stride + std::size_t(r.x) * 4,
                                            image->data + std::size_t(r.y + y) * image->stride + std::size_t(r.x) * 4,
                                            std::size_t(r.w) * 4) != 0)
                                done = false;
                    if (!done) stopCodecGPUCopies("a copy differed from its frame");
                }
            }
        }
        if (!done) copyRects(image->data, std::size_t(image->stride), destination, stride, local, areaOf(local) * 4);
    }
    ++diag_.copies;
    const double took = seconds() - started;
    diag_.copy += took;
    diag_.mostCopy = std::max(diag_.mostCopy, took);
    if (whole) ++diag_.whole;
    copies_.lastCopied = wanted;
    copies_.lastWhole = whole;

    ++copies_.number;
    copies_.frames.push_back(CopyFrame{changed, std::vector<Rect>{}});
    if (copies_.frames.size() > kKeptFrames) copies_.frames.erase(copies_.frames.begin());
    copies_.held[buffer->id] = copies_.number;
    if (copies_.held.size() > kHeldLimit) pruneCopyHeld(copies_.held, copies_.number, copies_.frames.size());

    auto picture = std::make_shared<CapturedPicture>();
    picture->image = capture::Image{run.width, run.height, int(stride), buffer->pixels.data(), buffer};
    picture->profile = run.profile;
    handOn(std::move(picture), std::move(changed), std::move(windows));
}

std::optional<WindowList> ScreenCodecCapture::windowsFor(const std::optional<std::vector<Rect>>& changed) {
    if (!windowFrames || !running_) return std::nullopt;
    if (changed && areaOf(*changed) < kSmallChange) return std::nullopt;
    const double now = seconds();
    if (now > windowsMovingUntil_ && lastWindowList_ && now - lastWindowList_->first < 0.1) return std::nullopt;
    auto list = windowFrames(running_->area, running_->scale);
    ++listAsks_;
    listTime_ += seconds() - now;
    if (lastWindowList_)
        for (const auto& [id, frame] : list) {
            auto before = lastWindowList_->second.find(id);
            if (before == lastWindowList_->second.end()) continue;
            const auto& b = before->second;
            if (b.w == frame.w && b.h == frame.h && (b.x != frame.x || b.y != frame.y)) {
                windowsMovingUntil_ = now + 1;
                break;
            }
        }
    lastWindowList_ = std::pair{now, list};
    return list;
}

void ScreenCodecCapture::handOn(PictureRef picture, std::optional<std::vector<Rect>> changed,
                                std::optional<WindowList> windows) {
    bool firstFrame = false;
    double askedAt = 0;
    {
        std::lock_guard lock(countLock_);
        ++delivered_;
        firstFrame = !std::exchange(firstLogged_, true);
        askedAt = startAskedAt_;
    }
    if (firstFrame)
        detailed(fmt::format("codec capture: the first frame {:.0f} ms after the start was asked for", (seconds() - askedAt) * 1000));
    if (onFrame) onFrame(std::move(picture), std::move(changed), std::move(windows));
}

void ScreenCodecCapture::statisticsLine(std::move_only_function<void(std::string)> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)]() mutable {
        auto& d = self->diag_;
        const std::int64_t delivered = self->delivered();
        std::string line = fmt::format(
            "capture: {} frames ({} without changes), {} handed on; copies {:.1f} ms (most {:.0f}, lock {:.1f}, whole {}, by "
            "the graphics card {}); window list {} × {:.1f} ms",
            d.frames, d.unchanged, std::max<std::int64_t>(0, delivered - self->diagDelivered_),
            d.copy / double(std::max<std::int64_t>(d.copies, 1)) * 1000, d.mostCopy * 1000,
            d.lock / double(std::max<std::int64_t>(d.copies, 1)) * 1000, d.whole, d.gpu, self->listAsks_,
            self->listTime_ / double(std::max<std::int64_t>(self->listAsks_, 1)) * 1000);
        d = Diag{};
        self->listAsks_ = 0;
        self->listTime_ = 0;
        self->diagDelivered_ = delivered;
        done(std::move(line));
    });
}

}  // namespace kn
