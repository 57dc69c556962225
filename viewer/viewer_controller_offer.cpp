// The technician's side of the WebRTC negotiation. The host always offers: on "accepted" the viewer makes
// a fresh peer connection with the acceptance's ICE servers, answers the host's offer and takes the
// host's candidates, holding its mapped ones back while the host checks first. A timer or completion of
// an older connection finds another `rtc.pc` and does nothing.

#include "connect/ice_candidate_lines.h"
#include "connect/far_relay_check.h"
#include "connect/rtc/host_first.h"
#include "connect/rtc/peer_connection_factory.h"
#include "connect/rtc/sdp_rewrite.h"
#include "app/foundation/reason_message.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

std::string errorText(const Error& error) { return error.message.empty() ? "-" : error.message; }

}  // namespace

void ViewerController::startConnection(const std::vector<IceServerConfig>& ice) {
    auto& r = rtc;
    // The connection number was counted by the acceptance (it ties the 40-s check to this attempt).
    r.sessionICE = ice;
    chooseFarRelay();
    r.candidateHold.reset();
    r.offerCameOn.reset();
    r.routeDescription.reset();
    r.path.reset();
    auto pc = makePeerConnection(r.sessionICE, false, 0, true, false, false);
    if (!pc) {
        log::write("viewer", "no peer connection could be made for connection " + std::to_string(connect.connectionNumber));
        return;
    }
    r.pc = pc;
    setPeerConnection(std::make_shared<WebRtcSessionPeer>(pc));
    std::weak_ptr<ViewerController> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
    // Every slot is set before the main queue runs again, so no event of the new connection is missed.
    pc->onIceCandidate = [weak, weakPC](const webrtc::IceCandidate& candidate) {
        auto v = weak.lock();
        if (v && v->rtc.pc && v->rtc.pc == weakPC.lock()) v->sendCandidate(candidate);
    };
    pc->onDataChannel = [weak, weakPC](std::shared_ptr<webrtc::DataChannel> channel) {
        auto v = weak.lock();
        if (v && v->rtc.pc && v->rtc.pc == weakPC.lock()) v->adoptDataChannel(channel);
        else if (channel) channel->close();
    };
    pc->onVideoTransceiver = [weak, weakPC](std::shared_ptr<webrtc::VideoTransceiver> transceiver) {
        auto v = weak.lock();
        if (v && v->rtc.pc && v->rtc.pc == weakPC.lock()) v->takeVideo(transceiver);
    };
    pc->onConnectionState = [weak, weakPC](webrtc::ConnectionState state) {
        auto v = weak.lock();
        auto p = weakPC.lock();
        if (v && p) v->connectionStateChanged(p, state);
    };
    r.candidateHold = CandidateHold::create("session", [weakPC](std::vector<webrtc::IceCandidate> released) {
        auto p = weakPC.lock();
        if (!p) return;
        for (auto& candidate : released) p->addIceCandidate(std::move(candidate), [](Result<void>) {});
    });
    startAtFarRelay();
}

std::optional<webrtc::IceCandidate> ViewerController::hostCandidate(const SignalData::Candidate& candidate) const {
    if (candidate.candidate.empty() || connect::isPrivateNetworkCandidate(candidate.candidate)) return std::nullopt;
    if (rtc.farRelayOn) {
        auto parsed = connect::parseCandidate(candidate.candidate);
        if (!parsed || parsed->type != "relay") return std::nullopt;
    }
    return webrtc::IceCandidate{candidate.candidate, candidate.sdpMid.value_or(""), candidate.sdpMLineIndex.value_or(0)};
}

