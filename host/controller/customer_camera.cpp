#include "host/controller/customer_camera.h"

#include "platform/log/log.h"

namespace kn {

CustomerCamera::SourceMaker CustomerCamera::firstDevice() {
    return []() -> std::unique_ptr<camera::FrameSource> {
        auto found = camera::devices();
        if (found.empty()) return nullptr;
        return camera::openDevice(found.front().path, 1280, 720, 30);
    };
}

CustomerCamera::CustomerCamera(SourceMaker makeSource) : makeSource_(std::move(makeSource)) {}

CustomerCamera::~CustomerCamera() { stop(); }

Result<void> CustomerCamera::start() {
    if (on_) return {};
    source_ = makeSource_ ? makeSource_() : nullptr;
    if (!source_) return std::unexpected(Error{"Kestrelon", 0, "No camera available."});
    std::weak_ptr<webrtc::VideoSource> track = track_;
    auto started = source_->start([this, track](const camera::Frame& frame) {
        auto t = track.lock();
        if (!t) return;
        webrtc::VideoFrame f;
        f.width = frame.width;
        f.height = frame.height;
        f.i420 = frame.i420;
        f.captureTimeNs = frame.timeUs * 1000;
        if (t->push(f)) ++forwarded_;
    });
    if (!started) {
        source_.reset();
        log::write("host", "the customer's camera did not start: " + started.error().message);
        return std::unexpected(started.error());
    }
    on_ = true;
    log::write("host", "the customer's camera is on");
    return {};
}

void CustomerCamera::stop() {
    if (source_) source_->stop();
    source_.reset();
    if (on_) log::write("host", "the customer's camera is off");
    on_ = false;
}

std::shared_ptr<webrtc::VideoSource> CustomerCamera::trackForWidth(int) { return on_ ? track_ : nullptr; }

}  // namespace kn
