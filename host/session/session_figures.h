#pragma once
// What a host session books for its end-of-session statistics: the bytes it moved (a traffic account
// kept by the session statistics, given to the session by its owner) and why it ran through a relay
// (the direct-connection diagnosis, one per session).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

namespace webrtc {
class PeerConnection;
}

// The session's traffic: byte totals by kind from statistics reports and the own link's counters.
class SessionTrafficAccount {
public:
    virtual ~SessionTrafficAccount() = default;
    // A report of the session's connection (once a second) or of a screen lane (every ten seconds).
    virtual void addStatistics(const webrtc::StatsReport& report, const webrtc::PeerConnection& from, bool lane) = 0;
    // The own link's byte counters (totals as its transport reports them; the growth since the last call
    // counts); `relayed` when the link runs through a relay or the tunnel.
    virtual void count(double received, double sent, bool relayed, bool picture) = 0;
    // A new own link is followed: its counters count from zero.
    virtual void resetOwnCounters() = 0;
    // The summary of "data" in the statistics; none when nothing was counted.
    virtual std::optional<Json> summary() const = 0;
};

// Why the session did not run directly: the ICE facts of relayed readings, the relay chosen, and the
// network probes (run once, in the background, by whoever gives `probes`).
class DirectDiagnosis : public std::enable_shared_from_this<DirectDiagnosis> {
public:
    using Probes = std::function<void(std::vector<IceServerConfig> servers, std::string side,
                                      std::function<void(ByeDiag)> done)>;

    DirectDiagnosis() { diag.v = 1; }
    // Under `lock`: the report's ICE facts, and the relay chosen ("far-relay").
    void noteICE(const webrtc::StatsReport& report);
    void noteChosen(const std::string& kind);
    // Starts the probes once; what they find is merged into the record, keeping the ICE facts and the
    // relay chosen.
    void start(const std::vector<IceServerConfig>& servers, const std::string& side);
    // The record, when the diagnosis was started.
    std::optional<ByeDiag> record() const;
    bool isStarted() const;

    Probes probes;
    mutable std::mutex lock;
    ByeDiag diag;  // under lock
    bool started = false;
};

}  // namespace kn
