// Peer connections: every library callback hops to the main queue before it reaches the caller.

#include "api/jsep.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "p2p/base/transport_description.h"
#include "pc/session_description.h"
#include "platform/webrtc/internal.h"
#include "rtc_base/ssl_fingerprint.h"

namespace kn::webrtc {
namespace {

using Native = ::webrtc::PeerConnectionInterface;

Error errorFrom(const ::webrtc::RTCError& error, const char* what) {
    return Error{"Kestrelon", static_cast<int>(error.type()), std::string(what) + ": " + error.message(), 0};
}

std::optional<SessionDescription> toDescription(const ::webrtc::SessionDescriptionInterface* description) {
    if (!description) return std::nullopt;
    SessionDescription result{static_cast<SdpType>(description->GetType()), {}};
    description->ToString(&result.sdp);
    return result;
}

Result<std::unique_ptr<::webrtc::SessionDescriptionInterface>> toNative(const SessionDescription& description) {
    ::webrtc::SdpParseError error;
    auto native = ::webrtc::CreateSessionDescription(static_cast<::webrtc::SdpType>(description.type), description.sdp, &error);
    if (!native) return failure("unreadable session description: " + error.description + " (" + error.line + ")");
    return native;
}

std::optional<Fingerprint> fingerprintOf(const ::webrtc::SessionDescriptionInterface* description) {
    if (!description || !description->description()) return std::nullopt;
    for (const auto& info : description->description()->transport_infos()) {
        if (const auto& fingerprint = info.description.identity_fingerprint)
            return Fingerprint{fingerprint->algorithm, fingerprint->GetRfc4572Fingerprint()};
    }
    return std::nullopt;
}

class CreateObserver : public ::webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateObserver(PeerConnection::DescriptionDone done) : done_(std::move(done)) {}
    void OnSuccess(::webrtc::SessionDescriptionInterface* made) override {
        std::unique_ptr<::webrtc::SessionDescriptionInterface> owned(made);
        finish(*toDescription(owned.get()));
    }
    void OnFailure(::webrtc::RTCError error) override { finish(std::unexpected(errorFrom(error, "no description"))); }

private:
    void finish(Result<SessionDescription> result) {
        dispatch::mainQueue().async([done = std::move(done_), result = std::move(result)]() mutable { done(std::move(result)); });
    }
    PeerConnection::DescriptionDone done_;
};

void finishOnMain(PeerConnection::Done done, Result<void> result) {
    dispatch::mainQueue().async([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

class SetLocalObserver : public ::webrtc::SetLocalDescriptionObserverInterface {
public:
    explicit SetLocalObserver(PeerConnection::Done done) : done_(std::move(done)) {}
    void OnSetLocalDescriptionComplete(::webrtc::RTCError error) override {
        finishOnMain(std::move(done_), error.ok() ? Result<void>{} : std::unexpected(errorFrom(error, "local description refused")));
    }

private:
    PeerConnection::Done done_;
};

class SetRemoteObserver : public ::webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteObserver(PeerConnection::Done done) : done_(std::move(done)) {}
    void OnSetRemoteDescriptionComplete(::webrtc::RTCError error) override {
        finishOnMain(std::move(done_), error.ok() ? Result<void>{} : std::unexpected(errorFrom(error, "remote description refused")));
    }

private:
    PeerConnection::Done done_;
};

class StatsObserver : public ::webrtc::RTCStatsCollectorCallback {
public:
    explicit StatsObserver(std::move_only_function<void(StatsReport)> done) : done_(std::move(done)) {}
    // A report that never came (the library let the question go, as a closed connection may) still
    // answers once, with an empty report.
    ~StatsObserver() override {
        if (done_) dispatch::mainQueue().async([done = std::move(done_)]() mutable { done(StatsReport{}); });
    }
    void OnStatsDelivered(const rtc::scoped_refptr<const ::webrtc::RTCStatsReport>& report) override {
        if (!done_) return;
        auto done = std::exchange(done_, nullptr);
        dispatch::mainQueue().async([done = std::move(done), report = fromNative(*report)]() mutable { done(std::move(report)); });
    }

private:
    std::move_only_function<void(StatsReport)> done_;
};

}  // namespace

// --- library events ---

void PeerConnection::Impl::OnSignalingChange(Native::SignalingState state) {
    postTo(self, [state](PeerConnection& pc) {
        if (pc.onSignalingState) pc.onSignalingState(static_cast<SignalingState>(state));
    });
}

void PeerConnection::Impl::OnDataChannel(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel) {
    wrapDataChannel(std::move(channel), [this](const std::shared_ptr<DataChannel>& wrapped) {
        postTo(self, [wrapped](PeerConnection& pc) {
            if (pc.onDataChannel) pc.onDataChannel(wrapped);
        });
    });
}

void PeerConnection::Impl::OnRenegotiationNeeded() {
    postTo(self, [](PeerConnection& pc) {
        if (pc.onNegotiationNeeded) pc.onNegotiationNeeded();
    });
}

void PeerConnection::Impl::OnIceGatheringChange(Native::IceGatheringState state) {
    postTo(self, [state](PeerConnection& pc) {
        if (pc.onIceGatheringState) pc.onIceGatheringState(static_cast<IceGatheringState>(state));
    });
}

void PeerConnection::Impl::OnIceCandidate(const ::webrtc::IceCandidateInterface* candidate) {
    IceCandidate gathered{{}, candidate->sdp_mid(), candidate->sdp_mline_index()};
    candidate->ToString(&gathered.candidate);
    postTo(self, [gathered = std::move(gathered)](PeerConnection& pc) {
        if (pc.onIceCandidate) pc.onIceCandidate(gathered);
    });
}

void PeerConnection::Impl::OnConnectionChange(Native::PeerConnectionState state) {
    postTo(self, [state](PeerConnection& pc) {
        if (pc.onConnectionState) pc.onConnectionState(static_cast<ConnectionState>(state));
    });
}

// --- calls ---

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() {
    if (impl_->pc) {
        impl_->pc->Close();
        impl_->pc = nullptr;
    }
}

void PeerConnection::createOffer(OfferOptions options, DescriptionDone done) {
    Native::RTCOfferAnswerOptions native;
    native.ice_restart = options.iceRestart;
    impl_->pc->CreateOffer(rtc::make_ref_counted<CreateObserver>(std::move(done)).get(), native);
}

void PeerConnection::createAnswer(DescriptionDone done) {
    impl_->pc->CreateAnswer(rtc::make_ref_counted<CreateObserver>(std::move(done)).get(), Native::RTCOfferAnswerOptions());
}

void PeerConnection::setLocalDescription(SessionDescription description, Done done) {
    auto native = toNative(description);
    if (!native) return finishOnMain(std::move(done), std::unexpected(native.error()));
    impl_->pc->SetLocalDescription(std::move(*native), rtc::make_ref_counted<SetLocalObserver>(std::move(done)));
}

void PeerConnection::setRemoteDescription(SessionDescription description, Done done) {
    auto native = toNative(description);
    if (!native) return finishOnMain(std::move(done), std::unexpected(native.error()));
    impl_->pc->SetRemoteDescription(std::move(*native), rtc::make_ref_counted<SetRemoteObserver>(std::move(done)));
}

void PeerConnection::rollback(Done done) {
    setLocalDescription(SessionDescription{SdpType::rollback, {}}, std::move(done));
}

void PeerConnection::restartIce() { impl_->pc->RestartIce(); }

// The library hands out descriptions it may replace at any time on its signalling thread, so they are
// read there.
std::optional<SessionDescription> PeerConnection::localDescription() const {
    return impl_->factory->signaling->BlockingCall([this] { return toDescription(impl_->pc->local_description()); });
}

std::optional<SessionDescription> PeerConnection::remoteDescription() const {
    return impl_->factory->signaling->BlockingCall([this] { return toDescription(impl_->pc->remote_description()); });
}

std::optional<Fingerprint> PeerConnection::localFingerprint() const {
    return impl_->factory->signaling->BlockingCall([this] { return fingerprintOf(impl_->pc->local_description()); });
}

std::optional<Fingerprint> PeerConnection::remoteFingerprint() const {
    return impl_->factory->signaling->BlockingCall([this] { return fingerprintOf(impl_->pc->remote_description()); });
}

SignalingState PeerConnection::signalingState() const { return static_cast<SignalingState>(impl_->pc->signaling_state()); }
ConnectionState PeerConnection::connectionState() const { return static_cast<ConnectionState>(impl_->pc->peer_connection_state()); }
IceGatheringState PeerConnection::iceGatheringState() const {
    return static_cast<IceGatheringState>(impl_->pc->ice_gathering_state());
}

void PeerConnection::addIceCandidate(IceCandidate candidate, Done done) {
    ::webrtc::SdpParseError error;
    std::unique_ptr<::webrtc::IceCandidateInterface> native(
        ::webrtc::CreateIceCandidate(candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate, &error));
    if (!native) return finishOnMain(std::move(done), failure("unreadable candidate: " + error.description));
    // The library takes a copyable callback.
    auto shared = std::make_shared<Done>(std::move(done));
    impl_->pc->AddIceCandidate(std::move(native), [shared](::webrtc::RTCError result) {
        finishOnMain(std::move(*shared), result.ok() ? Result<void>{} : std::unexpected(errorFrom(result, "candidate refused")));
    });
}

Result<std::shared_ptr<DataChannel>> PeerConnection::createDataChannel(const std::string& label, DataChannelOptions options) {
    ::webrtc::DataChannelInit init;
    init.ordered = options.ordered;
    if (options.maxRetransmits) init.maxRetransmits = *options.maxRetransmits;
    if (options.negotiatedId) {
        init.negotiated = true;
        init.id = *options.negotiatedId;
    }
    // Made and wrapped in one step on the signalling thread, so that no state change slips in between.
    return impl_->factory->signaling->BlockingCall([&]() -> Result<std::shared_ptr<DataChannel>> {
        auto made = impl_->pc->CreateDataChannelOrError(label, &init);
        if (!made.ok()) return std::unexpected(errorFrom(made.error(), "no data channel"));
        return wrapDataChannel(made.MoveValue());
    });
}

void PeerConnection::getStats(std::move_only_function<void(StatsReport)> done) {
    impl_->pc->GetStats(rtc::make_ref_counted<StatsObserver>(std::move(done)).get());
}

Configuration PeerConnection::configuration() const { return fromNative(impl_->pc->GetConfiguration()); }

Result<void> PeerConnection::setConfiguration(const Configuration& configuration) {
    auto result = impl_->pc->SetConfiguration(toNative(configuration));
    if (!result.ok()) return std::unexpected(errorFrom(result, "configuration refused"));
    return {};
}

Result<void> PeerConnection::setBitrate(const BitrateSettings& settings) {
    ::webrtc::BitrateSettings native;
    if (settings.minBps) native.min_bitrate_bps = *settings.minBps;
    if (settings.startBps) native.start_bitrate_bps = *settings.startBps;
    if (settings.maxBps) native.max_bitrate_bps = *settings.maxBps;
    auto result = impl_->pc->SetBitrate(native);
    if (!result.ok()) return std::unexpected(errorFrom(result, "bitrate refused"));
    return {};
}

void PeerConnection::close() { impl_->pc->Close(); }

}  // namespace kn::webrtc
