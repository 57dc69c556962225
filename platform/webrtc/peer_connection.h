#pragma once
// Peer connections and the factories that make them.
//
// A Factory owns one set of library threads (network, worker, signalling) and the codecs its
// connections use; each connection keeps its factory alive. Peers that should not slow each other down
// (throughput lanes, the two ends of an in-process test) take a factory each.
//
// Every callback and completion runs on the main queue (dispatch::mainQueue()). Set the on* slots on the
// main queue right after making the connection; events that happen before the main queue runs again
// are delivered to the slots set by then. Other calls are safe from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/webrtc/data_channel.h"
#include "platform/webrtc/video.h"
#include "platform/webrtc/video_codec.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn::webrtc {

// Installs the library's field trials (name, value) for the whole process. Only once, and only before
// the first factory is made; later calls fail and change nothing. Names and values hold no "/".
Result<void> setFieldTrials(const std::vector<std::pair<std::string, std::string>>& trials);

struct FactoryOptions {
    // Gather candidates on loopback interfaces only (the library normally leaves them out): for tests
    // and benchmarks whose traffic must stay on this machine.
    bool loopbackOnly = false;
    // The program's video coders, each in front of the library's own; without them the library's own
    // coders alone serve. Coders run on the library's coding threads (video_codec.h).
    std::shared_ptr<VideoEncoderFactory> encoders = nullptr;
    std::shared_ptr<VideoDecoderFactory> decoders = nullptr;
};

class PeerConnection;

class Factory {
public:
    struct Impl;
    // Starts the library's threads. Sets up SSL (and fixes the field trials) on the first call.
    static Result<std::shared_ptr<Factory>> create(FactoryOptions options = {});
    explicit Factory(std::shared_ptr<Impl> impl);
    ~Factory();

    // A new connection, or the library's reason for refusing the configuration (for example an ICE
    // server URL it cannot read).
    Result<std::shared_ptr<PeerConnection>> createPeerConnection(const Configuration& configuration);

    // The video codecs this factory can send, in the library's order.
    std::vector<Codec> videoCodecs() const;

private:
    std::shared_ptr<Impl> impl_;
};

struct BitrateSettings {
    std::optional<int> minBps;
    std::optional<int> startBps;
    std::optional<int> maxBps;
};

class PeerConnection {
public:
    struct Impl;
    explicit PeerConnection(std::unique_ptr<Impl> impl);
    ~PeerConnection();  // closes the connection
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    using DescriptionDone = std::move_only_function<void(Result<SessionDescription>)>;
    using Done = std::move_only_function<void(Result<void>)>;

    // Session descriptions. The created description is not applied; the caller may rewrite its text
    // and then hand it to setLocalDescription.
    void createOffer(OfferOptions options, DescriptionDone done);
    void createAnswer(DescriptionDone done);
    void setLocalDescription(SessionDescription description, Done done);
    void setRemoteDescription(SessionDescription description, Done done);
    // Takes a local offer back (signalling state back to stable).
    void rollback(Done done);
    // Marks the next offer as an ICE restart; the connection asks for negotiation (onNegotiationNeeded).
    void restartIce();
    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;
    SignalingState signalingState() const;
    ConnectionState connectionState() const;
    IceGatheringState iceGatheringState() const;

    // A candidate of the peer. Fails for a line the library cannot read or a description it does not
    // match.
    void addIceCandidate(IceCandidate candidate, Done done);

    Result<std::shared_ptr<DataChannel>> createDataChannel(const std::string& label, DataChannelOptions options = {});

    // A video transceiver; with a source its track sends the source's frames, under these stream ids.
    Result<std::shared_ptr<VideoTransceiver>> addVideoTransceiver(TransceiverDirection direction,
                                                                  std::shared_ptr<VideoSource> source = nullptr,
                                                                  std::vector<std::string> streamIds = {"kestrelon"});

    // The connection's video transceivers in the order of their media sections, each under the one
    // wrapper it has for as long as it lives (the one onVideoTransceiver handed over, where it did).
    std::vector<std::shared_ptr<VideoTransceiver>> videoTransceivers();

    void getStats(std::move_only_function<void(StatsReport)> done);

    // The DTLS fingerprints from the current local and remote descriptions.
    std::optional<Fingerprint> localFingerprint() const;
    std::optional<Fingerprint> remoteFingerprint() const;

    Configuration configuration() const;
    Result<void> setConfiguration(const Configuration& configuration);
    // Bounds of the bandwidth estimate for everything the connection sends.
    Result<void> setBitrate(const BitrateSettings& settings);

    void close();

    std::function<void(const IceCandidate&)> onIceCandidate;
    std::function<void(IceGatheringState)> onIceGatheringState;  // complete = end of candidates
    std::function<void(SignalingState)> onSignalingState;
    std::function<void(ConnectionState)> onConnectionState;
    std::function<void()> onNegotiationNeeded;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
    // A remote description brought a transceiver that receives the peer's video.
    std::function<void(std::shared_ptr<VideoTransceiver>)> onVideoTransceiver;


private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kn::webrtc
