#include "host/dispatch/call_media.h"

#include <algorithm>
#include <chrono>

#include "platform/display/display.h"
#include "platform/log/log.h"
#include "platform/windowlist/window_frames.h"

namespace kn::hostside {

std::shared_ptr<webrtc::VideoSource> videoSourceOf(const CallTrack& track) {
    auto* own = dynamic_cast<SourceCallTrack*>(track.get());
    return own ? own->source : nullptr;
}

namespace {

// One plane scaled by area averaging (each output sample the mean of the input samples it covers).
void scalePlane(const std::uint8_t* in, int inW, int inH, std::uint8_t* out, int outW, int outH) {
    for (int y = 0; y < outH; ++y) {
        int y0 = static_cast<int>(std::int64_t(y) * inH / outH), y1 = static_cast<int>(std::int64_t(y + 1) * inH / outH);
        y1 = std::max(y1, y0 + 1);
        for (int x = 0; x < outW; ++x) {
            int x0 = static_cast<int>(std::int64_t(x) * inW / outW), x1 = static_cast<int>(std::int64_t(x + 1) * inW / outW);
            x1 = std::max(x1, x0 + 1);
            unsigned sum = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) sum += in[std::size_t(yy) * inW + xx];
            out[std::size_t(y) * outW + x] = static_cast<std::uint8_t>(sum / unsigned((y1 - y0) * (x1 - x0)));
        }
    }
}

std::size_t i420Size(int w, int h) {
    std::size_t cw = std::size_t(w + 1) / 2, ch = std::size_t(h + 1) / 2;
    return std::size_t(w) * h + 2 * cw * ch;
}

}  // namespace

webrtc::VideoFrame scaledI420(const webrtc::VideoFrame& frame, int width) {
    if (frame.width <= 0 || frame.height <= 0 || frame.i420.size() < i420Size(frame.width, frame.height)) return frame;
    width = std::max(2, width & ~1);
    if (width >= frame.width) return frame;
    int height = std::max(2, static_cast<int>(std::int64_t(frame.height) * width / frame.width) & ~1);
    webrtc::VideoFrame out = frame;
    out.width = width;
    out.height = height;
    out.i420.assign(i420Size(width, height), 0);
    const int inCW = (frame.width + 1) / 2, inCH = (frame.height + 1) / 2, outCW = width / 2, outCH = height / 2;
    const auto* in = frame.i420.data();
    auto* o = out.i420.data();
    scalePlane(in, frame.width, frame.height, o, width, height);
    in += std::size_t(frame.width) * frame.height;
    o += std::size_t(width) * height;
    scalePlane(in, inCW, inCH, o, outCW, outCH);
    scalePlane(in + std::size_t(inCW) * inCH, inCW, inCH, o + std::size_t(outCW) * outCH, outCW, outCH);
    out.pictureName.reset();
    return out;
}

webrtc::VideoFrame i420FromBGRX(const capture::Image& image) {
    webrtc::VideoFrame f;
    const int w = image.width & ~1, h = image.height & ~1;
    if (w < 2 || h < 2 || !image.data) return f;
    f.width = w;
    f.height = h;
    f.i420.resize(i420Size(w, h));
    auto* Y = f.i420.data();
    auto* U = Y + std::size_t(w) * h;
    auto* V = U + std::size_t(w / 2) * (h / 2);
    // BT.601 limited range, what the encoders take for a frame that names no colours.
    for (int y = 0; y < h; y += 2) {
        const std::uint8_t* rows[2] = {image.data + std::size_t(y) * image.stride, image.data + std::size_t(y + 1) * image.stride};
        for (int x = 0; x < w; x += 2) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = rows[dy] + std::size_t(x + dx) * 4;
                    int B = p[0], G = p[1], R = p[2];
                    Y[std::size_t(y + dy) * w + x + dx] = static_cast<std::uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
                    r += R, g += G, b += B;
                }
            r /= 4, g /= 4, b /= 4;
            U[std::size_t(y / 2) * (w / 2) + x / 2] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            V[std::size_t(y / 2) * (w / 2) + x / 2] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    return f;
}

// --- Camera ---

DeviceCallCamera::SourceMaker DeviceCallCamera::v4l2() {
    return [](const std::optional<std::string>& device) -> std::unique_ptr<camera::FrameSource> {
        auto found = camera::devices();
        for (const auto& d : found)
            if (!device || d.path == *device) return camera::openDevice(d.path, 1280, 720, 30);
        return nullptr;
    };
}

DeviceCallCamera::DeviceCallCamera(SourceMaker maker) : maker_(std::move(maker)) {}

DeviceCallCamera::~DeviceCallCamera() { stop(); }

void DeviceCallCamera::start(std::optional<std::string> device, std::function<void(std::optional<std::string>)> done) {
    stop();
    std::optional<std::string> problem;
    source_ = maker_ ? maker_(device) : nullptr;
    if (!source_) {
        problem = kNoCamera;
    } else {
        // The frames come on the source's thread: what they need is shared, not this object.
        auto started = source_->start([track = track_, copies = copies_](const camera::Frame& frame) {
            webrtc::VideoFrame f;
            f.width = frame.width;
            f.height = frame.height;
            f.i420 = frame.i420;
            f.captureTimeNs = frame.timeUs * 1000;
            if (!track->source->push(f)) return;
            ++copies->frames;
            std::map<int, std::shared_ptr<SourceCallTrack>> sized;
            {
                std::lock_guard lock(copies->lock);
                sized = copies->byWidth;
            }
            for (auto& [width, copy] : sized) (void)copy->source->push(scaledI420(f, width));
        });
        if (!started) {
            log::write("host", "the customer's camera did not start: " + started.error().message);
            source_.reset();
            problem = kCameraUnusable;
        } else {
            device_ = device;
            log::write("host", "the customer's camera is on");
        }
    }
    dispatch::mainQueue().async([done = std::move(done), problem] {
        if (done) done(problem);
    });
}

