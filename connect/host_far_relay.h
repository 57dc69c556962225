#pragma once
// The host session's part in the far relay: answering a technician's far-relay check, moving the
// session's connection to the far-relay servers when the technician starts there, watching that it
// comes up, and going every way again. The host session embeds it and fills in what it owns.
//
// Main queue only; timers hold it weakly, so a session that is gone ends them quietly.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/far_relay_probe.h"

namespace kn {

struct HostFarRelay : std::enable_shared_from_this<HostFarRelay> {
    static constexpr auto watchDelay = std::chrono::seconds(10);
    static constexpr auto retryInterval = std::chrono::seconds(1);
    static constexpr int lastRetry = 14;  // tries at n = 0 ... 15: 16 in all

    // What the host session owns.
    std::string id;
    std::string mode = "screen";  // screen, files, terminal, call
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::vector<IceServerConfig> iceServers;
    std::optional<std::string> route;
    bool viewerRestartsLanes = false;
    std::shared_ptr<webrtc::Factory> factory;  // makes the probe answerers
    std::function<void(const Json&)> sendControl;
    // The screen lanes, when there are any: their servers, and fresh statistics.
    std::function<void(const std::vector<IceServerConfig>&, bool relayOnly)> setLaneServers;
    std::function<void()> laneStatistics;
    std::function<void(const std::string&)> addConnectionEvent;
    // Restarts ICE on pc (the default); the next offer goes out through the session's negotiation.
    std::function<void()> restartIce;
    // Called after the session moved to the far relay or left it (farRelaySince changed).
    std::function<void()> changed;
    // The file lanes' servers.
    std::vector<IceServerConfig> laneICE;
    bool laneFarRelay = false;

    // The far-relay state.
    std::optional<double> farRelaySince;
    bool farRelayRefused = false;
    std::optional<std::string> farRelayStaleUfrag;
    bool farRelayAwaitsAnswer = false;
    std::map<std::string, std::shared_ptr<FarRelayAnswerer>> farProbes;

    // "far-probe", "far-probe-ice" and "far-probe-end".
    void handleFarProbe(const Json& message);
    void closeFarProbes();
    // The signal handler's hooks: a "signal" whose data has farRelay above 0, and an applied answer.
    void startAtFarRelay();
    void answerApplied(const std::string& sdp);
    void leaveFarRelay(std::optional<std::string> why);
    bool isStaleAtFarRelay(const std::string& candidateLine) const;
    // Each time the "input" channel opens.
    void reportFarRelayRefusal();

    void checkFarRelayConnection(double since);
    void retryIceRestart(int n);
    void nudgeLanes();

private:
    void restart();
    bool connectionUsable() const;
};

}  // namespace kn
