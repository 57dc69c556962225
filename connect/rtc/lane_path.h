#pragma once
// Lanes (the extra peer connections of screen and file transfer) follow the path of the session's main
// connection instead of searching for their own: they gather only the kind of candidate that path uses
// here, signal only candidates on it, and add only the peer's candidates on its far end.
// Pure functions: any thread.

#include <string_view>
#include <vector>

#include "connect/rtc/connection_stats.h"
#include "connect/signal_message.h"

namespace kn {

// The servers a lane's connection gets: none on a host path, only the STUN URLs on a server-reflexive
// path (the whole list when no server has one), the whole list otherwise.
std::vector<IceServerConfig> iceServersFor(const std::vector<IceServerConfig>& servers, const RTCPath& path);

// Whether a candidate the lane gathered is signalled to the peer. Unreadable lines pass.
bool pathAllowsLocalCandidate(std::string_view line, const RTCPath& path);

// Whether a candidate the peer signalled for the lane is added. Unreadable lines pass.
bool pathAllowsRemoteCandidate(std::string_view line, const RTCPath& path);

}  // namespace kn
