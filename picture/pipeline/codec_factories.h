#pragma once
// The decoders the program hands to the WebRTC library: H.264 read for sync stamps, H.265 in strips,
// AV1 on the AV1 decoder while it serves; and the renderer sink that ties a view to a track.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/video/decompression_session.h"
#include "platform/webrtc/video_codec.h"

namespace kn {

// Set for the rest of the process once the AV1 decoder failed, or once the viewer found AV1 decoding
// too slow here; AV1 then goes to the library's own decoder.
extern std::atomic<bool> av1HardwareFailed;
extern std::atomic<bool> av1GivenUp;

// The description the program adds for H.265.
const webrtc::Codec& hevcCodecInfo();
// Worked out once: our H.265 decoder opens; our AV1 decoder opens; the library decodes AV1 itself.
bool hardwareDecodesHEVC();
bool hardwareDecodesAV1();
bool webRTCSupportsAV1();
// Never here: this computer has no hardware H.265 encoder the program drives.
bool hardwareEncodesHEVC();

// A decoder of the program on libavcodec, delivering I420 frames with the stream's colours.
class LibavVideoDecoder : public webrtc::VideoDecoder {
public:
    explicit LibavVideoDecoder(video::DecodedCodec codec) : codec_(codec) {}
    Result<void> init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) override;
    Result<void> decode(const webrtc::EncodedImage& image) override;
    void release() override;

private:
    video::DecodedCodec codec_;
    std::unique_ptr<video::DecompressionSession> session_;
    webrtc::DecodedSink deliver_;
};

// Files the sync stamp of each frame under its RTP timestamp while some viewer has lip sync on, then
// hands the frame to the decoder it wraps.
class SyncReadingDecoder : public webrtc::VideoDecoder {
public:
    SyncReadingDecoder(std::unique_ptr<webrtc::VideoDecoder> base, bool hevc) : base_(std::move(base)), hevc_(hevc) {}
    Result<void> init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) override {
        return base_->init(settings, std::move(deliver));
    }
    Result<void> decode(const webrtc::EncodedImage& image) override;
    void release() override { base_->release(); }

private:
    std::unique_ptr<webrtc::VideoDecoder> base_;
    bool hevc_;
};

class KestrelonDecoderFactory : public webrtc::VideoDecoderFactory {
public:
    // The facts the choice rests on; the process's own unless a test gives others.
    struct Facts {
        std::function<bool()> webRTCSupportsAV1 = kn::webRTCSupportsAV1;
        std::function<bool()> hardwareDecodesAV1 = kn::hardwareDecodesAV1;
        std::function<bool()> hardwareDecodesHEVC = kn::hardwareDecodesHEVC;
    };
    KestrelonDecoderFactory() = default;
    explicit KestrelonDecoderFactory(Facts facts) : facts_(std::move(facts)) {}

    std::vector<webrtc::Codec> extraCodecs() const override;
    std::unique_ptr<webrtc::VideoDecoder> createDecoder(const webrtc::Codec& codec) override;

private:
    Facts facts_;
};

}  // namespace kn
