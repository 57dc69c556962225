#pragma once
// Decodes H.265 frames coded in strips: one decoder per strip, the decoded strips put together into one
// picture on a compose queue. Frames without valid strip markers go to the whole-frame decoder.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "picture/pipeline/video_strips.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/video_codec.h"

namespace kn {

class StripDecoder : public webrtc::VideoDecoder {
public:
    using MakeDecoder = std::function<std::unique_ptr<webrtc::VideoDecoder>()>;
    StripDecoder(std::unique_ptr<webrtc::VideoDecoder> whole, MakeDecoder makeDecoder);
    ~StripDecoder() override;

    Result<void> init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) override;
    Result<void> decode(const webrtc::EncodedImage& image) override;
    void release() override;

    // The strips' pictures put together: each strip gives its rows down to the next strip's top (the
    // lower strip wins where they overlap), the last all of its rows. None when a picture is missing or
    // not width × stripHeight.
    static std::optional<webrtc::VideoFrame> compose(const std::vector<webrtc::VideoFrame>& strips, const VideoStrips::Layout& layout);

    std::size_t stripDecoders() const { return strips_.size(); }
    std::size_t pendingFrames() const;

    struct State;

private:
    std::unique_ptr<webrtc::VideoDecoder> whole_;
    MakeDecoder makeDecoder_;
    std::vector<std::unique_ptr<webrtc::VideoDecoder>> strips_;
    webrtc::DecoderSettings settings_;
    std::shared_ptr<State> state_;
    VideoStrips::Layout logged_;
};

}  // namespace kn
