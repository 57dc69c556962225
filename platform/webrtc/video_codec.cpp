// The program's coders behind the library's coder interfaces, and the factories that pick between
// them and the library's own.

#include <array>
#include <mutex>

#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "platform/webrtc/internal.h"
#include "platform/webrtc/video_codec.h"

namespace kn::webrtc {
namespace {

Codec fromNative(const ::webrtc::SdpVideoFormat& format) {
    return Codec{format.name, 90000, {format.parameters.begin(), format.parameters.end()}};
}

::webrtc::SdpVideoFormat toNative(const Codec& codec) {
    return ::webrtc::SdpVideoFormat(codec.name, {codec.parameters.begin(), codec.parameters.end()});
}

std::size_t chromaSize(int width, int height) {
    return static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
}

bool holdsI420(const VideoFrame& frame) {
    return frame.width > 0 && frame.height > 0 &&
           frame.i420.size() == static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) +
                                    2 * chromaSize(frame.width, frame.height);
}

// The library's picture as our frame: the three planes copied without their row padding.
VideoFrame toFrame(const ::webrtc::VideoFrame& native) {
    auto i420 = native.video_frame_buffer()->ToI420();
    VideoFrame frame{native.width(), native.height(), {}, native.timestamp_us(), native.timestamp()};
    auto marks = marksOf(native.video_frame_buffer().get());
    frame.pictureName = std::move(marks.pictureName);
    frame.videoStrips = marks.videoStrips;
    frame.repeatedPicture = marks.repeatedPicture;
    if (!i420) return frame;
    frame.width = i420->width();
    frame.height = i420->height();
    int chromaWidth = (frame.width + 1) / 2, chromaHeight = (frame.height + 1) / 2;
    frame.i420.reserve(static_cast<std::size_t>(frame.width) * frame.height + 2 * chromaSize(frame.width, frame.height));
    auto plane = [&](const std::uint8_t* data, int stride, int width, int height) {
        for (int row = 0; row < height; ++row) frame.i420.insert(frame.i420.end(), data + row * stride, data + row * stride + width);
    };
    plane(i420->DataY(), i420->StrideY(), frame.width, frame.height);
    plane(i420->DataU(), i420->StrideU(), chromaWidth, chromaHeight);
    plane(i420->DataV(), i420->StrideV(), chromaWidth, chromaHeight);
    return frame;
}

// --- encoders ---

// Where a program encoder's pictures go. Shared with the closures handed to the encoder, which may
// outlive the adapter; a picture delivered for an older initialisation, or after release, is dropped.
struct EncoderOutput {
    std::mutex lock;
    ::webrtc::EncodedImageCallback* callback = nullptr;
    std::uint64_t generation = 0;  // of the current initialisation; 0 while released
    ::webrtc::VideoCodecType type = ::webrtc::kVideoCodecGeneric;
    bool singleNalUnit = false;
    bool screenContent = false;
    // Capture times of the latest pictures by RTP timestamp: the library paces and times packets by them.
    std::array<std::pair<std::uint32_t, std::int64_t>, 32> captured{};
    std::size_t next = 0;

    void deliver(std::uint64_t from, const EncodedImage& image) {
        std::lock_guard guard(lock);
        if (from != generation || !callback || image.data.empty()) return;
        ::webrtc::EncodedImage native;
        native.SetEncodedData(::webrtc::EncodedImageBuffer::Create(image.data.data(), image.data.size()));
        native._encodedWidth = static_cast<std::uint32_t>(image.width);
        native._encodedHeight = static_cast<std::uint32_t>(image.height);
        native.SetTimestamp(image.rtpTimestamp);
        for (const auto& [rtp, ms] : captured)
            if (rtp == image.rtpTimestamp) native.capture_time_ms_ = ms;
        native._frameType = image.keyFrame ? ::webrtc::VideoFrameType::kVideoFrameKey : ::webrtc::VideoFrameType::kVideoFrameDelta;
        native.content_type_ = screenContent ? ::webrtc::VideoContentType::SCREENSHARE : ::webrtc::VideoContentType::UNSPECIFIED;
        if (image.qp) native.qp_ = *image.qp;

        ::webrtc::CodecSpecificInfo info;
        info.codecType = type;
        switch (type) {
            case ::webrtc::kVideoCodecH264:
                info.codecSpecific.H264.packetization_mode = singleNalUnit ? ::webrtc::H264PacketizationMode::SingleNalUnit
                                                                           : ::webrtc::H264PacketizationMode::NonInterleaved;
                info.codecSpecific.H264.temporal_idx = ::webrtc::kNoTemporalIdx;
                info.codecSpecific.H264.base_layer_sync = false;
                info.codecSpecific.H264.idr_frame = image.keyFrame;
                break;
            case ::webrtc::kVideoCodecH265:
                info.codecSpecific.H265.packetization_mode = singleNalUnit ? ::webrtc::H265PacketizationMode::SingleNalUnit
                                                                           : ::webrtc::H265PacketizationMode::NonInterleaved;
                info.codecSpecific.H265.idr_frame = image.keyFrame;
                break;
            case ::webrtc::kVideoCodecVP8:
                info.codecSpecific.VP8.nonReference = false;
                info.codecSpecific.VP8.temporalIdx = ::webrtc::kNoTemporalIdx;
                info.codecSpecific.VP8.layerSync = false;
                info.codecSpecific.VP8.keyIdx = ::webrtc::kNoKeyIdx;
                break;
            default:
                break;
        }
        callback->OnEncodedImage(native, &info);
    }
};

class EncoderAdapter : public ::webrtc::VideoEncoder {
public:
    EncoderAdapter(std::unique_ptr<kn::webrtc::VideoEncoder> encoder, Codec codec)
        : encoder_(std::move(encoder)), codec_(std::move(codec)) {}
    ~EncoderAdapter() override { Release(); }