void ViewerController::takeSignal(const SignalData& data) {
    auto pc = rtc.pc;
    if (!pc) return;
    if (data.description) {
        const auto& description = *data.description;
        auto type = webrtc::sdpTypeFromText(description.type);
        if (!type) {
            log::write("viewer", "the remote Mac's description of an unknown kind is not taken");
            return;
        }
        std::string sdp = description.sdp;
        if (*type == webrtc::SdpType::offer) {
            if (rtc.candidateHold) rtc.candidateHold->begin(sdp, data.hostFirst.value_or(false));
            rtc.offerCameOn = pc;
            sdp = stripEncryptedExtmap(sdp);
        }
        std::weak_ptr<ViewerController> weak = weak_from_this();
        std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
        const std::string typeText = description.type;
        const bool offer = *type == webrtc::SdpType::offer;
        const std::string offerText = offer ? sdp : std::string();
        pc->setRemoteDescription({*type, std::move(sdp)}, [weak, weakPC, typeText, offer, offerText](Result<void> set) {
            if (!set) {
                log::write("viewer", "the remote Mac's " + typeText + " not taken: " + errorText(set.error()));
                return;
            }
            auto p = weakPC.lock();
            if (!offer || !p) return;
            // The camera's, the share's and the slots' senders are set before the answer is made.
            if (auto v = weak.lock()) v->attachCallSenders(offerText);
            p->createAnswer([weak, weakPC](Result<webrtc::SessionDescription> answer) {
                auto p = weakPC.lock();
                if (!answer) {
                    log::write("viewer", "no answer to the remote Mac's offer: " + errorText(answer.error()));
                    return;
                }
                if (!p) return;
                auto description = *answer;
                p->setLocalDescription(description, [weak, weakPC, description](Result<void> set) {
                    if (!set) {
                        log::write("viewer", "own answer not taken: " + errorText(set.error()));
                        return;
                    }
                    auto v = weak.lock();
                    if (!v || v->rtc.pc != weakPC.lock()) return;
                    // A sender takes encoding limits only once the answer gave it its encodings.
                    v->callSendersNegotiated();
                    SignalData answerData;
                    answerData.description = SignalData::Description{webrtc::sdpTypeText(description.type), description.sdp};
                    v->sendSignal(std::move(answerData));
                });
            });
        });
        return;
    }
    if (data.candidate) {
        auto candidate = hostCandidate(*data.candidate);
        if (!candidate) return;
        if (rtc.candidateHold && rtc.candidateHold->hold(*candidate)) return;
        pc->addIceCandidate(std::move(*candidate), [](Result<void>) {});
        return;
    }
    if (data.go && rtc.candidateHold) rtc.candidateHold->go(*data.go);
}

void ViewerController::checkOfferArrived(std::uint64_t connectionNumber) {
    if (connectionNumber != connect.connectionNumber || !rtc.pc) return;
    if (rtc.offerCameOn.lock() == rtc.pc || session.phase.kind != Phase::Kind::connecting) return;
    log::write("viewer", "accepted 40 s ago, no offer from there");
    endSession(reasonMessage("no-offer", std::nullopt, true).value_or("Connection refused."), "no-offer");
}

void ViewerController::resetConnection() {
    auto& r = rtc;
    // The own link belongs to this connection, and so do the host's words on it.
    stopOwnLink();
    own.remoteOwnTransport = false;
    hostFacts.ownTunnel = hostFacts.ownMove = hostFacts.ownHold = hostFacts.ownRestricted = hostFacts.ownRollout = false;
    // The voice rates start afresh with each connection, and the first pass asks the host again.
    hostFacts.voiceAdapts = false;
    limits.voiceOut = {};
    limits.voiceIn = {};
    limits.voiceKbpsAsked.reset();
    talk.voiceReport.reset();
    r.webrtcRelayedSince.reset();
    r.statsTimer.cancel();
    r.statsAskedAt.reset();
    r.failTimer.cancel();
    r.stallTimer.cancel();
    r.webrtcDownSince.reset();
    r.candidateHold.reset();
    r.farRelayTimer.cancel();
    if (r.farCheck) r.farCheck->stop();
    r.farCheck.reset();
    r.screenVideo.reset();
    r.screenTrackID.reset();
    r.pairRTT.reset();
    r.cameraVideo.reset();
    r.shareVideo.reset();
    r.greetedInput.reset();
    for (auto& c : adopted_) {
        c->channel().setMessageHandlerOnNetworkThread(nullptr);
        c->channel().onMessage = nullptr;
    }
    // The router may still hold a channel on the network thread; each lets go of it on the main queue.
    adopted_.clear();
    setAudioChannel(nullptr);
    for (auto& [label, channel] : r.channels) channel->onStateChange = nullptr;
    r.channels.clear();
    channels.input.reset();
    channels.pointer.reset();
    if (auto pc = std::exchange(r.pc, nullptr)) {
        pc->onIceCandidate = nullptr;
        pc->onDataChannel = nullptr;
        pc->onVideoTransceiver = nullptr;
        pc->onConnectionState = nullptr;
        pc->close();
    }
}

}  // namespace kn