void DeviceCallCamera::stop() {
    if (!source_) return;
    source_->stop();
    source_.reset();
    device_.reset();
    log::write("host", "the customer's camera is off");
}

CallTrack DeviceCallCamera::scaled(int width, int cap) {
    width = std::max(2, std::min(width, cap));
    std::lock_guard lock(copies_->lock);
    auto& copy = copies_->byWidth[width];
    if (!copy) copy = std::make_shared<SourceCallTrack>();
    return copy;
}

// --- Share ---

struct ScreenCallShare::Run {
    ShareCandidate candidate;
    std::atomic<bool> on{true};
    // The queue's: where the candidate lies and how many frames ago that was asked.
    std::optional<capture::Rect> area;
    int sinceArea = 0;
    std::function<void(const std::string&)> ended;
};

std::optional<capture::Rect> ScreenCallShare::candidateArea(const ShareCandidate& candidate) {
    if (candidate.kind == ShareCandidate::Kind::screen) {
        auto b = display::displayBounds(static_cast<display::DisplayID>(candidate.id));
        if (b.null || b.width <= 0 || b.height <= 0) return std::nullopt;
        return capture::Rect{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width), static_cast<int>(b.height)};
    }
    auto frames = windowlist::windowFrames();
    auto it = frames.find(static_cast<std::uint32_t>(candidate.id));
    if (it == frames.end()) return std::nullopt;
    return capture::Rect{it->second.x, it->second.y, it->second.width, it->second.height};
}

ScreenCallShare::ScreenCallShare() : ScreenCallShare(Parts{}) {}

ScreenCallShare::ScreenCallShare(Parts parts) : parts_(std::move(parts)), queue_(dispatch::makeSerialQueue("kestrelon.host.share")) {
    if (!parts_.openSource)
        parts_.openSource = []() -> Result<std::unique_ptr<capture::Source>> { return capture::openX11Source(); };
    if (!parts_.areaOf) parts_.areaOf = candidateArea;
    parts_.framesPerSecond = std::clamp(parts_.framesPerSecond, 1, 30);
    parts_.areaEvery = std::max(1, parts_.areaEvery);
}

ScreenCallShare::~ScreenCallShare() {
    stop();
    // The source belongs to the queue: it goes there, after any tick still running.
    queue_->sync([this] { source_.reset(); });
}

void ScreenCallShare::start(const ShareCandidate& candidate, std::set<std::uint64_t> excluded,
                            std::function<void(std::optional<std::string>)> done) {
    stop();
    auto run = std::make_shared<Run>();
    run->candidate = candidate;
    run_ = run;
    std::weak_ptr<bool> alive = alive_;
    // The end of a window comes from the queue; it reaches the hook on the main queue, for this run only.
    run->ended = [this, alive, weak = std::weak_ptr<Run>(run)](const std::string& problem) {
        dispatch::mainQueue().async([this, alive, weak, problem] {
            auto r = weak.lock();
            if (alive.expired() || !r || r != run_) return;
            stop();
            ended = true;
            if (onEnded) onEnded(problem);
        });
    };
    queue_->async([this, alive, run, excluded = std::move(excluded), done = std::move(done)]() mutable {
        std::optional<std::string> problem;
        if (!source_ || !source_->alive()) {
            auto opened = parts_.openSource();
            if (opened) source_ = std::move(*opened);
            else source_.reset();
        }
        if (!source_) {
            problem = kCannotRecord;
        } else {
            std::vector<std::uint32_t> out;
            for (auto id : excluded) out.push_back(static_cast<std::uint32_t>(id));
            source_->setKeptOut(std::move(out), false);
            run->area = parts_.areaOf(run->candidate);
            if (!run->area) problem = run->candidate.kind == ShareCandidate::Kind::window ? kWindowClosed : kCannotRecord;
        }
        dispatch::mainQueue().async([this, alive, run, problem, done = std::move(done)] {
            if (alive.expired()) return;
            if (!problem && run == run_ && run->on) {
                log::write("host", run->candidate.kind == ShareCandidate::Kind::window ? "sharing a window into the call"
                                                                                       : "sharing the screen into the call");
                timer_ = dispatch::RepeatingTimer(*queue_, std::chrono::milliseconds(1000 / parts_.framesPerSecond),
                                                  [this, run] { tick(run); });
            }
            if (problem && run == run_) run->on = false;
            if (done) done(problem);
        });
    });
}

void ScreenCallShare::tick(const std::shared_ptr<Run>& run) {
    if (!run->on || !source_) return;
    if (++run->sinceArea >= parts_.areaEvery) {
        run->sinceArea = 0;
        run->area = parts_.areaOf(run->candidate);
        if (!run->area) {
            run->on = false;
            run->ended(run->candidate.kind == ShareCandidate::Kind::window ? kWindowClosed : kCannotRecord);
            return;
        }
    }
    auto area = run->area->intersected(source_->screen());
    if (area.width < 2 || area.height < 2) return;
    auto image = source_->grab(area);
    if (!image) {
        if (!source_->alive()) {
            run->on = false;
            run->ended(kCannotRecord);
        }
        return;
    }
    auto frame = i420FromBGRX(*image);
    if (frame.width == 0) return;
    if (track_->source->push(frame)) ++*sent_;
}

void ScreenCallShare::stop() {
    timer_.cancel();
    if (run_) run_->on = false;
    run_.reset();
}

}  // namespace kn::hostside
