// Video: the program's frames into the library, the peer's decoded frames out to the main queue.

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "media/base/adapted_video_track_source.h"
#include "platform/webrtc/internal.h"
#include "rtc_base/time_utils.h"

namespace kn::webrtc {
namespace {

// A source the program pushes frames into; the library adapts them to what its encoders ask for.
class FrameSource : public rtc::AdaptedVideoTrackSource {
public:
    void push(const ::webrtc::VideoFrame& frame) { OnFrame(frame); }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return true; }
    absl::optional<bool> needs_denoising() const override { return false; }
};

std::size_t chromaSize(int width, int height) {
    return static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
}

::webrtc::RtpTransceiverDirection toNative(TransceiverDirection direction) {
    return static_cast<::webrtc::RtpTransceiverDirection>(direction);
}

}  // namespace

struct VideoSource::Impl {
    rtc::scoped_refptr<FrameSource> source = rtc::make_ref_counted<FrameSource>();
};

VideoSource::VideoSource() : impl_(std::make_unique<Impl>()) {}
VideoSource::~VideoSource() = default;

Result<void> VideoSource::push(const VideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return failure("empty video frame");
    std::size_t luma = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    std::size_t chroma = chromaSize(frame.width, frame.height);
    if (frame.i420.size() != luma + 2 * chroma) return failure("video frame size does not match its buffer");
    const std::uint8_t* y = frame.i420.data();
    int chromaStride = (frame.width + 1) / 2;
    auto buffer = ::webrtc::I420Buffer::Copy(frame.width, frame.height, y, frame.width, y + luma, chromaStride,
                                             y + luma + chroma, chromaStride);
    impl_->source->push(::webrtc::VideoFrame::Builder()
                            .set_video_frame_buffer(buffer)
                            .set_timestamp_us(rtc::TimeMicros())
                            .set_rotation(::webrtc::kVideoRotation_0)
                            .build());
    return {};
}

rtc::scoped_refptr<::webrtc::VideoTrackSourceInterface> nativeSource(VideoSource& source) { return source.impl().source; }

struct VideoTransceiver::Impl : rtc::VideoSinkInterface<::webrtc::VideoFrame> {
    // Decoder thread: copy the picture out, then hand it to the main queue.
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        auto i420 = frame.video_frame_buffer()->ToI420();
        if (!i420) return;
        VideoFrame copy{i420->width(), i420->height(), {}, frame.timestamp_us()};
        int chromaWidth = (copy.width + 1) / 2, chromaHeight = (copy.height + 1) / 2;
        copy.i420.reserve(static_cast<std::size_t>(copy.width) * copy.height + 2 * chromaSize(copy.width, copy.height));
        auto plane = [&](const std::uint8_t* data, int stride, int width, int height) {
            for (int row = 0; row < height; ++row) copy.i420.insert(copy.i420.end(), data + row * stride, data + row * stride + width);
        };
        plane(i420->DataY(), i420->StrideY(), copy.width, copy.height);
        plane(i420->DataU(), i420->StrideU(), chromaWidth, chromaHeight);
        plane(i420->DataV(), i420->StrideV(), chromaWidth, chromaHeight);
        postTo(self, [copy = std::move(copy)](VideoTransceiver& transceiver) {
            if (transceiver.onFrame) transceiver.onFrame(copy);
        });
    }

    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> received;
    std::shared_ptr<VideoSource> source;  // kept alive while its track may send
    std::weak_ptr<VideoTransceiver> self;
};

