// Video: the program's frames into the library, the peer's decoded frames out to the main queue.

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api/video/color_space.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "media/base/adapted_video_track_source.h"
#include "platform/log/trace.h"
#include "platform/webrtc/internal.h"
#include "rtc_base/time_utils.h"

namespace kn::webrtc {
namespace {

// A source the program pushes frames into; the library adapts them to what its encoders ask for.
class FrameSource : public rtc::AdaptedVideoTrackSource {
public:
    void push(const ::webrtc::VideoFrame& frame) {
        if (trace::on()) trace::write("video-frame-in");
        OnFrame(frame);
    }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return true; }
    absl::optional<bool> needs_denoising() const override { return false; }
};

// The names of the pushed buffers that carry one, by the buffer's address; a buffer takes its entry
// away when it goes, so an address the allocator hands out again never finds a stale name.
std::mutex gNamesLock;
std::unordered_map<const ::webrtc::VideoFrameBuffer*, FrameMarks> gNames;

// A pushed frame's pixels under its picture's name. A buffer the library derives from it (scaled,
// cropped, converted) is a plain one, so the name does not spread to pictures it does not describe.
class NamedBuffer : public ::webrtc::I420BufferInterface {
public:
    NamedBuffer(rtc::scoped_refptr<::webrtc::I420Buffer> pixels, FrameMarks marks) : pixels_(std::move(pixels)) {
        std::lock_guard guard(gNamesLock);
        gNames[static_cast<const ::webrtc::VideoFrameBuffer*>(this)] = std::move(marks);
    }
    ~NamedBuffer() override {
        std::lock_guard guard(gNamesLock);
        gNames.erase(static_cast<const ::webrtc::VideoFrameBuffer*>(this));
    }
    int width() const override { return pixels_->width(); }
    int height() const override { return pixels_->height(); }
    const uint8_t* DataY() const override { return pixels_->DataY(); }
    const uint8_t* DataU() const override { return pixels_->DataU(); }
    const uint8_t* DataV() const override { return pixels_->DataV(); }
    int StrideY() const override { return pixels_->StrideY(); }
    int StrideU() const override { return pixels_->StrideU(); }
    int StrideV() const override { return pixels_->StrideV(); }

private:
    rtc::scoped_refptr<::webrtc::I420Buffer> pixels_;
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
    auto pixels = ::webrtc::I420Buffer::Copy(frame.width, frame.height, y, frame.width, y + luma, chromaStride,
                                             y + luma + chroma, chromaStride);
    rtc::scoped_refptr<::webrtc::VideoFrameBuffer> buffer = pixels;
    if (frame.pictureName || frame.videoStrips || frame.repeatedPicture)
        buffer = rtc::make_ref_counted<NamedBuffer>(std::move(pixels),
                                                    FrameMarks{frame.pictureName, frame.videoStrips, frame.repeatedPicture});
    ::webrtc::VideoRotation rotation;
    switch (frame.rotation) {
        case 0: rotation = ::webrtc::kVideoRotation_0; break;
        case 90: rotation = ::webrtc::kVideoRotation_90; break;
        case 180: rotation = ::webrtc::kVideoRotation_180; break;
        case 270: rotation = ::webrtc::kVideoRotation_270; break;
        default: return failure("video frame rotation is not a right angle");
    }
    auto builder = ::webrtc::VideoFrame::Builder()
                       .set_video_frame_buffer(buffer)
                       .set_timestamp_us(frame.captureTimeNs ? *frame.captureTimeNs / 1000 : rtc::TimeMicros())
                       .set_rotation(rotation);
    if (frame.colorSpace) {
        const ColorSpace& c = *frame.colorSpace;
        builder.set_color_space(::webrtc::ColorSpace(static_cast<::webrtc::ColorSpace::PrimaryID>(c.primaries),
                                                     static_cast<::webrtc::ColorSpace::TransferID>(c.transfer),
                                                     static_cast<::webrtc::ColorSpace::MatrixID>(c.matrix),
                                                     static_cast<::webrtc::ColorSpace::RangeID>(c.range)));
    }
    impl_->source->push(builder.build());
    return {};
}

rtc::scoped_refptr<::webrtc::VideoTrackSourceInterface> nativeSource(VideoSource& source) { return source.impl().source; }

FrameMarks marksOf(const ::webrtc::VideoFrameBuffer* buffer) {
    if (!buffer) return {};
    std::lock_guard guard(gNamesLock);
    auto found = gNames.find(buffer);
    if (found == gNames.end()) return {};
    return found->second;
}

struct VideoTransceiver::Impl : rtc::VideoSinkInterface<::webrtc::VideoFrame> {
    // Decoder thread: copy the picture out, then hand it to the main queue.
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        if (trace::on()) trace::write("video-decoded");
        auto i420 = frame.video_frame_buffer()->ToI420();
        if (!i420) return;
        VideoFrame copy{i420->width(), i420->height(), {}, frame.timestamp_us(), frame.timestamp()};
        if (auto space = frame.color_space()) {
            copy.colorSpace = ColorSpace{static_cast<ColorSpace::Primaries>(space->primaries()),
                                         static_cast<ColorSpace::Transfer>(space->transfer()),
                                         static_cast<ColorSpace::Matrix>(space->matrix()),
                                         static_cast<ColorSpace::Range>(space->range())};
        }
        int chromaWidth = (copy.width + 1) / 2, chromaHeight = (copy.height + 1) / 2;
        copy.i420.reserve(static_cast<std::size_t>(copy.width) * copy.height + 2 * chromaSize(copy.width, copy.height));
        auto plane = [&](const std::uint8_t* data, int stride, int width, int height) {
            for (int row = 0; row < height; ++row) copy.i420.insert(copy.i420.end(), data + row * stride, data + row * stride + width);
        };
        plane(i420->DataY(), i420->StrideY(), copy.width, copy.height);
        plane(i420->DataU(), i420->StrideU(), chromaWidth, chromaHeight);
        plane(i420->DataV(), i420->StrideV(), chromaWidth, chromaHeight);
        std::vector<std::shared_ptr<VideoRenderer>> current;
        bool resized;
        {
            std::lock_guard guard(renderersLock);
            current = renderers;
            resized = copy.width != lastWidth || copy.height != lastHeight;
            lastWidth = copy.width;
            lastHeight = copy.height;
        }
        for (auto& renderer : current) {
            if (resized) renderer->setSize(copy.width, copy.height);
            renderer->renderFrame(copy);
        }
        postTo(self, [copy = std::move(copy)](VideoTransceiver& transceiver) {
            if (transceiver.onFrame) transceiver.onFrame(copy);
        });
    }

    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> received;
    std::shared_ptr<VideoSource> source;  // kept alive while its track may send (under sourceLock)
    mutable std::mutex sourceLock;
    rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory;  // makes the tracks of new sources
    std::weak_ptr<VideoTransceiver> self;
    mutable std::mutex renderersLock;
    std::vector<std::shared_ptr<VideoRenderer>> renderers;
    int lastWidth = 0, lastHeight = 0;
};

