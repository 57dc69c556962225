#include "viewer/call_devices.h"

#include <libyuv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstring>

#include "platform/log/log.h"

namespace kn {

namespace {

std::size_t i420Size(int width, int height) {
    const std::size_t chroma = std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
    return std::size_t(width) * std::size_t(height) + 2 * chroma;
}

// The picture scaled to the width (even), the height in proportion (even); a box filter.
webrtc::VideoFrame scaledDown(const camera::Frame& frame, int width) {
    width = std::max(2, width & ~1);
    int height = std::max(2, int(std::int64_t(frame.height) * width / std::max(1, frame.width)) & ~1);
    webrtc::VideoFrame out;
    out.width = width;
    out.height = height;
    out.i420.resize(i420Size(width, height));
    const int sw = frame.width, sh = frame.height, scw = (sw + 1) / 2, sch = (sh + 1) / 2;
    const std::uint8_t* sy = frame.i420.data();
    const std::uint8_t* su = sy + std::size_t(sw) * sh;
    const std::uint8_t* sv = su + std::size_t(scw) * sch;
    const int dcw = width / 2, dch = height / 2;
    std::uint8_t* dy = out.i420.data();
    std::uint8_t* du = dy + std::size_t(width) * height;
    std::uint8_t* dv = du + std::size_t(dcw) * dch;
    libyuv::I420Scale(sy, sw, su, scw, sv, scw, sw, sh, dy, width, du, dcw, dv, dcw, width, height, libyuv::kFilterBox);
    return out;
}

webrtc::VideoFrame asVideoFrame(const camera::Frame& frame) {
    webrtc::VideoFrame out;
    out.width = frame.width;
    out.height = frame.height;
    out.i420 = frame.i420;
    return out;
}

std::optional<std::uint32_t> windowNumber(const std::string& id) {
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (error != std::errc() || end != id.data() + id.size() || number == 0) return std::nullopt;
    return number;
}

// The clock of the voice encoder's pause time.
double steadySeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

std::optional<std::string> mediaSectionMid(std::string_view stream, std::string_view description) {
    std::optional<std::string> mid;
    bool inSection = false, named = false;
    const std::string msid = "a=msid:" + std::string(stream) + " ";
    auto finish = [&]() -> bool { return inSection && named && mid; };
    std::size_t at = 0;
    while (at <= description.size()) {
        std::size_t end = description.find('\n', at);
        if (end == std::string_view::npos) end = description.size();
        std::string_view line = description.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("m=")) {
            if (finish()) return mid;
            inSection = true;
            named = false;
            mid.reset();
        } else if (inSection && line.starts_with("a=mid:")) {
            mid = std::string(line.substr(6));
        } else if (inSection && line.starts_with(msid)) {
            named = true;
        }
        at = end + 1;
    }
    return finish() ? mid : std::nullopt;
}

// ---- Senders ----

void RtcCallSender::prepare(const std::string& stream) {
    // A direction the library refuses leaves the transceiver as it was; the track still goes on it.
    (void)transceiver_->setDirection(webrtc::TransceiverDirection::sendRecv);
    if (auto set = transceiver_->setSenderStreams({stream}); !set)
        log::write("call", "the sender's stream was not set: " + set.error().message);
}

std::shared_ptr<OutgoingVideo> RtcCallSender::track() const {
    std::lock_guard guard(lock_);
    return track_;
}

void RtcCallSender::setTrack(std::shared_ptr<OutgoingVideo> track) {
    auto video = std::dynamic_pointer_cast<SourceVideoTrack>(track);
    if (auto set = transceiver_->setSenderSource(video ? video->source() : nullptr, video ? video->id() : "video"); !set) {
        log::write("call", "the sender refused the picture: " + set.error().message);
        return;
    }
    std::lock_guard guard(lock_);
    track_ = std::move(track);
}

void RtcCallSender::limit(std::optional<std::int64_t> bitrate, std::optional<int> fps) {
    auto parameters = transceiver_->senderParameters();
    if (parameters.encodings.empty()) return;
    auto& first = parameters.encodings.front();
    std::optional<int> bits;
    if (bitrate) bits = int(std::clamp<std::int64_t>(*bitrate, 0, 2'000'000'000));
    std::optional<double> rate;
    if (fps) rate = double(*fps);
    if (first.maxBitrateBps == bits && first.maxFramerate == rate) return;
    first.maxBitrateBps = bits;
    first.maxFramerate = rate;
    if (auto set = transceiver_->setSenderParameters(parameters); !set)
        log::write("call", "the sender's limits were refused: " + set.error().message);
}

std::shared_ptr<CallSender> RtcCallMedia::senderFor(const std::string& offer, const std::string& stream) {
    auto pc = pc_.lock();
    if (!pc) return nullptr;
    auto mid = mediaSectionMid(stream, offer);
    if (!mid) return nullptr;
    for (auto& transceiver : pc->videoTransceivers())
        if (transceiver->mid() == mid) return std::make_shared<RtcCallSender>(transceiver);
    return nullptr;
}

// ---- The camera ----

TechnicianCamera::Opener TechnicianCamera::devices() {
    return [](const std::optional<std::string>& device) -> std::unique_ptr<camera::FrameSource> {
        std::string path = device.value_or("");
        if (path.empty()) {
            auto all = camera::devices();
            if (all.empty()) return nullptr;
            path = all.front().path;
        }
        return camera::openDevice(path, 1280, 720, 30);
    };
}

TechnicianCamera::TechnicianCamera(std::string trackID, Opener open)
    : open_(std::move(open)),
      own_(std::make_shared<SourceVideoTrack>(trackID)),
      small_(std::make_shared<SourceVideoTrack>(trackID + "-small")),
      shared_(std::make_shared<Shared>()) {
    shared_->own = own_;
    shared_->small = small_;
}

TechnicianCamera::~TechnicianCamera() { stop(); }

std::shared_ptr<OutgoingVideo> TechnicianCamera::trackForWidth(std::optional<int> width) {
    if (!width || *width > 1200) {
        shared_->smallWidth = 0;
        return own_;
    }
    if (*width <= 0) {
        shared_->smallWidth = 0;
        return nullptr;
    }
    shared_->smallWidth = std::min(*width, kScaledMax);
    return small_;
}

void TechnicianCamera::start(const std::optional<std::string>& device, std::function<void(std::optional<std::string>)> done) {
    stop();
    source_ = open_ ? open_(device) : nullptr;
    if (!source_) return done(std::string(kNoCamera));
    auto shared = shared_;
    auto sent = sent_;
    auto started = source_->start([shared, sent](const camera::Frame& frame) {
        if (frame.width <= 0 || frame.height <= 0 || frame.i420.size() < i420Size(frame.width, frame.height)) return;
        if (shared->own->source()->push(asVideoFrame(frame))) ++*sent;
        const int small = shared->smallWidth.load();
        if (small > 0) (void)shared->small->source()->push(small < frame.width ? scaledDown(frame, small) : asVideoFrame(frame));
    });
    if (!started) {
        source_.reset();
        return done(started.error().message);
    }
    done(std::nullopt);
}

void TechnicianCamera::stop() {
    if (!source_) return;
    source_->stop();
    source_.reset();
}

// ---- The share ----

TechnicianShare::TechnicianShare(Opener open, int framesPerSecond)
    : open_(open ? std::move(open) : Opener([] { return capture::openX11Source(); })), fps_(std::clamp(framesPerSecond, 1, kMaxFps)) {}

TechnicianShare::~TechnicianShare() { stop(); }

void TechnicianShare::start(const ShareCandidate& candidate, std::function<std::set<std::uint64_t>()> excluded,
                            std::function<void(std::optional<std::string>)> ended,
                            std::function<void(std::optional<std::string>)> done) {
    stop();
    stopping_ = false;
    sent_ = 0;
    thread_ = std::thread([this, candidate, excluded = std::move(excluded), ended = std::move(ended), done = std::move(done)]() mutable {
        run(std::move(candidate), std::move(excluded), std::move(ended), std::move(done));
    });
}

void TechnicianShare::stop() {
    stopping_ = true;
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void TechnicianShare::configureSender(CallSender& sender) {
    if (auto* rtc = dynamic_cast<RtcCallSender*>(&sender)) {
        auto parameters = rtc->transceiver()->senderParameters();
        for (auto& encoding : parameters.encodings) {
            encoding.maxBitrateBps = int(kMaxBitrate);
            encoding.maxFramerate = double(kMaxFps);
        }
        parameters.degradationPreference = webrtc::DegradationPreference::maintainResolution;
        if (auto set = rtc->transceiver()->setSenderParameters(parameters); !set)
            log::write("call", "the share's sender limits were refused: " + set.error().message);
        return;
    }
    sender.limit(kMaxBitrate, kMaxFps);
}

void TechnicianShare::paintBlack(capture::Image& image, const capture::Rect& area, const std::vector<capture::Rect>& rects) {
    auto* base = const_cast<std::uint8_t*>(image.data);  // the grab's own memory
    const capture::Rect picture{area.x, area.y, image.width, image.height};
    for (const auto& rect : rects) {
        auto part = rect.intersected(picture);
        if (part.empty()) continue;
        for (int row = 0; row < part.height; ++row)
            std::memset(base + std::size_t(part.y - area.y + row) * std::size_t(image.stride) + std::size_t(part.x - area.x) * 4, 0,
                        std::size_t(part.width) * 4);
    }
}

webrtc::VideoFrame TechnicianShare::toI420(const capture::Image& image) {
    webrtc::VideoFrame out;
    out.width = image.width & ~1;
    out.height = image.height & ~1;
    if (out.width <= 0 || out.height <= 0) return out;
    out.i420.resize(i420Size(out.width, out.height));
    std::uint8_t* y = out.i420.data();
    std::uint8_t* u = y + std::size_t(out.width) * out.height;
    std::uint8_t* v = u + std::size_t(out.width / 2) * (out.height / 2);
    // BGRX in memory is libyuv's "ARGB" (a little-endian word).
    libyuv::ARGBToI420(image.data, image.stride, y, out.width, u, out.width / 2, v, out.width / 2, out.width, out.height);
    return out;
}

void TechnicianShare::run(ShareCandidate candidate, std::function<std::set<std::uint64_t>()> excluded,
                          std::function<void(std::optional<std::string>)> ended, std::function<void(std::optional<std::string>)> done) {
    auto opened = open_();
    if (!opened || !*opened) {
        done(opened ? std::string("The screen can't be read.") : opened.error().message);
        return;
    }
    auto source = std::move(*opened);
    const bool window = candidate.kind == ShareCandidate::Kind::window;
    const auto number = window ? windowNumber(candidate.id) : std::nullopt;
    if (window && !number) {
        done(std::string("The window can't be shared."));
        return;
    }
    const auto period = std::chrono::microseconds(1'000'000 / fps_);
    std::vector<capture::Rect> black;
    auto blackAsked = std::chrono::steady_clock::time_point{};
    bool first = true;
    int failures = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        Result<capture::Image> grabbed = failure("nothing read");
        capture::Rect area{};
        if (window) {
            grabbed = source->grabWindow(*number);
        } else {
            area = source->screen();
            if (std::chrono::steady_clock::now() - blackAsked >= std::chrono::seconds(1)) {
                std::vector<std::uint32_t> ids;
                if (excluded)
                    for (auto id : excluded()) ids.push_back(std::uint32_t(std::min<std::uint64_t>(id, UINT32_MAX)));
                black = ids.empty() ? std::vector<capture::Rect>{} : source->windowRects(ids);
                blackAsked = std::chrono::steady_clock::now();
            }
            grabbed = source->grab(area);
        }
        if (!grabbed) {
            if (first) return done(grabbed.error().message);
            // A window that is gone, or a screen that went away, ends the share.
            if (++failures >= 3 || !source->alive()) {
                if (ended) ended(window ? std::string("The shared window was closed.") : grabbed.error().message);
                return;
            }
        } else {
            failures = 0;
            if (!window) paintBlack(*grabbed, area, black);
            auto picture = toI420(*grabbed);
            if (first) {
                first = false;
                done(std::nullopt);
            }
            if (!picture.i420.empty() && track_->source()->push(picture)) ++sent_;
        }
        next += period;
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        // Short sleeps, so that a stop is quick.
        while (!stopping_ && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(next - std::chrono::steady_clock::now(),
                                                                                     std::chrono::milliseconds(10)));
    }
}

// ---- The microphone ----

TechnicianMicrophone::TechnicianMicrophone() {
    encoder_.onPacket = [this](const std::string& packet) {
        auto h = hooks();
        if (h->packet) h->packet(packet);
    };
}

TechnicianMicrophone::~TechnicianMicrophone() { capture_.stop(); }

std::shared_ptr<const Microphone::Hooks> TechnicianMicrophone::hooks() const {
    std::lock_guard guard(hooksLock_);
    return hooks_;
}

void TechnicianMicrophone::setHooks(Hooks hooks) {
    auto made = std::make_shared<const Hooks>(std::move(hooks));
    std::lock_guard guard(hooksLock_);
    hooks_ = std::move(made);
}

std::optional<std::string> TechnicianMicrophone::start() {
    capture_.stop();
    std::string input = source;
    if (input.empty()) {
        auto state = audio::defaultInput();
        if (!state) return std::string("This computer has no microphone.");
        input = state->source;
    }
    auto started = capture_.start([this](std::span<const std::int16_t> samples) { captured(samples); }, input);
    if (!started) return "The microphone could not be started: " + started.error().message;
    log::write("viewer", "microphone on (48000 Hz, 1 channel, no voice processing)");
    return std::nullopt;
}

void TechnicianMicrophone::stop() {
    if (!capture_.running()) return;
    capture_.stop();
    log::write("viewer", "microphone off");
}

void TechnicianMicrophone::captured(std::span<const std::int16_t> samples) {
    std::vector<float> block(samples.size());
    float peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        block[i] = float(samples[i]) / 32768.0f;
        peak = std::max(peak, std::abs(block[i]));
    }
    auto h = hooks();
    if (h->level) h->level(peak);
    if (h->pcm) h->pcm(block, audio::MicrophoneCapture::kRate);
    std::lock_guard guard(encoderLock_);
    // Held back (the customer's voice plays on the speakers) or muted: nothing of it goes out.
    if (muted_.load() || (h->hold && h->hold())) {
        heldAt_ = steadySeconds();
        return encoder_.pause();
    }
    encoder_.encode(block);
}

void TechnicianMicrophone::deliver(const std::vector<float>& samples, int rate) {
    if (rate != audio::MicrophoneCapture::kRate || samples.empty()) return;
    std::lock_guard guard(encoderLock_);
    encoder_.encode(samples);
}

void TechnicianMicrophone::setOpus(int kbps, std::uint32_t frames) {
    if (opus_ == std::pair{kbps, frames}) return;
    opus_ = {kbps, frames};
    encoder_.setBitRate(std::clamp(kbps, 6, 510) * 1000);
    encoder_.setFrames(frames);
}

bool TechnicianMicrophone::isQuiet(double seconds) const {
    if (muted_.load()) return true;
    const double last = std::max(heldAt_.load(), encoder_.pausedAt());
    return last > 0 && steadySeconds() - last < seconds;
}

void fillCallDevices(ViewerServices& services) {
    services.microphone = std::make_shared<TechnicianMicrophone>();
    services.makeCamera = [](const std::string& trackID) {
        return std::make_shared<TechnicianCamera>(trackID, TechnicianCamera::devices());
    };
    services.makeShare = [] { return std::make_shared<TechnicianShare>(); };
}

}  // namespace kn
