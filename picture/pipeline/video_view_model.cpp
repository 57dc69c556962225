#include "picture/pipeline/video_view_model.h"

#include <algorithm>
#include <cmath>

#include "picture/capture/screen_capturer.h"
#include "picture/pipeline/sync_clock.h"
#include "platform/log/log.h"

namespace kn {

namespace {
dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(s, 0.0)));
}
constexpr std::size_t kMostChangedRects = 64;
}  // namespace

std::shared_ptr<VideoViewModel> VideoViewModel::make(std::shared_ptr<MetalVideoRenderer> metal) {
    return std::shared_ptr<VideoViewModel>(new VideoViewModel(std::move(metal)));
}

VideoViewModel::VideoViewModel(std::shared_ptr<MetalVideoRenderer> metal)
    : metal_(std::move(metal)),
      displayQueue_(dispatch::makeSerialQueue("kestrelon.video.display")),
      holdQueue_(dispatch::makeSerialQueue("kestrelon.video.sync")) {}

VideoViewModel::~VideoViewModel() = default;

void VideoViewModel::setSyncClock(std::shared_ptr<SyncClock> clock) {
    std::lock_guard guard(syncLock_);
    syncValue_ = std::move(clock);
}

void VideoViewModel::setVideoP3(std::optional<bool> p3) {
    std::lock_guard guard(videoP3Lock_);
    videoP3_ = p3;
}

std::string VideoViewModel::decodedTagsText() const {
    std::lock_guard guard(videoP3Lock_);
    return decodedTagsText_;
}

double VideoViewModel::displayLatency() const {
    std::lock_guard guard(syncLock_);
    return displayLatency_;
}
std::uint64_t VideoViewModel::holdPending() const {
    std::lock_guard guard(syncLock_);
    return holdPending_;
}
double VideoViewModel::holdLast() const {
    std::lock_guard guard(syncLock_);
    return holdLast_;
}

render::VideoPictureRef VideoViewModel::convertI420(const webrtc::VideoFrame& frame, bool fullRange) {
    int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
    std::size_t cw = static_cast<std::size_t>((w + 1) / 2), ch = static_cast<std::size_t>((h + 1) / 2);
    std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
    if (frame.i420.size() < lumaBytes + 2 * cw * ch) return nullptr;
    auto picture = render::VideoPicture::make(w, h, fullRange);
    if (!picture) return nullptr;
    std::copy_n(frame.i420.data(), lumaBytes, picture->luma.data());
    const std::uint8_t* u = frame.i420.data() + lumaBytes;
    const std::uint8_t* v = u + cw * ch;
    for (std::size_t y = 0; y < ch; ++y) {
        std::uint8_t* row = picture->chroma.data() + y * picture->chromaStride;
        for (std::size_t x = 0; x < cw; ++x) {
            row[2 * x] = u[y * cw + x];
            row[2 * x + 1] = v[y * cw + x];
        }
    }
    return picture;
}

std::string VideoViewModel::tagsText(const render::VideoPicture& p) {
    auto value = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    return "primaries " + value(p.primaries) + ", transfer " + value(p.transfer) + ", matrix " + value(p.matrix) + ", gamma " +
           value(p.gamma) + ", color space " + value(p.colorSpace) + ", ICC " + (p.iccProfile ? "yes" : "no");
}

namespace {

// The decoder's colours as tags; the library's codes for "not given" leave a tag off.
void tagFromDecoder(const webrtc::VideoFrame& frame, render::VideoPicture& picture) {
    if (!frame.colorSpace) return;
    const auto& c = *frame.colorSpace;
    using CS = webrtc::ColorSpace;
    if (c.primaries == CS::Primaries::smpte432) picture.primaries = render::kPrimariesP3;
    else if (c.primaries == CS::Primaries::bt709) picture.primaries = render::kPrimariesBT709;
    if (c.transfer == CS::Transfer::srgb) picture.transfer = render::kTransferSRGB;
    else if (c.transfer == CS::Transfer::bt709) picture.transfer = render::kTransferBT709;
    if (c.matrix == CS::Matrix::bt709) picture.matrix = render::kMatrixBT709;
}

}  // namespace

