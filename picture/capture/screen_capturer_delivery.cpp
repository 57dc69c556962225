// Frame delivery: every picture reaches the video source through here, on the capture queue. The last
// picture is repeated on a timer, black is shown while hidden, frames are kept aside while no session
// wants video, and each frame carries its colours.

#include <fmt/format.h>

#include <cstring>

#include "picture/capture/screen_capturer.h"
#include "platform/log/log.h"

namespace kn {
namespace {

const char* decisionText(ScreenCapturer::FrameColors colors) {
    switch (colors) {
        case ScreenCapturer::FrameColors::p3: return "sent as Display P3";
        case ScreenCapturer::FrameColors::other: return "the encoder converts";
        case ScreenCapturer::FrameColors::srgb: break;
    }
    return "sent as sRGB";
}

const char* spaceName(const webrtc::ColorSpace& c) {
    if (c.primaries == webrtc::ColorSpace::Primaries::smpte432) return "Display P3";
    if (c.primaries == webrtc::ColorSpace::Primaries::bt709 && c.transfer == webrtc::ColorSpace::Transfer::srgb)
        return "sRGB";
    return nullptr;
}

std::string transferText(const webrtc::ColorSpace& c) {
    switch (c.transfer) {
        case webrtc::ColorSpace::Transfer::srgb: return "IEC_sRGB";
        case webrtc::ColorSpace::Transfer::bt709: return "ITU_R_709_2";
        case webrtc::ColorSpace::Transfer::unspecified: break;
    }
    return "-";
}

}  // namespace

ScreenCapturer::FrameColors ScreenCapturer::frameColorsOf(const webrtc::ColorSpace& c) {
    if (c.primaries == webrtc::ColorSpace::Primaries::smpte432) return FrameColors::p3;
    if (c.primaries == webrtc::ColorSpace::Primaries::bt709 && c.transfer == webrtc::ColorSpace::Transfer::srgb)
        return FrameColors::srgb;
    return FrameColors::other;
}

ScreenCapturer::FrameColors ScreenCapturer::frameColors(const PixelBuffer& buffer) {
    if (framesSpace_ && framesSpaceValue_ == buffer.colors) return framesSpace_->second;
    FrameColors colors = frameColorsOf(buffer.colors);
    bool wasP3 = framesSpace_ && framesSpace_->second == FrameColors::p3;
    bool isP3 = colors == FrameColors::p3;
    if ((framesSpace_ && wasP3 != isP3) || (!framesSpace_ && isP3)) {
        dispatch::mainQueue().async([weak = weak_from_this(), isP3] {
            auto self = weak.lock();
            if (self && self->onWideFrames) self->onWideFrames(isP3);
        });
    }
    framesSpace_ = std::pair{true, colors};
    framesSpaceValue_ = buffer.colors;
    const char* name = spaceName(buffer.colors);
    if (detailedLogging)
        log::write("host", fmt::format("video capture in {} (primaries {}, transfer {}, matrix {}): {}",
                                       name ? name : "a display profile", int(buffer.colors.primaries),
                                       transferText(buffer.colors), int(buffer.colors.matrix), decisionText(colors)));
    std::lock_guard guard(infoLock_);
    captureInfo_ = fmt::format("Video: {} (transfer {}), {}", name ? name : "a display profile",
                               transferText(buffer.colors), decisionText(colors));
    return colors;
}

void ScreenCapturer::deliverFrame(PixelBufferRef buffer, bool repeated) {
    buffer->videoStrips = stripsRead(this);
    FrameColors colors = frameColors(*buffer);
    if (colors == FrameColors::srgb) {
        buffer->colors.primaries = webrtc::ColorSpace::Primaries::bt709;
        buffer->colors.transfer = webrtc::ColorSpace::Transfer::srgb;
    } else if (colors == FrameColors::p3) {
        buffer->colors.primaries = webrtc::ColorSpace::Primaries::smpte432;
        buffer->colors.transfer = webrtc::ColorSpace::Transfer::srgb;
    }
    double t = now();
    lastFrameTime_ = t;
    if (!repeated) lastChangeTime_ = t;
    noteDelivered(this, repeated ? buffer.get() : nullptr);
    ++handedHere_;
    if (!repeated && !appleSilicon) pushUntil_ = t + 1;
    webrtc::VideoFrame frame = toI420(*buffer);
    frame.captureTimeNs = std::int64_t(t * 1e9);
    frame.rotation = 0;
    if (!repeated && buffer->displayTime) noteCaptureTime(*frame.captureTimeNs, *buffer->displayTime);
    if (sink_) sink_(frame);
}

void ScreenCapturer::startRefreshTimer() {
    bool oldRepeat = captureOldRepeat;
    double interval = !appleSilicon ? 0.04 : (oldRepeat ? 0.25 : 0.05);
    auto timer = std::make_shared<std::optional<dispatch::RepeatingTimer>>();
    queue_->sync([&] {
        refreshTimer_.emplace(*queue_, std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(interval)),
                              [weak = weak_from_this(), oldRepeat] {
                                  if (auto self = weak.lock()) self->refreshTick(oldRepeat);
                              });
    });
}

