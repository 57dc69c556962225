#include "picture/pipeline/shared_video_encoder.h"

#include <map>
#include <mutex>

#include "picture/coders/encoded_output.h"
#include "platform/video/compression_session.h"

namespace kn {

SharedVideoEncoder::SharedVideoEncoder(std::unique_ptr<webrtc::VideoEncoder> own, PictureTag pictureTag)
    : own_(std::move(own)), pictureTag_(std::move(pictureTag)) {}

SharedVideoEncoder::~SharedVideoEncoder() { release(); }

Result<void> SharedVideoEncoder::init(const webrtc::EncoderSettings& settings, webrtc::EncodedSink deliver) {
    // Started again with new settings: the old membership goes, as at a release.
    SharedEncoding::release(viewer_);
    viewer_->codecInfo = settings.codec;
    viewer_->lastSettings = settings;
    viewer_->bitrateKbit = static_cast<std::uint32_t>(std::max(settings.startBitrateKbps, 0));
    viewer_->framerate = static_cast<std::uint32_t>(std::max(settings.maxFramerate, 0));
    {
        std::lock_guard guard(viewer_->lock);
        viewer_->callback = deliver;
    }
    if (own_) return own_->init(settings, std::move(deliver));
    return {};
}

Result<void> SharedVideoEncoder::encode(const webrtc::VideoFrame& frame, bool keyFrame) {
    auto picture = pictureTag_ ? pictureTag_(frame) : std::nullopt;
    if (!picture) {
        SharedEncoding::release(viewer_);  // an untagged frame: this viewer encodes on its own again
        if (own_) return own_->encode(frame, keyFrame);
        return failure("a frame without a picture name and no encoder of its own");
    }
    SharedEncoding::encode(frame, frame.timestampUs / 1000, *picture, keyFrame, viewer_);
    return {};
}

void SharedVideoEncoder::setRates(const webrtc::RateSettings& rates) {
    std::uint32_t kbit = rates.bitrateBps / 1000;
    auto fps = static_cast<std::uint32_t>(std::max(rates.framerate, 0.0));
    viewer_->bitrateKbit = kbit;
    viewer_->framerate = fps;
    SharedEncoding::noteRate(viewer_, kbit, fps);
    if (own_) own_->setRates(rates);
}

void SharedVideoEncoder::release() {
    SharedEncoding::release(viewer_);
    {
        std::lock_guard guard(viewer_->lock);
        viewer_->callback = nullptr;
    }
    if (own_) own_->release();
}

std::unique_ptr<webrtc::VideoEncoder> SharedEncoderFactory::createEncoder(const webrtc::Codec& codec) {
    auto own = own_ ? own_->createEncoder(codec) : nullptr;
    if (!own) return nullptr;
    return std::make_unique<SharedVideoEncoder>(std::move(own));
}

namespace SharedEncoding {

namespace {

class SoftwareCore : public Core {
public:
    explicit SoftwareCore(Deliver deliver) : deliver_(std::make_shared<Deliver>(std::move(deliver))) {}
    ~SoftwareCore() override { release(); }
    void start(const webrtc::EncoderSettings& settings) override {
        video::SessionSettings session;
        session.width = settings.width;
        session.height = settings.height;
        auto made = video::makeCompressionSession(session, {static_cast<std::uint32_t>(std::max(settings.startBitrateKbps, 100)) * 1000,
                                                            std::nullopt, static_cast<std::uint32_t>(std::max(settings.maxFramerate, 1))});
        if (made) session_ = std::move(*made);
        width_ = settings.width;
        height_ = settings.height;
    }
    void encode(const webrtc::VideoFrame& frame, std::int64_t ms, bool key) override {
        if (!session_ || frame.width != width_ || frame.height != height_) return;
        auto deliver = deliver_;
        int w = frame.width, h = frame.height;
        session_->encode({w, h, frame.i420}, ms, 1000, key, [deliver, ms, w, h](int, std::optional<video::Sample> sample) {
            if (!sample) return;
            auto annexB = toAnnexB(*sample, false);
            if (!annexB) return;
            webrtc::EncodedImage image;
            image.data = annexB->key ? annexB->parameterSets : std::vector<std::uint8_t>{};
            image.data.insert(image.data.end(), annexB->pictures.begin(), annexB->pictures.end());
            image.keyFrame = annexB->key;
            image.width = w;
            image.height = h;
            (*deliver)(image, ms);
        });
    }
    void setRate(std::uint32_t kbit) override {
        if (session_) (void)session_->setRates({std::max<std::uint32_t>(kbit, 100) * 1000, std::nullopt, 30});
    }
    void release() override {
        if (session_) {
            session_->invalidate();
            session_->completeFrames();
        }
    }

private:
    std::shared_ptr<Deliver> deliver_;
    std::unique_ptr<video::CompressionSession> session_;
    int width_ = 0, height_ = 0;
};

// A core on one of the program's encoders. Each frame goes in with its own number as its RTP
// timestamp, which the encoder copies to the picture it makes: by it the picture finds its frame's
// capture time again.
class EncoderCore : public Core {
public:
    EncoderCore(std::unique_ptr<webrtc::VideoEncoder> encoder, Deliver deliver)
        : encoder_(std::move(encoder)), state_(std::make_shared<State>()) {
        state_->deliver = std::move(deliver);
    }
    ~EncoderCore() override { release(); }
    void start(const webrtc::EncoderSettings& settings) override {
        std::weak_ptr<State> weak = state_;
        (void)encoder_->init(settings, [weak](webrtc::EncodedImage image) {
            auto state = weak.lock();
            if (!state) return;
            std::int64_t ms;
            {
                std::lock_guard guard(state->lock);
                auto found = state->captured.find(image.rtpTimestamp);
                if (found == state->captured.end()) return;
                ms = found->second;
                // Pictures come out in order: the frames before this one will not come any more.
                state->captured.erase(state->captured.begin(), std::next(found));
            }
            state->deliver(image, ms);
        });
    }
    void encode(const webrtc::VideoFrame& frame, std::int64_t ms, bool key) override {
        webrtc::VideoFrame numbered = frame;
        {
            std::lock_guard guard(state_->lock);
            numbered.rtpTimestamp = ++state_->next;
            state_->captured[numbered.rtpTimestamp] = ms;
            // A frame the encoder dropped leaves its entry; the oldest go once there are many.
            while (state_->captured.size() > 64) state_->captured.erase(state_->captured.begin());
        }
        (void)encoder_->encode(numbered, key);
    }
    void setRate(std::uint32_t kbit) override {
        encoder_->setRates({kbit * 1000, state_->framerate});
    }
    void release() override { encoder_->release(); }

private:
    struct State {
        std::mutex lock;
        std::uint32_t next = 0;
        std::map<std::uint32_t, std::int64_t> captured;  // frame number → capture ms
        Deliver deliver;
        double framerate = 30;
    };
    std::unique_ptr<webrtc::VideoEncoder> encoder_;
    std::shared_ptr<State> state_;
};

}  // namespace

CoreMaker encoderCoreMaker(std::shared_ptr<webrtc::VideoEncoderFactory> factory) {
    return [factory](const webrtc::Codec& codec, Deliver deliver) -> std::unique_ptr<Core> {
        auto encoder = factory ? factory->createEncoder(codec) : nullptr;
        if (!encoder) return std::make_unique<SoftwareCore>(std::move(deliver));
        return std::make_unique<EncoderCore>(std::move(encoder), std::move(deliver));
    };
}

CoreMaker softwareCoreMaker() {
    return [](const webrtc::Codec&, Deliver deliver) -> std::unique_ptr<Core> { return std::make_unique<SoftwareCore>(std::move(deliver)); };
}

}  // namespace SharedEncoding

}  // namespace kn
