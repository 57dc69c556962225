#include "picture/codec/host/capture_ahead.h"

#include "platform/dispatch/dispatch.h"

namespace kn {

namespace {
double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }
}  // namespace

void CaptureAhead::Relay::deliver(PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty,
                                  std::optional<WindowList> windows) {
    Take take;
    bool first = false;
    {
        std::lock_guard guard(lock_);
        if (!firstAt_) {
            firstAt_ = seconds();
            first = true;
        }
        if (!take_) held_ = std::pair{picture, windows};  // only the newest waits
        else take = take_;
    }
    if (take) take(std::move(picture), std::move(dirty), std::move(windows));
    else if (first && onFirst) onFirst(picture->image.width, picture->image.height);
}

void CaptureAhead::Relay::noteStopped() {
    std::function<void()> stopped;
    {
        std::lock_guard guard(lock_);
        if (onStopped_) stopped = onStopped_;
        else stoppedEarly_ = true;
    }
    if (stopped) stopped();
}

CaptureAhead::Relay::Handover CaptureAhead::Relay::adopt(Take take, std::function<void()> onStopped) {
    std::lock_guard guard(lock_);
    take_ = std::move(take);
    onStopped_ = std::move(onStopped);
    if (held_ && take_) take_(held_->first, std::nullopt, held_->second);  // under the lock: never twice, never lost
    held_.reset();
    return Handover{stoppedEarly_, firstAt_};
}

void CaptureAhead::whenStarted(std::function<void(bool)> then) {
    if (started_) then(*started_);
    else waiting_.push_back(std::move(then));
}

void CaptureAhead::noteStarted(bool ok) {
    started_ = ok;
    for (auto& w : std::exchange(waiting_, {})) w(ok);
}

void CaptureAhead::end() {
    auto capture = this->capture;
    whenStarted([capture](bool) { capture->stop(); });
}

std::shared_ptr<CaptureAhead>& CaptureAhead::slot() {
    static auto* ahead = new std::shared_ptr<CaptureAhead>;  // never destroyed: its capture's queue may outlive statics
    return *ahead;
}

}  // namespace kn