void ScreenCapturer::refreshTick(bool oldRepeat) {
    if (!videoWanted_ || !lastBuffer_) return;
    double t = now();
    double d = t - lastFrameTime_;
    bool send = (t < pushUntil_ && d > 0.035) ||
                (appleSilicon && !oldRepeat && t - lastChangeTime_ < 1 && d > 0.045) ||
                (d > 0.2 && !appleSilicon && t < pushUntil_ + 1) ||
                (d > 0.2 && appleSilicon &&
                 (t - lastChangeTime_ <= 10 || t < pushUntil_ + 1 || d >= 2 || captureRepeatOnAndOn));
    if (send) deliverFrame(lastBuffer_, true);
}

void ScreenCapturer::noteActivity(std::optional<double> changed, double total) {
    double fraction = (total <= 0 || !changed) ? 1 : std::min(1.0, *changed / total);
    std::lock_guard guard(activityLock_);
    activity_.frames += 1;
    activity_.area += fraction;
    activity_.changed += 1;
}

void ScreenCapturer::handleStreamOutput(std::size_t index, PixelBufferRef frame) {
    if (hidden_) {
        if (layout_.size() > 1) latest_[index] = frame;
        else hiddenFrame_ = frame;
        return;
    }
    std::optional<double> changed;
    if (frame->dirtyKnown) {
        double sum = 0;
        for (const auto& r : frame->dirty) sum += double(r.area());
        changed = sum;
    }
    double total = layout_.size() > 1 ? frameSize_.width * frameSize_.height : double(frame->width) * frame->height;
    noteActivity(changed, total);
    if (layout_.size() > 1) {
        latest_[index] = frame;
        if (!composePending_ && videoWanted_) {
            composePending_ = true;
            queue_->async([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->composeCanvas();
            });
        }
        return;
    }
    if (videoWanted_) handOn(frame);
    else hiddenFrame_ = frame;
}

void ScreenCapturer::handOn(PixelBufferRef frame) {
    auto shrink = shrinkValue();
    if (shrink && shrink->first < frame->width) {
        // The CPU scaler runs here on the capture queue, so frames keep their order without more ado.
        lastCaptured_ = frame;
        if (!shrinker_) shrinker_ = std::make_unique<CaptureShrinker>();
        auto scaled = shrinker_->scale(*frame, shrink->first, shrink->second);
        finishHandOn(scaled ? scaled : frame, frame);
        return;
    }
    lastCaptured_ = nullptr;
    finishHandOn(frame, frame);
}

void ScreenCapturer::finishHandOn(PixelBufferRef picture, PixelBufferRef captured) {
    if (!hidden_ && videoWanted_) {
        lastBuffer_ = reduced(picture);
        deliverFrame(lastBuffer_, false);
    } else {
        hiddenFrame_ = captured;
    }
}

PixelBufferRef ScreenCapturer::reduced(PixelBufferRef buffer) {
    ColorReducer::reduce(colorMode_, *buffer, *colors_);
    return buffer;
}

PixelBufferRef ScreenCapturer::shrinkIfWanted(PixelBufferRef frame) {
    auto shrink = shrinkValue();
    if (!shrink || shrink->first >= frame->width) {
        lastCaptured_ = nullptr;
        return frame;
    }
    lastCaptured_ = frame;
    if (!shrinker_) return frame;
    auto scaled = shrinker_->scale(*frame, shrink->first, shrink->second);
    return scaled ? scaled : frame;
}

