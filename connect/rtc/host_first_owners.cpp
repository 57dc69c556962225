#include "connect/rtc/host_first_owners.h"

#include "connect/ice_candidate_lines.h"

namespace kn {

void HostFirstHost::prepare() {
    if (checksFirstHere()) hostFirst = true;
}

void HostFirstHost::candidateGathered(const std::string& line) {
    if (auto candidate = connect::parseCandidate(line);
        candidate && candidate->type == "srflx" && connect::isRoutableIPv4(candidate->address)) {
        mappedCandidates.insert(candidate->address + ":" + std::to_string(candidate->port));
        if (auto stored = hostFirstAddress()) setChecksFirstHere(candidate->address == *stored);
    }
    if (gate) gate->noteLocalCandidate(line);
    if (sendCandidate) sendCandidate(line);
}

void HostFirstHost::localDescriptionSet(const std::string& sdp) {
    auto ufrag = connect::iceUfrag(sdp);
    if (ufrag == lastOfferedUfrag) {
        if (sendDescription) sendDescription(sdp, false);
        return;
    }
    lastOfferedUfrag = ufrag;
    if (gate) gate->close();
    gate = nullptr;
    if (hostFirst) {
        std::weak_ptr<HostFirstHost> weak = weak_from_this();
        gate = HostFirstGate::create(pc, sdp, [weak](const std::string& u) {
            if (auto self = weak.lock()) self->goForUfrag(u);
        });
    }
    if (sendDescription) sendDescription(sdp, gate != nullptr);
}

void HostFirstHost::answerArrived(const std::string& sdp) {
    if (!gate) return;
    if (auto ufrag = connect::iceUfrag(sdp)) gate->setViewerUfrag(*ufrag);
}

void HostFirstHost::remoteCandidateAdded(const std::string& line) {
    if (gate) gate->noteRemoteCandidate(line);
}

void HostFirstHost::statisticsRead(const webrtc::StatsReport& report) {
    if (auto taken = takenMappedPort(report, mappedCandidates)) takenPort = taken;
}

void HostFirstHost::goForUfrag(const std::string& ufrag) {
    if (!gate || gate->ufrag() != ufrag) return;
    gate = nullptr;
    if (sendGo) sendGo(ufrag);
}

HostFirstViewer HostFirstViewer::make(std::string name, std::weak_ptr<webrtc::PeerConnection> pc) {
    return HostFirstViewer{CandidateHold::create(std::move(name), [pc](std::vector<webrtc::IceCandidate> candidates) {
        auto connection = pc.lock();
        if (!connection) return;
        for (auto& candidate : candidates) connection->addIceCandidate(std::move(candidate), [](Result<void>) {});
    })};
}

void HostFirstViewer::offerArrived(const std::string& sdp, bool hostFirst) { hold->begin(sdp, hostFirst); }

void HostFirstViewer::candidateArrived(webrtc::PeerConnection& pc, const webrtc::IceCandidate& candidate) {
    if (!hold->hold(candidate)) pc.addIceCandidate(candidate, [](Result<void>) {});
}

void HostFirstViewer::goArrived(const std::string& ufrag) { hold->go(ufrag); }

}  // namespace kn
