#pragma once
// The route a session's connection took and the look for a direct path while it is relayed. Pure
// readings and decisions on times of the media clock (seconds); the session does what they answer.

#include <optional>
#include <set>
#include <string>

#include "platform/webrtc/webrtc_types.h"

namespace kn {

struct RouteReading {
    std::optional<std::string> portTaken;  // the technician's checks took this computer's mapped port
    bool direct = false;
    bool isPrivate = false;  // direct between two local addresses
    std::string description;
    std::optional<double> rtt;  // seconds, of the selected pair
};

// The selected pair's route; nothing without a transport, a selected pair or both candidates. The
// round-trip time alone is answered through `rtt` when the candidates are missing.
std::optional<RouteReading> readRoute(const webrtc::StatsReport& report, const std::set<std::string>& mappedCandidates,
                                      std::optional<double>* rtt = nullptr);
// "<type> <protocol> <address> <port> ↔ <...>", and " via <relay host>" for a relayed local candidate.
std::string describeRoute(const webrtc::StatsReport& report);

class DirectLook {
public:
    // Seconds until the next look after the look with this index (looks made before it, capped at 4).
    static double waitAfter(int index);

    struct Step {
        bool directAgain = false;      // the "direct again" line
        bool hostFirstNow = false;     // switch to checking first
        std::optional<int> lookTry;    // a look is due: its number
        double relayedFor = 0;
        bool restartSession = false;   // restart ICE on the session's connection
        bool restartLanes = false;     // restart the relayed screen lanes
    };
    // One look after a route reading; `hostFirst` is the session's flag, set here when it switches.
    Step look(double now, std::optional<bool> routeRelayed, int relayedLanes, bool portTaken, bool& hostFirst,
              bool viewerRestartsLanes);
    // True when a look's offer has waited more than 15 s; the wait is over either way.
    bool answerOverdue(double now);

    std::optional<double> relayedSince;
    double nextDirectTry = 0;
    int directTries = 0;
    std::optional<double> directTriedAt;
};

// ICE restarts at most one per 4 s; requests within the 4 s collapse into one deferred restart.
class RestartSpacing {
public:
    enum class Decision { now, deferred, dropped };
    Decision request(double now);
    // When the deferred restart is due.
    double dueAt() const { return restartedAt.value_or(0) + 4; }
    void deferredRuns() { restartDue = false; }

    std::optional<double> restartedAt;
    bool restartDue = false;
};

}  // namespace kn
