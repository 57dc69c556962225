#include "picture/pipeline/codec_factories.h"

#include <algorithm>
#include <cctype>

#include "picture/pipeline/strip_decoder.h"
#include "picture/pipeline/sync_clock.h"

namespace kn {

std::atomic<bool> av1HardwareFailed{false};
std::atomic<bool> av1GivenUp{false};

const webrtc::Codec& hevcCodecInfo() {
    static const webrtc::Codec codec{"H265", 90000, {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "186"}, {"tx-mode", "SRST"}}};
    return codec;
}

bool hardwareDecodesHEVC() {
    static const bool decodes = video::DecompressionSession::available(video::DecodedCodec::hevc);
    return decodes;
}

bool hardwareDecodesAV1() {
    static const bool decodes = video::DecompressionSession::available(video::DecodedCodec::av1);
    return decodes;
}

bool webRTCSupportsAV1() {
    static const bool supports = [] {
        auto codecs = webrtc::builtinDecoderCodecs();
        return std::any_of(codecs.begin(), codecs.end(), [](const webrtc::Codec& c) { return c.name == "AV1"; });
    }();
    return supports;
}

bool hardwareEncodesHEVC() { return false; }

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

webrtc::ColorSpace colorsOf(const video::DecodedFrame& frame) {
    webrtc::ColorSpace colors;
    colors.primaries = static_cast<webrtc::ColorSpace::Primaries>(frame.primaries);
    colors.transfer = static_cast<webrtc::ColorSpace::Transfer>(frame.transfer);
    colors.matrix = static_cast<webrtc::ColorSpace::Matrix>(frame.matrix);
    colors.range = frame.range == 2 ? webrtc::ColorSpace::Range::full : webrtc::ColorSpace::Range::limited;
    return colors;
}

}  // namespace

Result<void> LibavVideoDecoder::init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) {
    session_ = video::DecompressionSession::open(codec_, std::clamp(settings.cores, 1, 8));
    if (!session_) return failure("no decoder for this codec");
    deliver_ = std::move(deliver);
    return {};
}

Result<void> LibavVideoDecoder::decode(const webrtc::EncodedImage& image) {
    if (!session_) return failure("the decoder is not started");
    auto frames = session_->decode(image.data);
    if (!frames) return std::unexpected(frames.error());
    for (auto& decoded : *frames) {
        webrtc::VideoFrame frame;
        frame.width = decoded.width;
        frame.height = decoded.height;
        frame.i420 = std::move(decoded.i420);
        frame.rtpTimestamp = image.rtpTimestamp;
        frame.colorSpace = colorsOf(decoded);
        if (deliver_) deliver_(std::move(frame));
    }
    return {};
}

void LibavVideoDecoder::release() {
    session_.reset();
    deliver_ = nullptr;
}

Result<void> SyncReadingDecoder::decode(const webrtc::EncodedImage& image) {
    if (SyncClock::users() > 0) {
        if (auto time = SyncClock::readStamp(image.data, hevc_)) SyncClock::noteFrameTime(image.rtpTimestamp, *time);
    }
    return base_->decode(image);
}

std::vector<webrtc::Codec> KestrelonDecoderFactory::extraCodecs() const {
    if (facts_.hardwareDecodesHEVC()) return {hevcCodecInfo()};
    return {};
}

std::unique_ptr<webrtc::VideoDecoder> KestrelonDecoderFactory::createDecoder(const webrtc::Codec& codec) {
    std::string name = upper(codec.name);
    if (name == "AV1") {
        if (!av1GivenUp.load() && facts_.webRTCSupportsAV1() && facts_.hardwareDecodesAV1() && !av1HardwareFailed.load()) {
            return std::make_unique<LibavVideoDecoder>(video::DecodedCodec::av1);
        }
        return nullptr;  // the library's own
    }
    if (name == "H265") {
        return std::make_unique<StripDecoder>(
            std::make_unique<SyncReadingDecoder>(std::make_unique<LibavVideoDecoder>(video::DecodedCodec::hevc), true),
            [] { return std::make_unique<LibavVideoDecoder>(video::DecodedCodec::hevc); });
    }
    if (name == "H264") {
        if (!video::DecompressionSession::available(video::DecodedCodec::h264)) return nullptr;
        return std::make_unique<SyncReadingDecoder>(std::make_unique<LibavVideoDecoder>(video::DecodedCodec::h264), false);
    }
    return nullptr;
}

}  // namespace kn
