#include "picture/coders/monitor_video.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/display/display.h"
#include "platform/log/log.h"

namespace kn {
namespace {

// The capture of a ScreenCapturer: each operation goes through the capturer's chain, the start's
// answer comes back on the main queue.
class CapturerCapture final : public MonitorVideo::Capture {
public:
    explicit CapturerCapture(std::shared_ptr<webrtc::VideoSource> source) : capturer_(ScreenCapturer::make(std::move(source))) {
        capturer_->captureAudio = false;
        // The capturer's hooks reach this object through a handle that ends with it.
        auto self = alive_;
        capturer_->onStop = [self](std::optional<Error>) {
            dispatch::mainQueue().async([self] {
                if (*self && (*self)->onStop) (*self)->onStop();
            });
        };
        capturer_->onEncoderLimit = [self](bool limited) {
            if (*self && (*self)->onEncoderLimit) (*self)->onEncoderLimit(limited);
        };
        capturer_->onWideFrames = [self](bool wide) {
            if (*self && (*self)->onWideFrames) (*self)->onWideFrames(wide);
        };
        *alive_ = this;
    }
    ~CapturerCapture() override { *alive_ = nullptr; }

    void takeSettings(const MonitorVideo::Settings& s) override {
        capturer_->encoderLimit = s.encoderLimit;
        capturer_->pixelScale = s.pixelScale;
        capturer_->noShrink = s.noShrink;
        capturer_->wideColors = s.wideColors;
        capturer_->setColorMode(s.colorMode);
    }
    void start(std::uint32_t display, const MonitorVideo::Settings& s, std::function<void(Result<MonitorVideo::Info>)> answer) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        const ScreenCapturer::Parameters parameters{s.fps, s.maxSize.width, s.maxSize.height};
        capturer_->enqueueInfoOperation(
            [weak, display, parameters](ScreenCapturer::InfoCompletion done) mutable {
                auto c = weak.lock();
                if (!c) return done(failure("The capture of the other monitor has gone."));
                c->captureDisplay(display, [parameters] { return parameters; }, std::move(done));
            },
            [answer](Result<ScreenCapturer::Info> result) { dispatch::mainQueue().async([answer, result] { answer(result); }); });
    }
    void applySize(std::uint32_t display, const MonitorVideo::Settings& s) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, display, s](ScreenCapturer::Completion done) mutable {
            auto c = weak.lock();
            if (!c) return done();
            c->updateConfiguration(s.fps, display, s.maxSize.width, s.maxSize.height, std::move(done));
        });
    }
    void restart(std::uint32_t display, const MonitorVideo::Settings& s) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, display, s](ScreenCapturer::Completion done) mutable {
            auto c = weak.lock();
            if (!c) return done();
            c->startCapture(display, s.fps, s.maxSize.width, s.maxSize.height, std::move(done));
        });
    }
    void stop() override {
        // The chain keeps the capturer until its stop ran.
        auto c = capturer_;
        capturer_->enqueueOperation([c](ScreenCapturer::Completion done) mutable { c->stopCapture(std::move(done)); });
    }
    void setHidden(bool hidden) override { capturer_->setHidden(hidden); }
    void setVideoWanted(bool wanted) override { capturer_->setVideoWanted(wanted); }
    void deliverForASecond() override { capturer_->pushFrames(); }

private:
    std::shared_ptr<CapturerCapture*> alive_ = std::make_shared<CapturerCapture*>(nullptr);
    std::shared_ptr<ScreenCapturer> capturer_;
};

}  // namespace

MonitorVideo::Environment MonitorVideo::Environment::system() {
    Environment env;
    env.makeCapture = [](std::shared_ptr<webrtc::VideoSource> source) -> std::unique_ptr<Capture> {
        return std::make_unique<CapturerCapture>(std::move(source));
    };
    env.activeDisplays = [] {
        auto ids = display::activeDisplayIDs();
        return std::vector<std::uint32_t>(ids.begin(), ids.end());
    };
    return env;
}

std::shared_ptr<MonitorVideo> MonitorVideo::make(bool hidden, Environment environment) {
    return std::shared_ptr<MonitorVideo>(new MonitorVideo(hidden, std::move(environment)));
}

MonitorVideo::MonitorVideo(bool hidden, Environment environment) : env_(std::move(environment)), hidden_(hidden) {
    fallbackDisplay = [] { return static_cast<std::uint32_t>(display::mainDisplayID()); };
}

