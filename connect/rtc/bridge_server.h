#pragma once
// The one door through which peer-connection configurations learn about the local TURN bridge.
//
// The bridge carries the relay traffic of WebRTC over the service's WebSocket when plain TURN cannot get
// out. Configurations only need its server entry; the bridge itself fills this slot when it starts up,
// and until then no configuration carries a bridge server.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"

namespace kn {

// The bridge's local TURN server: one URL with the user name and credential it accepts.
struct BridgeServer {
    std::string url;
    std::string username;
    std::string credential;
    bool operator==(const BridgeServer&) const = default;
};

// Answers the bridge server for a server list (starting the bridge when it is needed and the list
// carries TURN credentials), or nothing. Called from any thread.
using BridgeServerSource = std::function<std::optional<BridgeServer>(const std::vector<IceServerConfig>&)>;

// Sets (or, with an empty function, clears) the source. Any thread.
void setBridgeServerSource(BridgeServerSource source);

// What the source answers for the list; nothing while no source is set.
std::optional<BridgeServer> bridgeServerFor(const std::vector<IceServerConfig>& servers);

}  // namespace kn
