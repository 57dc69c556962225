#pragma once
// The library side of the layer. Included only by the layer's own .cpp files: it pulls in the WebRTC
// tree's headers, which need that tree's compile definitions.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/audio/audio_mixer.h"
#include "api/data_channel_interface.h"
#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video/video_frame_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/data_channel.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_codec.h"
#include "rtc_base/thread.h"

namespace kn::webrtc {

// Runs the body on the main queue while the object still exists there.
template <class T, class F>
void postTo(const std::weak_ptr<T>& target, F body) {
    dispatch::mainQueue().async([target, body = std::move(body)]() mutable {
        if (auto object = target.lock()) body(*object);
    });
}

struct Factory::Impl {
    ~Impl();
    // Declared first so that they stop last, after everything that runs on them is gone.
    std::unique_ptr<rtc::Thread> network;
    std::unique_ptr<rtc::Thread> worker;
    std::unique_ptr<rtc::Thread> signaling;
    std::unique_ptr<::webrtc::TaskQueueFactory> taskQueues;
    rtc::scoped_refptr<::webrtc::AudioDeviceModule> audioDevice;
    rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory;
};

struct DataChannel::Impl : ::webrtc::DataChannelObserver {
    explicit Impl(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel) : channel(std::move(channel)) {}
    void OnStateChange() override;
    void OnMessage(const ::webrtc::DataBuffer& buffer) override;
    void OnBufferedAmountChange(uint64_t sentDataSize) override;

    rtc::scoped_refptr<::webrtc::DataChannelInterface> channel;
    std::weak_ptr<DataChannel> self;
    std::atomic<std::uint64_t> lowThreshold{0};
    // The router's slot (DataChannel::setMessageHandlerOnNetworkThread); read for every message.
    std::mutex directMutex;
    std::shared_ptr<const std::function<void(const DataBuffer&)>> direct;
};

// Wraps a library channel, hands the wrapper over (`handOver` posts it to its owner) and starts
// listening to it. On the signalling thread, where the channel's events come from: the peer's channels
// arrive there and must be listened to before their first message, and the state the channel already
// has is reported after the hand-over and before any later event.
std::shared_ptr<DataChannel> wrapDataChannel(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel,
                                             const std::function<void(const std::shared_ptr<DataChannel>&)>& handOver = nullptr);

struct PeerConnection::Impl : ::webrtc::PeerConnectionObserver {
    void OnSignalingChange(::webrtc::PeerConnectionInterface::SignalingState state) override;
    void OnDataChannel(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel) override;
    void OnRenegotiationNeeded() override;
    void OnIceGatheringChange(::webrtc::PeerConnectionInterface::IceGatheringState state) override;
    void OnIceCandidate(const ::webrtc::IceCandidateInterface* candidate) override;
    void OnConnectionChange(::webrtc::PeerConnectionInterface::PeerConnectionState state) override;
    void OnTrack(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) override;

    std::shared_ptr<Factory::Impl> factory;
    rtc::scoped_refptr<::webrtc::PeerConnectionInterface> pc;
    std::weak_ptr<PeerConnection> self;
    // One wrapper per library transceiver, so that every caller shares its frames and its sender.
    std::shared_ptr<VideoTransceiver> wrapperOf(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver,
                                                std::shared_ptr<VideoSource> source = nullptr);
    std::mutex wrappersLock;
    std::map<const ::webrtc::RtpTransceiverInterface*, std::weak_ptr<VideoTransceiver>> wrappers;  // under wrappersLock
};

// Wraps a library transceiver and starts taking the decoded frames of its receiver. Any thread.
std::shared_ptr<VideoTransceiver> wrapTransceiver(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver,
                                                  std::shared_ptr<VideoSource> source,
                                                  rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory);
rtc::scoped_refptr<::webrtc::VideoTrackSourceInterface> nativeSource(VideoSource& source);
// The picture name a pushed frame's buffer carries; none for every other buffer.
// The marks a pushed frame's own buffer carries (none for a buffer the library derived from it).
struct FrameMarks {
    std::optional<std::string> pictureName;
    bool videoStrips = false;
    bool repeatedPicture = false;
};
FrameMarks marksOf(const ::webrtc::VideoFrameBuffer* buffer);

// The library's codec factories with the program's in front; the library's own alone without them.
std::unique_ptr<::webrtc::VideoEncoderFactory> makeEncoderFactory(std::shared_ptr<VideoEncoderFactory> program);
std::unique_ptr<::webrtc::VideoDecoderFactory> makeDecoderFactory(std::shared_ptr<VideoDecoderFactory> program);

::webrtc::PeerConnectionInterface::RTCConfiguration toNative(const Configuration& configuration);
Configuration fromNative(const ::webrtc::PeerConnectionInterface::RTCConfiguration& native);
StatsReport fromNative(const ::webrtc::RTCStatsReport& report);

}  // namespace kn::webrtc