std::shared_ptr<VideoTransceiver> wrapTransceiver(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver,
                                                  std::shared_ptr<VideoSource> source,
                                                  rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory) {
    auto impl = std::make_unique<VideoTransceiver::Impl>();
    auto* sink = impl.get();
    impl->factory = std::move(factory);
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

void VideoTransceiver::addRenderer(std::shared_ptr<VideoRenderer> renderer) {
    std::lock_guard guard(impl_->renderersLock);
    if (std::find(impl_->renderers.begin(), impl_->renderers.end(), renderer) == impl_->renderers.end())
        impl_->renderers.push_back(std::move(renderer));
}

void VideoTransceiver::removeRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    std::lock_guard guard(impl_->renderersLock);
    std::erase(impl_->renderers, renderer);
}

bool VideoTransceiver::hasRenderer(const std::shared_ptr<VideoRenderer>& renderer) const {
    std::lock_guard guard(impl_->renderersLock);
    return std::find(impl_->renderers.begin(), impl_->renderers.end(), renderer) != impl_->renderers.end();
}

std::vector<std::string> VideoTransceiver::streamIds() const {
    auto direction = impl_->transceiver->direction();
    bool sends = direction == ::webrtc::RtpTransceiverDirection::kSendOnly ||
                 direction == ::webrtc::RtpTransceiverDirection::kSendRecv;
    return sends ? impl_->transceiver->sender()->stream_ids() : impl_->transceiver->receiver()->stream_ids();
}