void VideoViewModel::renderFrame(const webrtc::VideoFrame& frame) {
    std::optional<bool> p3;
    {
        std::lock_guard guard(videoP3Lock_);
        p3 = videoP3_;
    }
    // Frames of the library's decoders arrive in I420: each becomes a two-plane picture, full range
    // while the host's colours are known.
    auto converted = convertI420(frame, p3.has_value());
    if (!converted) return;
    auto picture = std::const_pointer_cast<render::VideoPicture>(converted);
    if (!p3) tagFromDecoder(frame, *picture);

    std::string tags = tagsText(*picture);
    bool changed;
    {
        std::lock_guard guard(videoP3Lock_);
        changed = !taggedOnce_ || tags != decodedTagsText_;
        taggedOnce_ = true;
        decodedTagsText_ = tags;
    }
    if (changed && detailedLogging.load()) log::write("viewer", "video frames from the decoder: " + tags);

    if (p3) {
        picture->iccProfile = false;
        picture->gamma.reset();
        picture->primaries = *p3 ? render::kPrimariesP3 : render::kPrimariesBT709;
        picture->transfer = render::kTransferSRGB;
        picture->matrix = render::kMatrixBT709;
        picture->colorSpace = *p3 ? "Display P3" : "sRGB";
    }
    if (onFrame) onFrame(ShownPicture{picture, nullptr});
    if (!holdForSync(picture, frame.rtpTimestamp)) presentFrame(picture);
}

bool VideoViewModel::holdForSync(render::VideoPictureRef picture, std::uint32_t rtpTimestamp) {
    std::unique_lock guard(syncLock_);
    if (!syncValue_ && holdPending_ < 1) return false;
    std::shared_ptr<SyncClock> clock = syncValue_;
    double now = SyncClock::mediaNow();
    std::optional<double> sent = SyncClock::frameTime(rtpTimestamp);
    double target = now;
    bool timed = false;
    if (clock && sent) {
        if (auto t = clock->presentationTime(*sent, displayLatency_)) {
            target = *t;
            timed = true;
        }
    }
    double due = std::max(target, holdLast_);
    // A far-off time (a wrong clock) waits no more than 0.6 s; it still leaves after the frames held
    // before it, so that frames never overtake each other.
    if (due - now > 0.6) due = std::max(holdLast_, now);
    holdLast_ = due;
    ++holdPending_;
    std::uint64_t generation = holdGeneration_;
    guard.unlock();
    if (clock) clock->noteFrame(target - now, !timed);
    std::weak_ptr<VideoViewModel> weak = weak_from_this();
    holdQueue_->asyncAfter(seconds(due - now), [weak, picture = std::move(picture), generation] {
        if (auto self = weak.lock()) self->releaseHeld(picture, generation);
    });
    return true;
}

void VideoViewModel::releaseHeld(render::VideoPictureRef picture, std::uint64_t generation) {
    bool current;
    {
        std::lock_guard guard(syncLock_);
        --holdPending_;
        current = generation == holdGeneration_;
    }
    if (current) presentFrame(std::move(picture));
}

void VideoViewModel::presentFrame(render::VideoPictureRef picture) {
    std::weak_ptr<VideoViewModel> weak = weak_from_this();
    std::unique_lock present(presentLock_);
    Size size{static_cast<double>(picture->width), static_cast<double>(picture->height)};
    if (size != lastSize_) {
        lastSize_ = size;
        dispatch::mainQueue().async([weak, size] {
            if (auto self = weak.lock(); self && self->onSizeChange) self->onSizeChange(size);
        });
    }
    std::int64_t exit;
    {
        std::lock_guard guard(codecExitLock_);
        exit = codecExit_;
        codecExit_ = 0;
    }
    {
        std::lock_guard guard(codecShowingLock_);
        if (!codecShowing_ && upscaleVideo) upscaleVideo(picture);
    }
    auto leave = [weak, exit] {
        if (exit == 0) return;
        dispatch::mainQueue().async([weak, exit] {
            if (auto self = weak.lock()) self->leaveCodec(exit);
        });
    };
    if (metal_) {
        present.unlock();
        metal_->render(std::move(picture));
        leave();
        return;
    }
    // The software path starts again when the format changes (not for the first picture).
    std::tuple<int, int, bool, bool> format{picture->width, picture->height, picture->fullRange, render::isBT601(*picture)};
    bool formatChanged = formatDescription_ && *formatDescription_ != format;
    formatDescription_ = format;
    present.unlock();
    displayQueue_->async([weak, picture = std::move(picture), formatChanged, leave]() mutable {
        if (auto self = weak.lock(); self && self->onDisplay) self->onDisplay(std::move(picture), formatChanged);
        leave();
    });
}

