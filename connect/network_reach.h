#pragma once
// The process-wide network reach flags and the watch that sets them. The watch learns from each
// network path report whether the service's relay servers answer over UDP (a STUN binding request to
// the TURN and STUN targets) and over TCP (a connection to the TURN target); the TURN bridge, the lanes,
// the own link and the controllers read the flags. Every read and write of the flags takes reachLock,
// and the lock is never held across a call.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/signal_message.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/probe_connection.h"
#include "platform/netwatch/network_path.h"

namespace kn {

class UserDefaults;

struct ReachFlags {
    bool bridgeNeeded = false;   // neither UDP nor TCP reached the service's TURN target
    bool online = false;         // the last path report was usable
    bool udpRestricted = false;  // UDP was found blocked twice in a row on this network
};

std::mutex& reachLock();
// The flags; touch them only while holding reachLock().
ReachFlags& reachFlags();

// Reads bridgeNeeded under the lock.
bool bridgeNeeded();

using StunTransactionID = std::array<std::uint8_t, 12>;

// The 20-byte STUN Binding Request without attributes.
std::string stunBindingRequest(const StunTransactionID& id);
// A Binding Success Response to the request with this id: at least 20 bytes, type 0x0101 and the same
// transaction id. Nothing else of the answer is read.
bool isStunBindingAnswer(std::string_view answer, const StunTransactionID& id);

// The key of a network: its interfaces' names joined by ",", "+" or "-" for its status, its gateways
// joined by ",".
std::string reachPathKey(const netwatch::Path& path);

struct ReachTarget {
    std::string host;
    int port = 3478;  // as read: 0 to 65535
    bool operator==(const ReachTarget&) const = default;
};

// "host", "host:port" or "[v6]:port" after the scheme; a port that does not read as 0 to 65535 is
// 3478. An empty host gives none.
std::optional<ReachTarget> readReachTarget(std::string_view rest);

// The watch. One runs in the program (startReachWatch); tests make their own.
class ReachWatch : public std::enable_shared_from_this<ReachWatch> {
public:
    struct Environment {
        // Opens a probe socket; default: the platform's.
        std::function<std::shared_ptr<net::ProbeConnection>(net::ProbeKind, const std::string& host, std::uint16_t port)> connect;
        // Starts the path monitor with the handler (called on the reach queue); default: the platform's.
        std::function<void(std::function<void(const netwatch::Path&)>)> watchPaths;
        // The TURN bridge; defaults: TurnBridge::shared().
        std::function<void()> startBridge;
        std::function<void(std::function<void()>)> whenBridgeListening;
        // Posts a notification on the main thread; default: the shared notification centre.
        std::function<void(const std::string&)> post;
        std::function<StunTransactionID()> transactionID;  // default: the system's random source
        std::shared_ptr<dispatch::Queue> reachQueue;       // default: "kestrelon.networkReach"
        ReachTarget turnTarget;                            // the service's TURN host until a list names one
    };

    static std::shared_ptr<ReachWatch> make(Environment environment);

    // Starts the path monitor; later calls do nothing.
    void start();
    // Learns the probe targets from an ICE server list (only the URLs are read). Main thread.
    void noteServers(const std::vector<IceServerConfig>& servers);

    // A path report, as the monitor hands it over on the reach queue.
    void pathReport(const netwatch::Path& path);

    // For tests, on the main thread.
    std::uint64_t probeGeneration() const { return generation_; }
    const ReachTarget& turnTarget() const { return turn_; }
    const std::optional<ReachTarget>& stunTarget() const { return stun_; }

private:
    enum Cell : std::uint8_t { failure = 0, success = 1, pending = 2 };
    struct Run {
        std::array<std::uint8_t, 3> cells{pending, pending, pending};  // TURN over UDP, STUN over UDP, TCP
    };

    explicit ReachWatch(Environment environment);
    void pathChanged(const std::string& key, bool usable);
    void probe();
    void probeLater(dispatch::Duration delay);
    void udpProbe(const ReachTarget& target, std::function<void(bool)> done);
    void tcpProbe(const ReachTarget& target, std::function<void(bool)> done);
    void conclude(std::uint64_t generation);

    Environment env_;
    bool started_ = false;
    ReachTarget turn_;
    std::optional<ReachTarget> stun_;
    std::uint64_t generation_ = 0;
    bool udpFailedOnce_ = false;
    std::string pathKey_;
    std::shared_ptr<Run> run_;
};

// The program's watch: started once at launch with the TURN host from the settings ("reachTurnHost",
// else the configured server's host); noteReachServers hands it each ICE server list that arrives.
void startReachWatch(const UserDefaults& defaults);
void noteReachServers(const std::vector<IceServerConfig>& servers);

}  // namespace kn