std::string VideoTransceiver::receivedTrackId() const {
    auto track = impl_->transceiver->receiver()->track();
    return track ? track->id() : std::string();
}

Result<void> VideoTransceiver::setSenderSource(std::shared_ptr<VideoSource> source, const std::string& trackId) {
    std::lock_guard guard(impl_->sourceLock);
    if (source == impl_->source) return {};
    auto sender = impl_->transceiver->sender();
    if (!sender) return failure("the transceiver has no sender");
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    if (source) {
        if (!impl_->factory) return failure("no factory for a new track");
        track = impl_->factory->CreateVideoTrack(trackId, nativeSource(*source).get());
        if (!track) return failure("the library made no track");
    }
    if (!sender->SetTrack(track.get())) return failure("the sender refused the track");
    impl_->source = std::move(source);
    return {};
}

std::shared_ptr<VideoSource> VideoTransceiver::senderSource() const {
    std::lock_guard guard(impl_->sourceLock);
    return impl_->source;
}

Result<void> VideoTransceiver::setSenderStreams(const std::vector<std::string>& streamIds) {
    auto sender = impl_->transceiver->sender();
    if (!sender) return failure("the transceiver has no sender");
    sender->SetStreams(streamIds);
    return {};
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

namespace {

std::vector<HeaderExtension> fromNative(const std::vector<::webrtc::RtpHeaderExtensionCapability>& native) {
    std::vector<HeaderExtension> extensions;
    for (const auto& capability : native)
        extensions.push_back(HeaderExtension{capability.uri,
                                             capability.preferred_id ? std::optional<int>(*capability.preferred_id) : std::nullopt,
                                             static_cast<TransceiverDirection>(capability.direction)});
    return extensions;
}

}  // namespace

std::vector<HeaderExtension> VideoTransceiver::headerExtensionsToNegotiate() const {
    return fromNative(impl_->transceiver->HeaderExtensionsToOffer());
}

Result<void> VideoTransceiver::setHeaderExtensionsToNegotiate(const std::vector<HeaderExtension>& extensions) {
    std::vector<::webrtc::RtpHeaderExtensionCapability> native;
    for (const auto& extension : extensions) {
        ::webrtc::RtpHeaderExtensionCapability capability(extension.uri);
        if (extension.preferredId) capability.preferred_id = *extension.preferredId;
        capability.direction = toNative(extension.direction);
        native.push_back(std::move(capability));
    }
    auto result = impl_->transceiver->SetOfferedRtpHeaderExtensions(native);
    if (!result.ok()) return failure(std::string("header extensions refused: ") + result.message());
    return {};
}

std::vector<HeaderExtension> VideoTransceiver::negotiatedHeaderExtensions() const {
    return fromNative(impl_->transceiver->HeaderExtensionsNegotiated());
}

SenderParameters VideoTransceiver::senderParameters() const {
    auto native = impl_->transceiver->sender()->GetParameters();
    SenderParameters parameters;
    for (const auto& encoding : native.encodings) {
        Encoding entry;
        entry.active = encoding.active;
        if (encoding.max_bitrate_bps) entry.maxBitrateBps = *encoding.max_bitrate_bps;
        if (encoding.min_bitrate_bps) entry.minBitrateBps = *encoding.min_bitrate_bps;
        if (encoding.max_framerate) entry.maxFramerate = *encoding.max_framerate;
        if (encoding.scale_resolution_down_by) entry.scaleResolutionDownBy = *encoding.scale_resolution_down_by;
        entry.networkPriority = static_cast<Priority>(encoding.network_priority);
        entry.bitratePriority = encoding.bitrate_priority;
        parameters.encodings.push_back(entry);
    }
    if (native.degradation_preference)
        parameters.degradationPreference = static_cast<DegradationPreference>(*native.degradation_preference);
    return parameters;
}

Result<void> VideoTransceiver::setSenderParameters(const SenderParameters& parameters) {
    // The library wants back the very record it handed out (its transaction id and the encodings' ssrcs
    // and rids), so ours is written over a fresh read.
    auto sender = impl_->transceiver->sender();
    auto native = sender->GetParameters();
    if (native.encodings.size() != parameters.encodings.size())
        return failure("the sender has " + std::to_string(native.encodings.size()) + " encodings, not " +
                       std::to_string(parameters.encodings.size()));
    auto optional = [](auto value) {
        return value ? absl::optional<typename decltype(value)::value_type>(*value) : absl::nullopt;
    };
    for (std::size_t i = 0; i < native.encodings.size(); ++i) {
        const Encoding& entry = parameters.encodings[i];
        auto& encoding = native.encodings[i];
        encoding.active = entry.active;
        encoding.max_bitrate_bps = optional(entry.maxBitrateBps);
        encoding.min_bitrate_bps = optional(entry.minBitrateBps);
        encoding.max_framerate = optional(entry.maxFramerate);
        encoding.scale_resolution_down_by = optional(entry.scaleResolutionDownBy);
        encoding.network_priority = static_cast<::webrtc::Priority>(entry.networkPriority);
        encoding.bitrate_priority = entry.bitratePriority;
    }
    native.degradation_preference = parameters.degradationPreference
                                        ? absl::optional<::webrtc::DegradationPreference>(
                                              static_cast<::webrtc::DegradationPreference>(*parameters.degradationPreference))
                                        : absl::nullopt;
    auto result = sender->SetParameters(native);
    if (!result.ok()) return failure(std::string("sender parameters refused: ") + result.message());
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
                                                                              std::shared_ptr<VideoSource> source,
                                                                              std::vector<std::string> streamIds) {
    ::webrtc::RtpTransceiverInit init;
    init.direction = toNative(direction);
    init.stream_ids = std::move(streamIds);
    ::webrtc::RTCErrorOr<rtc::scoped_refptr<::webrtc::RtpTransceiverInterface>> made;
    if (source) {
        auto track = impl_->factory->factory->CreateVideoTrack("video", nativeSource(*source).get());
        made = impl_->pc->AddTransceiver(track, init);
    } else {
        made = impl_->pc->AddTransceiver(cricket::MEDIA_TYPE_VIDEO, init);
    }
    if (!made.ok()) return failure(std::string("no video transceiver: ") + made.error().message());
    return impl_->wrapperOf(made.MoveValue(), std::move(source));
}

std::shared_ptr<VideoTransceiver> PeerConnection::Impl::wrapperOf(
    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver, std::shared_ptr<VideoSource> source) {
    std::lock_guard guard(wrappersLock);
    std::erase_if(wrappers, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = wrappers.find(transceiver.get()); found != wrappers.end())
        if (auto wrapped = found->second.lock()) return wrapped;
    const auto* key = transceiver.get();
    auto wrapped = wrapTransceiver(std::move(transceiver), std::move(source), factory ? factory->factory : nullptr);
    wrappers[key] = wrapped;
    return wrapped;
}

std::vector<std::shared_ptr<VideoTransceiver>> PeerConnection::videoTransceivers() {
    std::vector<std::shared_ptr<VideoTransceiver>> all;
    for (auto& transceiver : impl_->pc->GetTransceivers())
        if (transceiver->media_type() == cricket::MEDIA_TYPE_VIDEO) all.push_back(impl_->wrapperOf(transceiver));
    return all;
}

void PeerConnection::Impl::OnTrack(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) {
    if (transceiver->media_type() != cricket::MEDIA_TYPE_VIDEO) return;
    auto wrapped = wrapperOf(std::move(transceiver));
    postTo(self, [wrapped](PeerConnection& pc) {
        if (pc.onVideoTransceiver) pc.onVideoTransceiver(wrapped);
    });
}

}  // namespace kn::webrtc