void ScreenCapturer::composeCanvas() {
    composePending_ = false;
    if (layout_.size() < 2 || hidden_ || !videoWanted_) return;
    // Every canvas starts black, so gaps and parts still missing show black.
    auto canvas = PixelBuffer::black(int(frameSize_.width), int(frameSize_.height));
    if (!canvas) return;
    for (const auto& [i, frame] : latest_) {
        if (i >= layout_.size() || !frame) continue;
        const capture::Rect& r = layout_[i];
        int bytes = std::min(canvas->width - r.x, std::min(frame->width, r.width));
        int rows = std::min(canvas->height - r.y, std::min(frame->height, r.height));
        if (bytes <= 0 || rows <= 0) continue;
        for (int j = 0; j < rows; ++j)
            std::memcpy(canvas->luma.data() + std::size_t(r.y + j) * canvas->width + r.x,
                        frame->luma.data() + std::size_t(j) * frame->width, std::size_t(bytes));
        int chromaBytes = std::min(bytes, frame->chromaWidth() * 2);
        for (int j = 0; j < rows / 2; ++j)
            std::memcpy(canvas->chroma.data() + std::size_t(r.y / 2 + j) * canvas->chromaWidth() * 2 + r.x,
                        frame->chroma.data() + std::size_t(j) * frame->chromaWidth() * 2, std::size_t(chromaBytes));
    }
    lastBuffer_ = reduced(canvas);
    deliverFrame(lastBuffer_, false);
}

void ScreenCapturer::applyHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    if (hidden) {
        beforeHidden_ = lastBuffer_;
        if (auto black = PixelBuffer::black(int(frameSize_.width), int(frameSize_.height))) {
            lastBuffer_ = black;
            deliverFrame(black, false);
        }
        return;
    }
    auto before = std::exchange(beforeHidden_, nullptr);
    if (videoWanted_) {
        if (!deliverKeptFrame()) {
            // Nothing new came while hidden: the picture from before comes back at once (none: the
            // black one stops being repeated).
            lastBuffer_ = before;
            if (before) deliverFrame(before, false);
        }
    } else {
        lastBuffer_ = before;
    }
}

bool ScreenCapturer::deliverKeptFrame() {
    auto frame = std::exchange(hiddenFrame_, nullptr);
    if (layout_.size() >= 2) {
        bool had = frame || !latest_.empty();
        composeCanvas();
        return had;
    }
    if (!frame) return false;
    lastBuffer_ = reduced(shrinkIfWanted(frame));
    deliverFrame(lastBuffer_, false);
    return true;
}

void ScreenCapturer::applyVideoWanted(bool wanted) {
    if (wanted == videoWanted_) return;
    videoWanted_ = wanted;
    if (detailedLogging)
        log::write("host", fmt::format("video frames {}", wanted ? "made again (a session wants video)"
                                                                 : "not made (no session wants video)"));
    if (wanted && !hidden_) deliverKeptFrame();
}

void ScreenCapturer::applyFrameSize(int captureWidth, int captureHeight, int width, int height) {
    frameSize_ = PixelSize{double(captureWidth), double(captureHeight)};
    if (!lastBuffer_ || (lastBuffer_->width == width && lastBuffer_->height == height)) return;
    if (hidden_) {
        lastBuffer_ = PixelBuffer::black(width, height);
        hiddenFrame_ = nullptr;
        beforeHidden_ = nullptr;
        return;
    }
    if (lastCaptured_ && lastCaptured_->width == captureWidth && shrinker_) {
        if (auto scaled = shrinker_->scale(*lastCaptured_, width, height)) {
            lastBuffer_ = reduced(scaled);
            deliverFrame(lastBuffer_, false);
            return;
        }
    }
    lastBuffer_ = nullptr;
}

void ScreenCapturer::releaseHeldSurfaces() {
    {
        std::lock_guard guard(layoutLock_);
        layout_.clear();
    }
    hiddenFrame_ = nullptr;
    beforeHidden_ = nullptr;
}

void ScreenCapturer::forgetLastPictures() {
    lastBuffer_ = nullptr;
    latest_.clear();
}

}  // namespace kn