void VideoViewModel::showCodecPicture(std::shared_ptr<SharedSurface> surface, bool complete,
                                      std::optional<std::vector<capture::Rect>> changed, int width, int height) {
    ++codecExits_;
    {
        std::lock_guard guard(codecExitLock_);
        codecExit_ = 0;
    }
    if (!changed || !codecChanged_ || codecChanged_->size() + changed->size() > kMostChangedRects) {
        codecChanged_.reset();
    } else {
        codecChanged_->insert(codecChanged_->end(), changed->begin(), changed->end());
    }
    bool somethingShown;
    {
        std::lock_guard guard(presentLock_);
        somethingShown = codecOnScreen_ || lastSize_ != Size{};
    }
    if (!complete && !codecFillingIn_ && somethingShown) {
        double now = SyncClock::mediaNow();
        double since = held_ ? held_->since : now;
        if (!held_) {
            std::weak_ptr<VideoViewModel> weak = weak_from_this();
            dispatch::mainQueue().asyncAfter(seconds(1.5), [weak, since] {
                auto self = weak.lock();
                if (!self || !self->held_ || self->held_->since != since) return;
                Held held = *self->held_;
                self->putCodecPicture(held.surface, held.complete, held.width, held.height);
            });
        }
        held_ = Held{std::move(surface), width, height, complete, since};
        if (now - since < 1.5) return;
        Held held = *held_;
        putCodecPicture(held.surface, held.complete, held.width, held.height);
        return;
    }
    putCodecPicture(std::move(surface), complete, width, height);
}

void VideoViewModel::putCodecPicture(std::shared_ptr<SharedSurface> surface, bool complete, int width, int height) {
    held_.reset();
    codecFillingIn_ = !complete;
    codecOnScreen_ = true;
    layers_.codecContents = surface;
    layers_.codecHidden = upscalerCovers_;
    layers_.videoHidden = true;
    layersChanged();
    Size size{static_cast<double>(width), static_cast<double>(height)};
    if (size != codecSize_) {
        codecSize_ = size;
        if (onSizeChange) onSizeChange(size);
    }
    std::unique_lock guard(codecShowingLock_);
    codecShowing_ = true;
    if (!surface) return;
    if (upscaleCodec) upscaleCodec(surface, codecChanged_);
    codecChanged_ = std::vector<capture::Rect>{};
    guard.unlock();
    if (onFrame) onFrame(ShownPicture{nullptr, surface});
}

void VideoViewModel::codecEnded() {
    held_.reset();
    codecFillingIn_ = false;
    layers_.videoHidden = false;
    layersChanged();
    std::int64_t ticket = ++codecExits_;
    if (!codecOnScreen_) {
        leaveCodec(ticket);
        return;
    }
    {
        std::lock_guard guard(codecExitLock_);
        codecExit_ = ticket;
    }
    std::weak_ptr<VideoViewModel> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(seconds(10), [weak, ticket] {
        if (auto self = weak.lock()) self->leaveCodec(ticket);
    });
}

void VideoViewModel::leaveCodec(std::int64_t ticket) {
    if (ticket != codecExits_) return;
    {
        std::lock_guard guard(codecExitLock_);
        codecExit_ = 0;
    }
    codecOnScreen_ = false;
    codecChanged_.reset();
    layers_.codecContents.reset();
    layers_.codecHidden = true;
    layersChanged();
    {
        std::lock_guard guard(codecShowingLock_);
        codecShowing_ = false;
    }
    codecSize_ = {};
    Size last;
    {
        std::lock_guard guard(presentLock_);
        last = lastSize_;
    }
    if (last != Size{} && onSizeChange) onSizeChange(last);
}

void VideoViewModel::setUpscalerActive(bool active) {
    layers_.upscalerHidden = !active;
    upscalerCovers_ = active;
    layers_.codecHidden = active || !codecOnScreen_;
    layersChanged();
}

void VideoViewModel::layersChanged() {
    if (onLayers) onLayers();
}

void VideoViewModel::layout(double width, double height, double scale) {
    boundsWidth_ = width;
    boundsHeight_ = height;
    scale_ = scale > 0 ? scale : 2.0;
    updateDrawableSizes();
    if (metal_) {
        if (auto last = metal_->last()) metal_->render(last);
    }
}

void VideoViewModel::updateDrawableSizes() {
    drawable_ = render::drawableSize(boundsWidth_, boundsHeight_, scale_);
    if (upscalerSize) upscalerSize(drawable_, stretch);
    if (metal_) metal_->setSize(drawable_, stretch);
}

void VideoViewModel::applyStretch() {
    layers_.stretch = stretch;
    layersChanged();
    updateDrawableSizes();
    if (metal_) {
        if (auto last = metal_->last()) metal_->render(last);
    }
}

void VideoViewModel::setScreenRate(double fps) {
    if (fps < 1) fps = 60;
    if (fps < 25) fps = 24;
    std::lock_guard guard(syncLock_);
    displayLatency_ = 1.5 / fps;
}

void VideoViewModel::clear() {
    {
        std::lock_guard guard(syncLock_);
        ++holdGeneration_;
    }
    if (dropUpscaled) dropUpscaled();
    if (metal_) {
        metal_->clear();
        return;
    }
    std::weak_ptr<VideoViewModel> weak = weak_from_this();
    displayQueue_->async([weak] {
        if (auto self = weak.lock(); self && self->onDisplayCleared) self->onDisplayCleared();
    });
}

}  // namespace kn