    int InitEncode(const ::webrtc::VideoCodec* native, const Settings& settings) override {
        if (!native) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        EncoderSettings ours{codec_,
                             native->width,
                             native->height,
                             static_cast<int>(native->startBitrate),
                             static_cast<int>(native->minBitrate),
                             static_cast<int>(native->maxBitrate),
                             static_cast<int>(native->maxFramerate),
                             native->mode == ::webrtc::VideoCodecMode::kScreensharing,
                             settings.number_of_cores,
                             settings.max_payload_size};
        std::uint64_t generation;
        {
            std::lock_guard guard(output_->lock);
            generation = output_->generation = ++generations_;
            output_->type = ::webrtc::PayloadStringToCodecType(codec_.name);
            auto mode = codec_.parameters.find("packetization-mode");
            output_->singleNalUnit = mode == codec_.parameters.end() || mode->second == "0";
            output_->screenContent = ours.screenContent;
        }
        auto made = encoder_->init(ours, [output = output_, generation](EncodedImage image) { output->deliver(generation, image); });
        return made ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
    }

    int32_t RegisterEncodeCompleteCallback(::webrtc::EncodedImageCallback* callback) override {
        std::lock_guard guard(output_->lock);
        output_->callback = callback;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override {
        {
            std::lock_guard guard(output_->lock);
            if (output_->generation == 0) return WEBRTC_VIDEO_CODEC_OK;
            output_->generation = 0;
        }
        encoder_->release();
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Encode(const ::webrtc::VideoFrame& native, const std::vector<::webrtc::VideoFrameType>* types) override {
        bool keyFrame = false;
        if (types)
            for (auto type : *types) keyFrame = keyFrame || type == ::webrtc::VideoFrameType::kVideoFrameKey;
        {
            std::lock_guard guard(output_->lock);
            if (output_->generation == 0) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
            output_->captured[output_->next++ % output_->captured.size()] = {native.timestamp(), native.render_time_ms()};
        }
        auto frame = toFrame(native);
        if (!holdsI420(frame)) return WEBRTC_VIDEO_CODEC_ERROR;
        return encoder_->encode(frame, keyFrame) ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
    }

    void SetRates(const RateControlParameters& parameters) override {
        encoder_->setRates(RateSettings{parameters.bitrate.get_sum_bps(), parameters.framerate_fps});
    }

    EncoderInfo GetEncoderInfo() const override {
        EncoderInfo info;
        info.implementation_name = "Kestrelon";
        info.supports_native_handle = false;
        info.has_trusted_rate_controller = false;
        return info;
    }

private:
    std::unique_ptr<kn::webrtc::VideoEncoder> encoder_;
    Codec codec_;
    std::shared_ptr<EncoderOutput> output_ = std::make_shared<EncoderOutput>();
    std::uint64_t generations_ = 0;
};

class EncoderFactoryAdapter : public ::webrtc::VideoEncoderFactory {
public:
    explicit EncoderFactoryAdapter(std::shared_ptr<kn::webrtc::VideoEncoderFactory> program) : program_(std::move(program)) {}

    std::vector<::webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        auto formats = base_->GetSupportedFormats();
        for (const auto& codec : program_->extraCodecs()) formats.push_back(toNative(codec));
        return formats;
    }

    std::unique_ptr<::webrtc::VideoEncoder> CreateVideoEncoder(const ::webrtc::SdpVideoFormat& format) override {
        auto codec = fromNative(format);
        if (auto encoder = program_->createEncoder(codec)) return std::make_unique<EncoderAdapter>(std::move(encoder), std::move(codec));
        return base_->CreateVideoEncoder(format);
    }

private:
    std::shared_ptr<kn::webrtc::VideoEncoderFactory> program_;
    std::unique_ptr<::webrtc::VideoEncoderFactory> base_ = ::webrtc::CreateBuiltinVideoEncoderFactory();
};

// --- decoders ---

struct DecoderOutput {
    std::mutex lock;
    ::webrtc::DecodedImageCallback* callback = nullptr;
    std::uint64_t generation = 0;

