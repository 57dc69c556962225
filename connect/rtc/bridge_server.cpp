#include "connect/rtc/bridge_server.h"

#include <mutex>

namespace kn {
namespace {

std::mutex sourceLock;

BridgeServerSource& currentSource() {
    static BridgeServerSource source;
    return source;
}

}  // namespace

void setBridgeServerSource(BridgeServerSource source) {
    std::lock_guard lock(sourceLock);
    currentSource() = std::move(source);
}

std::optional<BridgeServer> bridgeServerFor(const std::vector<IceServerConfig>& servers) {
    BridgeServerSource source;
    {
        // A copy, so the bridge may start (and take its own locks) without this one held.
        std::lock_guard lock(sourceLock);
        source = currentSource();
    }
    if (!source) return std::nullopt;
    return source(servers);
}

}  // namespace kn
