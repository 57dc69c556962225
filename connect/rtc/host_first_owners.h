#pragma once
// The two owners' halves of the host-first order, as the host session and the viewer controller run
// them: which gate is current, when a description says hostFirst, which candidates are the host's
// mapped ones, and how the viewer adds or holds the host's candidates. The sessions embed these.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "connect/rtc/host_first.h"

namespace kn {

// The host's half. Main queue, except candidateGathered and remoteCandidateAdded (any thread that
// delivers candidates, as the gate allows); the session serialises those with its own calls.
struct HostFirstHost : std::enable_shared_from_this<HostFirstHost> {
    std::weak_ptr<webrtc::PeerConnection> pc;
    bool hostFirst = false;                   // the session runs host-first
    std::set<std::string> mappedCandidates;   // address:port of the host's public srflx candidates
    std::shared_ptr<HostFirstGate> gate;      // of the current local description
    std::optional<std::string> lastOfferedUfrag;
    std::optional<std::string> takenPort;     // from the last statistics report

    // The session's senders: a signal whose data carries only `go`, a gathered candidate, a local
    // description (hostFirst true when a gate serves it).
    std::function<void(const std::string& ufrag)> sendGo;
    std::function<void(const std::string& line)> sendCandidate;
    std::function<void(const std::string& sdp, bool hostFirst)> sendDescription;

    // At set-up: host-first from the start on a network that took the mapped port before.
    void prepare();
    void candidateGathered(const std::string& line);
    void localDescriptionSet(const std::string& sdp);
    void answerArrived(const std::string& sdp);
    void remoteCandidateAdded(const std::string& line);
    void statisticsRead(const webrtc::StatsReport& report);
    // The gate's go closure: only the current gate's go is sent, and that gate is then forgotten.
    void goForUfrag(const std::string& ufrag);
};

// The viewer's half: one hold per connection that follows a host.
struct HostFirstViewer {
    std::shared_ptr<CandidateHold> hold;

    // The hold's release adds each candidate to the connection in order, holding it weakly.
    static HostFirstViewer make(std::string name, std::weak_ptr<webrtc::PeerConnection> pc);
    // Before the host's offer becomes the remote description.
    void offerArrived(const std::string& sdp, bool hostFirst);
    // Adds the candidate now unless the hold keeps it back.
    void candidateArrived(webrtc::PeerConnection& pc, const webrtc::IceCandidate& candidate);
    void goArrived(const std::string& ufrag);
};

}  // namespace kn