MonitorVideo::Capture& MonitorVideo::makeCapture() {
    capture_ = env_.makeCapture(source);
    std::weak_ptr<MonitorVideo> weak = weak_from_this();
    std::weak_ptr<Capture> weakCapture = capture_;
    capture_->onEncoderLimit = [weak, weakCapture](bool limited) {
        auto self = weak.lock();
        auto capture = weakCapture.lock();
        if (self && capture && self->capture_ == capture && self->onEncoderLimit) self->onEncoderLimit(limited);
    };
    capture_->onWideFrames = [weak, weakCapture](bool wide) {
        auto self = weak.lock();
        auto capture = weakCapture.lock();
        if (self && capture && self->capture_ == capture && self->onWideFrames) self->onWideFrames(wide);
    };
    capture_->onStop = [weak, weakCapture] {
        auto self = weak.lock();
        auto capture = weakCapture.lock();
        if (self && capture) self->stoppedByItself(capture.get());
    };
    if (hidden_) capture_->setHidden(true);
    if (!wanted_) capture_->setVideoWanted(false);
    return *capture_;
}

void MonitorVideo::start(std::uint32_t display) {
    const auto wanted = settings ? settings() : std::nullopt;
    if (!wanted) return;
    Capture& capture = capture_ ? *capture_ : makeCapture();
    asked_ = display;
    gaveUp_ = false;
    starting_ = true;
    capture.takeSettings(*wanted);
    applied_ = wanted;
    log::line(fmt::format("Kestrelon host: window for another monitor: its own video of display {}", display));
    std::weak_ptr<MonitorVideo> weak = weak_from_this();
    std::weak_ptr<Capture> weakCapture = capture_;
    capture.start(display, *wanted, [weak, weakCapture](Result<Info> result) {
        auto self = weak.lock();
        auto capture = weakCapture.lock();
        if (self && capture) self->started(std::move(result), capture.get());
    });
}

void MonitorVideo::started(Result<Info> result, const Capture* capture) {
    if (capture_.get() != capture) return;
    starting_ = false;
    if (result) {
        displayID_ = result->displayID;
        failures_ = 0;
        log::line(fmt::format("Kestrelon host: window for another monitor: video of display {} at {}x{}", result->displayID,
                              result->width, result->height));
        if (onStarted) onStarted(*result);
        if (target_ && (!asked_ || *asked_ != *target_))
            start(*target_);
        else
            refreshSettings();
        return;
    }
    log::line(fmt::format("Kestrelon host: window for another monitor: its video of display {} didn't start: {}",
                          target_.value_or(0), result.error().message));
    displayID_.reset();
    retry();
}

void MonitorVideo::retry() {
    if (!capture_) return;
    failures_ += 1;
    if (failures_ > 5) {
        log::line(fmt::format("Kestrelon host: window for another monitor: its video stopped after {} tries", failures_ - 1));
        stop();
        gaveUp_ = true;
        return;
    }
    std::weak_ptr<MonitorVideo> weak = weak_from_this();
    const auto wait = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(failures_ * 0.5));
    dispatch::mainQueue().asyncAfter(wait, [weak] {
        if (auto self = weak.lock()) self->retryNow();
    });
}

void MonitorVideo::retryNow() {
    if (!capture_ || starting_) return;
    if (target_) {
        const auto active = env_.activeDisplays ? env_.activeDisplays() : std::vector<std::uint32_t>{};
        if (*target_ != 0 && std::ranges::find(active, *target_) != active.end()) return start(*target_);
        if (*target_ == 0 && active.size() > 1) return start(0);
    }
    const std::uint32_t fallback = fallbackDisplay ? fallbackDisplay() : 0;
    target_ = fallback;
    start(fallback);
}

void MonitorVideo::stoppedByItself(const Capture* capture) {
    if (capture_.get() != capture || starting_) return;
    log::line("Kestrelon host: window for another monitor: its video's capture stopped");
    displayID_.reset();
    retry();
}

void MonitorVideo::show(std::uint32_t display) {
    target_ = display;
    if (starting_) return;  // the end of the start follows the target
    if (capture_ && ((displayID_ && *displayID_ == display) || (!displayID_ && asked_ && *asked_ == display)))
        refreshSettings();
    else
        start(display);
}

void MonitorVideo::setWanted(bool wanted) {
    if (wanted_ == wanted) return;
    wanted_ = wanted;
    if (!capture_) return;
    capture_->setVideoWanted(wanted);
    if (wanted) capture_->deliverForASecond();
}

void MonitorVideo::setHidden(bool hidden) {
    hidden_ = hidden;
    if (capture_) capture_->setHidden(hidden);
}

void MonitorVideo::refreshSettings() {
    if (!capture_ || starting_ || !displayID_) return;
    const auto wanted = settings ? settings() : std::nullopt;
    if (!wanted || wanted == applied_) return;
    const bool sameColours = applied_ && applied_->colorMode.text == wanted->colorMode.text;
    capture_->takeSettings(*wanted);
    applied_ = wanted;
    if (sameColours)
        capture_->applySize(*displayID_, *wanted);
    else
        capture_->restart(*displayID_, *wanted);
}

void MonitorVideo::stop() {
    if (!capture_) return;
    auto old = std::move(capture_);
    capture_.reset();
    displayID_.reset();
    starting_ = false;
    applied_.reset();
    failures_ = 0;
    asked_.reset();
    old->stop();
    log::line("Kestrelon host: window for another monitor: its own video stopped");
}

}  // namespace kn
