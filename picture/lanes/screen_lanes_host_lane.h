#pragma once
// One lane of the host's set (private to ScreenLanesHost's files).

#include <memory>
#include <optional>
#include <vector>

#include "connect/rtc/host_first.h"
#include "picture/lanes/screen_lanes_host.h"

namespace kn {

struct ScreenLanesHost::Lane {
    int index = 0;
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::shared_ptr<webrtc::DataChannel> channel;
    std::shared_ptr<LaneOutlet> outlet;  // none without a channel
    bool open = false;
    double avoidUntil = 0;
    std::int64_t waiting = 0;
    // The viewer's candidates waiting for the answer (or a restart's); none: they go straight in.
    std::optional<std::vector<webrtc::IceCandidate>> early = std::vector<webrtc::IceCandidate>{};
    std::shared_ptr<LaneRestarter> restarter;
    // The host-first gate of the lane's last offer (main queue).
    std::shared_ptr<HostFirstGate> gate;
};

}  // namespace kn
