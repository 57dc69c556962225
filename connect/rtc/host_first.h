#pragma once
// The host-first candidate order. On some networks the technician's connectivity checks take the host's
// mapped port, and the session then runs through a relay. Host-first keeps the viewer away from the
// host's server-reflexive candidates until the host's own checks have reached every public UDP address
// of the technician (the host's "go"), or for at most 5 s.
//
// HostFirstGate is the host's half (one per local ICE description), CandidateHold the viewer's (one per
// peer connection that follows a host). Both are shared objects: every delayed step holds them weakly, so
// an owner that drops one stops it. All timing goes through the dispatch clock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

class HostFirstGate : public std::enable_shared_from_this<HostFirstGate> {
public:
    // Asks for a statistics report; false when the connection no longer exists.
    using StatsSource = std::function<bool(std::move_only_function<void(webrtc::StatsReport)>)>;

    // Nothing when the description has no "a=ice-ufrag:" line. The gate reads the connection's
    // statistics without keeping it alive; `go` is called once, on the main queue, with the ufrag.
    static std::shared_ptr<HostFirstGate> create(std::weak_ptr<webrtc::PeerConnection> pc, std::string_view localDescription,
                                                 std::function<void(const std::string&)> go);
    static std::shared_ptr<HostFirstGate> create(StatsSource stats, std::string_view localDescription,
                                                 std::function<void(const std::string&)> go);

    const std::string& ufrag() const { return ufrag_; }

    // The owner's writes: the technician's answer arrived (its ufrag), or a newer description replaced
    // this gate (it never sends go then).
    void setViewerUfrag(std::string viewerUfrag);
    void close();
    bool isDone() const;

    // Any thread: a candidate the host gathered, and one of the technician's after the owner added it.
    void noteLocalCandidate(std::string_view line);
    void noteRemoteCandidate(std::string_view line);

    // True when every target has been checked from every mapped socket (under its mapped or its base
    // address), or, without mapped sockets, from any non-relay UDP candidate.
    static bool allChecked(const webrtc::StatsReport& report, const std::set<std::string>& targets,
                           const std::map<std::string, std::string>& bases);

    // How long the gate waits at most after the technician's first target, and how often it looks.
    static constexpr dispatch::Duration patience = std::chrono::milliseconds(2000);
    static constexpr dispatch::Duration pollInterval = std::chrono::milliseconds(50);

private:
    HostFirstGate(StatsSource stats, std::string ufrag, std::function<void(const std::string&)> go);
    void checkProgress();
    void decide(bool allChecked, dispatch::TimePoint since);
    void sendGo(bool allChecked, dispatch::Duration elapsed);

    const std::string ufrag_;
    const StatsSource stats_;
    const std::function<void(const std::string&)> go_;
    mutable std::mutex lock_;
    std::optional<std::string> viewerUfrag_;
    std::set<std::string> targets_;
    std::map<std::string, std::string> bases_;
    std::optional<dispatch::TimePoint> since_;
    bool done_ = false;
};

class CandidateHold : public std::enable_shared_from_this<CandidateHold> {
public:
    // `release` adds the candidates to the owner's connection in order; it always runs on the main queue.
    // `name` labels the connection in the log ("session", "lane 2", "file lane 1").
    static std::shared_ptr<CandidateHold> create(std::string name, std::function<void(std::vector<webrtc::IceCandidate>)> release);

    // Every description of the host, before it becomes the remote description.
    void begin(std::string_view description, bool hostFirst);
    // True when the candidate is kept back (the owner must not add it), false when it is to be added now.
    bool hold(const webrtc::IceCandidate& candidate);
    // The host's go for a description.
    void go(const std::string& ufrag);

    // Without a go the held candidates are added this long after begin.
    static constexpr dispatch::Duration patience = std::chrono::milliseconds(5000);
    // Candidates of a description not begun yet are kept up to this number, the oldest dropped first.
    static constexpr std::size_t aheadLimit = 64;

private:
    CandidateHold(std::string name, std::function<void(std::vector<webrtc::IceCandidate>)> release);
    void releaseHeld(int attempt, const std::string& reason);
    void deliver(std::vector<webrtc::IceCandidate> list);

    const std::string name_;
    const std::function<void(std::vector<webrtc::IceCandidate>)> release_;
    std::mutex lock_;
    std::optional<std::string> current_;
    bool holding_ = false;
    std::vector<webrtc::IceCandidate> held_;
    std::vector<webrtc::IceCandidate> ahead_;
    dispatch::TimePoint since_{};
    int attempt_ = 0;
};

// The address:port of a prflx local candidate on the public address of one of the host's mapped
// candidates but on another port: the sign that the technician's checks took the mapped port.
std::optional<std::string> takenMappedPort(const webrtc::StatsReport& report, const std::set<std::string>& mappedCandidates);

// Remembers that this network takes the mapped port: sessions check first from now on, and the address
// is kept under "hostFirstAddress".
void markHostFirstNetwork(const std::optional<std::string>& address);
// Whether sessions start host-first (true at start when an address is stored). Any thread.
bool checksFirstHere();
void setChecksFirstHere(bool value);
// The stored address of such a network, if any.
std::optional<std::string> hostFirstAddress();

}  // namespace kn