    void deliver(std::uint64_t from, const VideoFrame& frame) {
        if (!holdsI420(frame)) return;
        std::size_t luma = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
        std::size_t chroma = chromaSize(frame.width, frame.height);
        int chromaStride = (frame.width + 1) / 2;
        const std::uint8_t* y = frame.i420.data();
        auto buffer = ::webrtc::I420Buffer::Copy(frame.width, frame.height, y, frame.width, y + luma, chromaStride,
                                                 y + luma + chroma, chromaStride);
        auto native = ::webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_rtp(frame.rtpTimestamp).build();
        std::lock_guard guard(lock);
        if (from != generation || !callback) return;
        callback->Decoded(native, absl::nullopt, absl::nullopt);
    }
};

class DecoderAdapter : public ::webrtc::VideoDecoder {
public:
    DecoderAdapter(std::unique_ptr<kn::webrtc::VideoDecoder> decoder, Codec codec)
        : decoder_(std::move(decoder)), codec_(std::move(codec)) {}
    ~DecoderAdapter() override { Release(); }

    bool Configure(const Settings& settings) override {
        // Configuring again replaces the earlier set-up.
        Release();
        std::uint64_t generation;
        {
            std::lock_guard guard(output_->lock);
            generation = output_->generation = ++generations_;
        }
        auto resolution = settings.max_render_resolution();
        DecoderSettings ours{codec_, settings.number_of_cores(), resolution.Valid() ? resolution.Width() : 0,
                             resolution.Valid() ? resolution.Height() : 0};
        return static_cast<bool>(
            decoder_->init(ours, [output = output_, generation](VideoFrame frame) { output->deliver(generation, frame); }));
    }

    int32_t Decode(const ::webrtc::EncodedImage& native, bool, int64_t) override {
        {
            std::lock_guard guard(output_->lock);
            if (output_->generation == 0) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        }
        if (!native.data() || native.size() == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        EncodedImage image{{native.data(), native.data() + native.size()},
                           native._frameType == ::webrtc::VideoFrameType::kVideoFrameKey,
                           static_cast<int>(native._encodedWidth),
                           static_cast<int>(native._encodedHeight),
                           native.Timestamp(),
                           native.qp_ >= 0 ? std::optional<int>(native.qp_) : std::nullopt};
        return decoder_->decode(image) ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
    }

    int32_t RegisterDecodeCompleteCallback(::webrtc::DecodedImageCallback* callback) override {
        std::lock_guard guard(output_->lock);
        output_->callback = callback;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override {
        {
            std::lock_guard guard(output_->lock);
            if (output_->generation == 0) return WEBRTC_VIDEO_CODEC_OK;
            output_->generation = 0;
        }
        decoder_->release();
        return WEBRTC_VIDEO_CODEC_OK;
    }

    DecoderInfo GetDecoderInfo() const override { return DecoderInfo{"Kestrelon", false}; }
    const char* ImplementationName() const override { return "Kestrelon"; }

private:
    std::unique_ptr<kn::webrtc::VideoDecoder> decoder_;
    Codec codec_;
    std::shared_ptr<DecoderOutput> output_ = std::make_shared<DecoderOutput>();
    std::uint64_t generations_ = 0;
};

class DecoderFactoryAdapter : public ::webrtc::VideoDecoderFactory {
public:
    explicit DecoderFactoryAdapter(std::shared_ptr<kn::webrtc::VideoDecoderFactory> program) : program_(std::move(program)) {}

    std::vector<::webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        auto formats = base_->GetSupportedFormats();
        for (const auto& codec : program_->extraCodecs()) formats.push_back(toNative(codec));
        return formats;
    }

    std::unique_ptr<::webrtc::VideoDecoder> CreateVideoDecoder(const ::webrtc::SdpVideoFormat& format) override {
        auto codec = fromNative(format);
        if (auto decoder = program_->createDecoder(codec)) return std::make_unique<DecoderAdapter>(std::move(decoder), std::move(codec));
        return base_->CreateVideoDecoder(format);
    }

private:
    std::shared_ptr<kn::webrtc::VideoDecoderFactory> program_;
    std::unique_ptr<::webrtc::VideoDecoderFactory> base_ = ::webrtc::CreateBuiltinVideoDecoderFactory();
};

}  // namespace

std::unique_ptr<::webrtc::VideoEncoderFactory> makeEncoderFactory(std::shared_ptr<VideoEncoderFactory> program) {
    if (!program) return ::webrtc::CreateBuiltinVideoEncoderFactory();
    return std::make_unique<EncoderFactoryAdapter>(std::move(program));
}

std::vector<Codec> builtinDecoderCodecs() {
    std::vector<Codec> codecs;
    for (const auto& format : ::webrtc::CreateBuiltinVideoDecoderFactory()->GetSupportedFormats()) codecs.push_back(fromNative(format));
    return codecs;
}

std::unique_ptr<::webrtc::VideoDecoderFactory> makeDecoderFactory(std::shared_ptr<VideoDecoderFactory> program) {
    if (!program) return ::webrtc::CreateBuiltinVideoDecoderFactory();
    return std::make_unique<DecoderFactoryAdapter>(std::move(program));
}

}  // namespace kn::webrtc
