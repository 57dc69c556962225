#include "host/controller/screen_capture_device.h"

#include "picture/capture/screen_capturer.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

namespace {

class ScreenCaptureDevice final : public CaptureDevice {
public:
    explicit ScreenCaptureDevice(std::shared_ptr<ScreenCapturer> capturer) : capturer_(std::move(capturer)) {
        // The capturer's hooks reach this device's hooks as long as the device lives.
        auto* self = this;
        std::weak_ptr<bool> alive = alive_;
        capturer_->onStop = [self, alive](std::optional<Error>) {
            if (alive.lock() && self->onStop) self->onStop();
        };
        capturer_->onEncoderLimit = [self, alive](bool on) {
            if (alive.lock() && self->onEncoderLimit) self->onEncoderLimit(on);
        };
        capturer_->onWideFrames = [self, alive](bool on) {
            if (alive.lock() && self->onWideFrames) self->onWideFrames(on);
        };
        capturer_->onAudio = [self, alive](capture::SoundBuffer buffer) {
            if (!alive.lock() || !self->onSound) return;
            self->onSound(audio::Pcm{capture::SoundBuffer::rate, capture::SoundBuffer::channels, buffer.samples, std::nullopt});
        };
        capturer_->onNoDisplay = [self, alive]() -> std::optional<display::DisplayID> {
            if (alive.lock() && self->onNoDisplay) return self->onNoDisplay();
            return std::nullopt;
        };
    }

    void settingsChanged() override {
        capturer_->encoderLimit = {encoderLimit.width, encoderLimit.height};
        capturer_->pixelScale = pixelScale;
        capturer_->noShrink = noShrink;
        capturer_->wideColors = wideColors;
        capturer_->retriesRefusal = retriesRefusal;
        capturer_->captureAudio = captureAudio;
        capturer_->setColorMode(ColorReduction::Mode{colorMode});
        ScreenCapturer::setStripsRead(*capturer_, stripsRead);
    }

    void setVideoWanted(bool wanted) override { capturer_->setVideoWanted(wanted); }
    void pushFrames() override { capturer_->pushFrames(); }
    void dropKeptPictures() override { capturer_->dropKeptFrames(); }
    void setHidden(bool hidden) override { capturer_->setHidden(hidden); }
    std::string captureInfo() const override { return capturer_->captureInfo(); }
    void withLastPicture(std::function<void(std::shared_ptr<const PixelBuffer>)> take) override {
        capturer_->withLastPicture([take = std::move(take)](PixelBufferRef picture) { take(std::move(picture)); });
    }
    void refreshExcludedWindows(std::function<void()> done) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, done](ScreenCapturer::Completion finished) mutable {
            auto back = [done] { dispatch::mainQueue().async(done); };
            auto c = weak.lock();
            if (!c) {
                back();
                return finished();
            }
            c->refreshExcludedWindows([back, finished = std::move(finished)]() mutable {
                back();
                finished();
            });
        });
    }

    void start(std::optional<std::uint32_t> displayID, ParameterProvider parameters,
               std::function<void(Result<Info>)> done) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, displayID, parameters, done](ScreenCapturer::Completion finished) mutable {
            auto c = weak.lock();
            if (!c) return finished();
            auto provider = [parameters] {
                auto p = parameters();
                return ScreenCapturer::Parameters{p.frameRate, p.size.width, p.size.height};
            };
            c->captureDisplay(displayID, provider,
                              [done, finished = std::move(finished)](Result<ScreenCapturer::Info> result) mutable {
                                  Result<Info> answer = result ? Result<Info>(Info{result->displayID, result->width,
                                                                                  result->height})
                                                               : std::unexpected(result.error());
                                  dispatch::mainQueue().async([done, answer] { done(answer); });
                                  finished();
                              });
        });
    }

    void restart(std::uint32_t displayID, int frameRate, CaptureSizeValue size) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, displayID, frameRate, size](ScreenCapturer::Completion finished) mutable {
            auto c = weak.lock();
            if (!c) return finished();
            c->startCapture(displayID, frameRate, size.width, size.height, std::move(finished));
        });
    }

    void update(int frameRate, std::uint32_t displayID, CaptureSizeValue size) override {
        std::weak_ptr<ScreenCapturer> weak = capturer_;
        capturer_->enqueueOperation([weak, displayID, frameRate, size](ScreenCapturer::Completion finished) mutable {
            auto c = weak.lock();
            if (!c) return finished();
            c->updateConfiguration(frameRate, displayID, size.width, size.height, std::move(finished));
        });
    }

    void stop() override {
        // The chain keeps the capturer until its stop ran.
        auto c = capturer_;
        capturer_->enqueueOperation([c](ScreenCapturer::Completion finished) mutable { c->stopCapture(std::move(finished)); });
    }

    std::int64_t changedTotal() const override { return capturer_->activity().changed; }
    std::int64_t handedHere() const override { return capturer_->handedHere(); }
    // The capturer keeps running sums; a take is what they grew by since the last one.
    Activity takeActivity() override {
        const auto now = capturer_->activity();
        Activity taken{now.frames - taken_.frames, now.area - taken_.area};
        taken_ = now;
        return taken;
    }

private:
    std::shared_ptr<ScreenCapturer> capturer_;
    ScreenCapturer::Activity taken_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::shared_ptr<CaptureDevice> makeScreenCaptureDevice(std::shared_ptr<webrtc::VideoSource> source) {
    return makeScreenCaptureDevice(ScreenCapturer::make(std::move(source)));
}

std::shared_ptr<CaptureDevice> makeScreenCaptureDevice(std::shared_ptr<ScreenCapturer> capturer) {
    return std::make_shared<ScreenCaptureDevice>(std::move(capturer));
}

}  // namespace kn
