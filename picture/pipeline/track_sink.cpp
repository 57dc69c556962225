#include "picture/pipeline/track_sink.h"

#include "platform/dispatch/dispatch.h"

namespace kn {

namespace {
dispatch::Queue& sinksQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.track-sinks");
    return *queue;
}
}  // namespace

std::shared_ptr<TrackSink> TrackSink::make(const std::shared_ptr<webrtc::VideoTransceiver>& track,
                                           const std::shared_ptr<webrtc::VideoRenderer>& target) {
    auto sink = std::shared_ptr<TrackSink>(new TrackSink());
    sink->track_ = track;
    sink->target_ = target;
    // The task keeps the sink alive until it ran, so the attachment happens even when the caller lets go of
    // it. The track is held weakly: its last owner must stay the peer connection's side, since letting a
    // track go tears down the library's sink on threads that may already be gone here.
    sinksQueue().async([weak = std::weak_ptr(track), sink] {
        if (auto track = weak.lock()) track->addRenderer(sink);
    });
    return sink;
}

void TrackSink::detach() {
    bool wasOn;
    {
        std::lock_guard guard(lock_);
        wasOn = on_;
        on_ = false;
    }
    if (!wasOn) return;
    if (track_.expired()) return;
    sinksQueue().async([weak = track_, sink = shared_from_this()] {
        if (auto track = weak.lock()) track->removeRenderer(sink);
    });
}

bool TrackSink::isOn() const {
    std::lock_guard guard(lock_);
    return on_;
}

void TrackSink::setSize(double width, double height) {
    std::lock_guard guard(lock_);
    if (!on_) return;
    if (auto target = target_.lock()) target->setSize(width, height);
}

void TrackSink::renderFrame(const webrtc::VideoFrame& frame) {
    std::lock_guard guard(lock_);
    if (!on_) return;
    if (auto target = target_.lock()) target->renderFrame(frame);
}

}  // namespace kn
