#pragma once
// A viewer's video encoder that takes part in shared encoding: frames of a named picture go to the
// common core of their picture, size and codec (SharedEncoding); frames without a name go to the
// viewer's own encoder. And the cores: on the program's own encoders, or on the software H.264 session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/pipeline/shared_encoding.h"
#include "platform/webrtc/video_codec.h"

namespace kn {

class SharedVideoEncoder : public webrtc::VideoEncoder {
public:
    // The picture's name of a frame, or none (the frame is the viewer's own).
    using PictureTag = std::function<std::optional<std::string>(const webrtc::VideoFrame&)>;
    SharedVideoEncoder(std::unique_ptr<webrtc::VideoEncoder> own, PictureTag pictureTag = SharedEncoding::pictureTag);
    ~SharedVideoEncoder() override;

    Result<void> init(const webrtc::EncoderSettings& settings, webrtc::EncodedSink deliver) override;
    Result<void> encode(const webrtc::VideoFrame& frame, bool keyFrame) override;
    void setRates(const webrtc::RateSettings& rates) override;
    void release() override;

    const std::shared_ptr<SharedEncoding::Viewer>& viewer() const { return viewer_; }

private:
    std::unique_ptr<webrtc::VideoEncoder> own_;
    PictureTag pictureTag_;
    std::shared_ptr<SharedEncoding::Viewer> viewer_ = std::make_shared<SharedEncoding::Viewer>();
};

// Puts every encoder of the factory it wraps into shared encoding: frames of a named picture go to the
// picture's core, the others to the wrapped encoder. Codecs the wrapped factory leaves to the library
// stay the library's (unshared).
class SharedEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    explicit SharedEncoderFactory(std::shared_ptr<webrtc::VideoEncoderFactory> own) : own_(std::move(own)) {}
    std::vector<webrtc::Codec> extraCodecs() const override { return own_ ? own_->extraCodecs() : std::vector<webrtc::Codec>{}; }
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::Codec& codec) override;

private:
    std::shared_ptr<webrtc::VideoEncoderFactory> own_;
};

namespace SharedEncoding {
// Cores on the software H.264 session of platform/video, with Annex B output and parameter sets before
// every key frame.
CoreMaker softwareCoreMaker();
// Cores on the program's own encoders, each made by the factory for the joining viewer's codec (the
// low-latency encoder, with its rate control and Annex B output); the software core for a codec it
// does not serve.
CoreMaker encoderCoreMaker(std::shared_ptr<webrtc::VideoEncoderFactory> factory);
}  // namespace SharedEncoding

}  // namespace kn
