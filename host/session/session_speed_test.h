#pragma once
// The speed test's answering side on this computer, as a host session uses it: the session gives it
// its connection, servers and hooks, and hands it the technician's pings and probes.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "connect/signal_message.h"
#include "platform/base/json.h"
#include "platform/webrtc/data_channel.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

// Every connection of this computer's sessions (with their screen lanes) and the own links' byte counts
// (sent, received): the speed test reads the traffic beside its own.
struct SpeedWireSources {
    std::vector<std::shared_ptr<webrtc::PeerConnection>> connections;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> own;
};

class SpeedTestHost {
public:
    struct Hooks {
        std::weak_ptr<webrtc::PeerConnection> pc;
        std::vector<IceServerConfig> ice;
        std::function<void(const Json&)> signal;  // a speed-test message to the technician
        std::function<void(const Json&)> probe;   // a JSON object on "pointer"
        std::function<SpeedWireSources()> wireSources;
    };
    virtual ~SpeedTestHost() = default;
    virtual void install(Hooks hooks) = 0;
    // "speed-ping", "speed-probe" (answered on their channel) and "speed-probe-ack".
    virtual void answerPing(const Json& message, webrtc::DataChannel& channel) = 0;
    virtual void answerProbe(const Json& message, webrtc::DataChannel& channel) = 0;
    virtual void probeAcked(const Json& message) = 0;
    // The technician's "speedtest" messages.
    virtual void handle(const Json& message) = 0;
    virtual void stop() = 0;
};

}  // namespace kn
