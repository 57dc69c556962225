#pragma once
// What the own transport takes from a session's ICE server list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/signal_message.h"

namespace kn {

struct TurnCredential {
    std::string user;
    std::string pass;
    bool operator==(const TurnCredential&) const = default;
};

// The user name and credential of the first entry whose first "turn:" URL (any case) exists and that
// has both, neither empty. An entry with a "turn:" URL but without both is passed over.
std::optional<TurnCredential> turnCredentials(const std::vector<IceServerConfig>& servers);

// One STUN or TURN server as the own engine takes it.
struct OwnServer {
    std::string host;
    std::uint16_t port = 3478;
    std::optional<std::string> user;
    std::optional<std::string> pass;
    bool turn = false;
    bool operator==(const OwnServer&) const = default;
};

// The "stun:" and "turn:" URLs (any case) that the engine can use: UDP only, so a URL whose query names
// no "transport=udp" is left to the tunnel. A port that does not read as 0..65535 gives 3478. The
// entry's user name and credential go with every server, STUN included.
std::vector<OwnServer> ownServers(const std::vector<IceServerConfig>& servers);

// The relay tunnel's endpoints: "wss://host[:port]/tunnel" of an "https" server base first, then
// "ws://host:port/tunnel" for every "turn:" URL over TCP, without repeats, in the order found.
std::vector<std::string> tunnelEndpoints(const std::vector<IceServerConfig>& servers, std::string_view serverURL);

}  // namespace kn
