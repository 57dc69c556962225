#include "picture/pipeline/strip_decoder.h"

#include <deque>
#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "picture/pipeline/sync_clock.h"
#include "platform/log/log.h"

namespace kn {

namespace {
constexpr std::size_t kMostPending = 16;
}

struct StripDecoder::State : std::enable_shared_from_this<State> {
    std::mutex lock;
    webrtc::DecodedSink callback;
    std::vector<std::optional<webrtc::VideoFrame>> last;
    struct Pending {
        std::uint32_t stamp;
        VideoStrips::Layout layout;
        std::vector<std::optional<webrtc::VideoFrame>> frames;
    };
    std::deque<Pending> pending;
    std::shared_ptr<dispatch::Queue> composeQueue = dispatch::makeSerialQueue("kestrelon.strips.compose");

    void stripDecoded(std::size_t index, webrtc::VideoFrame frame) {
        std::lock_guard guard(lock);
        if (index < last.size()) last[index] = frame;
        auto entry = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.stamp == frame.rtpTimestamp; });
        if (entry == pending.end() || index >= entry->frames.size()) return;
        entry->frames[index] = std::move(frame);
        if (!std::all_of(entry->frames.begin(), entry->frames.end(), [](const auto& f) { return f.has_value(); })) return;
        Pending done = std::move(*entry);
        pending.erase(entry);
        std::weak_ptr<State> weak = weak_from_this();
        composeQueue->async([weak, done = std::move(done), callback = callback]() {
            if (weak.expired()) return;
            std::vector<webrtc::VideoFrame> frames;
            for (const auto& f : done.frames) frames.push_back(*f);
            auto composed = StripDecoder::compose(frames, done.layout);
            if (composed && callback) callback(std::move(*composed));
        });
    }
};

StripDecoder::StripDecoder(std::unique_ptr<webrtc::VideoDecoder> whole, MakeDecoder makeDecoder)
    : whole_(std::move(whole)), makeDecoder_(std::move(makeDecoder)), state_(std::make_shared<State>()) {
    settings_.cores = 1;
}

StripDecoder::~StripDecoder() { release(); }

Result<void> StripDecoder::init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) {
    settings_ = settings;
    {
        std::lock_guard guard(state_->lock);
        state_->callback = deliver;
    }
    return whole_->init(settings, std::move(deliver));
}

std::size_t StripDecoder::pendingFrames() const {
    std::lock_guard guard(state_->lock);
    return state_->pending.size();
}

Result<void> StripDecoder::decode(const webrtc::EncodedImage& image) {
    auto parsed = VideoStrips::parse(image.data);
    if (!parsed) return whole_->decode(image);
    if (SyncClock::users() > 0) {
        if (auto time = SyncClock::readStamp(image.data, true)) SyncClock::noteFrameTime(image.rtpTimestamp, *time);
    }
    const VideoStrips::Layout& layout = parsed->layout;
    std::size_t count = layout.tops.size();
    while (strips_.size() < count) {
        auto decoder = makeDecoder_ ? makeDecoder_() : nullptr;
        if (!decoder) return failure("no decoder for another strip");
        std::size_t index = strips_.size();
        std::weak_ptr<State> weak = state_;
        webrtc::DecoderSettings stripSettings{settings_.codec, settings_.cores, 0, 0};
        auto started = decoder->init(stripSettings, [weak, index](webrtc::VideoFrame frame) {
            if (auto state = weak.lock()) state->stripDecoded(index, std::move(frame));
        });
        if (!started) return failure("a strip decoder did not start: " + started.error().message);
        strips_.push_back(std::move(decoder));
    }
    if (!(layout == logged_)) {
        logged_ = layout;
        if (detailedLogging.load()) {
            log::write("viewer", fmt::format("video {}x{} in {} strips of {} rows", layout.width, layout.height, count, layout.stripHeight));
        }
    }
    {
        std::lock_guard guard(state_->lock);
        if (state_->last.size() != count) state_->last.assign(count, std::nullopt);
        std::vector<std::optional<webrtc::VideoFrame>> frames(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (parsed->ranges[i].first < parsed->ranges[i].second) continue;
            frames[i] = state_->last[i];
            // A strip without bytes and without an earlier picture: nothing to show for this frame.
            if (!frames[i]) return {};
        }
        state_->pending.push_back({image.rtpTimestamp, layout, std::move(frames)});
        while (state_->pending.size() > kMostPending) state_->pending.pop_front();
    }
    // Every strip goes to its decoder even after one failed, so that none of them loses its reference
    // pictures; the first failure (by strip index) is the frame's answer. Each strip has a decoder of
    // its own, so they decode side by side: that is what strips are for.
    std::vector<std::optional<Error>> errors(count);
    dispatch::concurrentPerform(count, [&](std::size_t i) {
        auto [start, end] = parsed->ranges[i];
        if (start >= end) return;
        webrtc::EncodedImage strip{{image.data.begin() + static_cast<std::ptrdiff_t>(start), image.data.begin() + static_cast<std::ptrdiff_t>(end)},
                                   image.keyFrame, layout.width, layout.stripHeight, image.rtpTimestamp, image.qp};
        if (auto decoded = strips_[i]->decode(strip); !decoded) errors[i] = decoded.error();
    });
    std::optional<Error> firstError;
    for (auto& error : errors) {
        if (error) {
            firstError = error;
            break;
        }
    }
    if (firstError) {
        std::lock_guard guard(state_->lock);
        std::erase_if(state_->pending, [&](const State::Pending& p) { return p.stamp == image.rtpTimestamp; });
    }
    if (firstError) return std::unexpected(*firstError);
    return {};
}

void StripDecoder::release() {
    for (auto& strip : strips_) strip->release();
    strips_.clear();
    {
        std::lock_guard guard(state_->lock);
        state_->pending.clear();
        state_->last.clear();
    }
    whole_->release();
}

std::optional<webrtc::VideoFrame> StripDecoder::compose(const std::vector<webrtc::VideoFrame>& strips, const VideoStrips::Layout& layout) {
    std::size_t count = layout.tops.size();
    if (strips.size() != count || count < 1 || layout.width <= 0 || layout.height <= 0 || layout.width > 16384 || layout.height > 16384) {
        return std::nullopt;
    }
    std::size_t chroma = static_cast<std::size_t>((layout.width + 1) / 2) * ((layout.stripHeight + 1) / 2);
    for (const auto& strip : strips) {
        if (strip.width != layout.width || strip.height != layout.stripHeight ||
            strip.i420.size() != static_cast<std::size_t>(strip.width) * strip.height + 2 * chroma) {
            return std::nullopt;
        }
    }
    webrtc::VideoFrame out;
    out.width = layout.width;
    out.height = layout.height;
    std::size_t outChroma = static_cast<std::size_t>((layout.width + 1) / 2) * ((layout.height + 1) / 2);
    out.i420.resize(static_cast<std::size_t>(layout.width) * layout.height + 2 * outChroma);
    // The strips write rows of their own, so they copy side by side.
    dispatch::concurrentPerform(count, [&](std::size_t i) {
        int end = i + 1 < count ? layout.tops[i + 1] : layout.height;
        VideoStrips::copyRows(strips[i], 0, end - layout.tops[i], out, layout.tops[i]);
    });
    out.rtpTimestamp = strips[0].rtpTimestamp;
    out.timestampUs = strips[0].timestampUs;
    out.rotation = strips[0].rotation;
    out.colorSpace = strips[0].colorSpace;
    return out;
}

}  // namespace kn