std::shared_ptr<VideoTransceiver> wrapTransceiver(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver,
                                                  std::shared_ptr<VideoSource> source) {
    auto impl = std::make_unique<VideoTransceiver::Impl>();
    auto* sink = impl.get();
    impl->transceiver = std::move(transceiver);
    impl->source = std::move(source);
    auto wrapped = std::make_shared<VideoTransceiver>(std::move(impl));
    sink->self = wrapped;
    auto track = sink->transceiver->receiver()->track();
    if (track && track->kind() == ::webrtc::MediaStreamTrackInterface::kVideoKind) {
        sink->received = rtc::scoped_refptr<::webrtc::VideoTrackInterface>(static_cast<::webrtc::VideoTrackInterface*>(track.get()));
        sink->received->AddOrUpdateSink(sink, rtc::VideoSinkWants());
    }
    return wrapped;
}

VideoTransceiver::VideoTransceiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VideoTransceiver::~VideoTransceiver() {
    if (impl_->received) impl_->received->RemoveSink(impl_.get());
}

std::optional<std::string> VideoTransceiver::mid() const {
    auto mid = impl_->transceiver->mid();
    return mid ? std::optional<std::string>(*mid) : std::nullopt;
}

TransceiverDirection VideoTransceiver::direction() const {
    return static_cast<TransceiverDirection>(impl_->transceiver->direction());
}

std::optional<TransceiverDirection> VideoTransceiver::currentDirection() const {
    auto current = impl_->transceiver->current_direction();
    return current ? std::optional<TransceiverDirection>(static_cast<TransceiverDirection>(*current)) : std::nullopt;
}

Result<void> VideoTransceiver::setDirection(TransceiverDirection direction) {
    auto result = impl_->transceiver->SetDirectionWithError(toNative(direction));
    if (!result.ok()) return failure(std::string("direction refused: ") + result.message());
    return {};
}

Result<void> VideoTransceiver::setCodecPreferences(const std::vector<Codec>& codecs) {
    // The library accepts only its own capability records, so each entry is looked up among them.
    std::vector<::webrtc::RtpCodecCapability> native;
    for (const auto& codec : codecs) {
        ::webrtc::RtpCodecCapability capability;
        capability.kind = cricket::MEDIA_TYPE_VIDEO;
        capability.name = codec.name;
        capability.clock_rate = codec.clockRate;
        capability.parameters = {codec.parameters.begin(), codec.parameters.end()};
        native.push_back(std::move(capability));
    }
    auto result = impl_->transceiver->SetCodecPreferences(native);
    if (!result.ok()) return failure(std::string("codec preferences refused: ") + result.message());
    return {};
}

std::vector<Codec> Factory::videoCodecs() const {
    std::vector<Codec> codecs;
    for (const auto& capability : impl_->factory->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_VIDEO).codecs)
        codecs.push_back(Codec{capability.name, capability.clock_rate.value_or(90000),
                               {capability.parameters.begin(), capability.parameters.end()}});
    return codecs;
}

Result<std::shared_ptr<VideoTransceiver>> PeerConnection::addVideoTransceiver(TransceiverDirection direction,
                                                                              std::shared_ptr<VideoSource> source) {
    ::webrtc::RtpTransceiverInit init;
    init.direction = toNative(direction);
    init.stream_ids = {"kestrelon"};
    ::webrtc::RTCErrorOr<rtc::scoped_refptr<::webrtc::RtpTransceiverInterface>> made;
    if (source) {
        auto track = impl_->factory->factory->CreateVideoTrack("video", nativeSource(*source).get());
        made = impl_->pc->AddTransceiver(track, init);
    } else {
        made = impl_->pc->AddTransceiver(cricket::MEDIA_TYPE_VIDEO, init);
    }
    if (!made.ok()) return failure(std::string("no video transceiver: ") + made.error().message());
    return wrapTransceiver(made.MoveValue(), std::move(source));
}

void PeerConnection::Impl::OnTrack(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) {
    if (transceiver->media_type() != cricket::MEDIA_TYPE_VIDEO) return;
    auto wrapped = wrapTransceiver(std::move(transceiver), nullptr);
    postTo(self, [wrapped](PeerConnection& pc) {
        if (pc.onVideoTransceiver) pc.onVideoTransceiver(wrapped);
    });
}

}  // namespace kn::webrtc
