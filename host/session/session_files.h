#pragma once
// The session's file transfer as the host session sees it: the "files" channel it is given, the hooks
// the session lends it (which incoming items it may take, the channel for its probes, the tags of
// transfers), and what the session passes on (the connection's path, host-first, network changes).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connect/signal_message.h"
#include "platform/webrtc/data_channel.h"

namespace kn {

struct RTCPath;

class SessionFileTransfer {
public:
    struct Hooks {
        // Whether an incoming item may come in (any queue).
        std::function<bool(std::string_view name, std::int64_t size)> acceptsItem;
        // The channel the transfer's probes go on (none once the session is gone).
        std::function<std::shared_ptr<webrtc::DataChannel>()> probeChannel;
        // A transfer's tag ("up:<upload id>" ties a terminal's upload to it) and the transfer's id.
        std::function<void(const std::string& tag, const std::string& transferID)> tag;
    };
    virtual ~SessionFileTransfer() = default;
    virtual void attach(std::shared_ptr<webrtc::DataChannel> files, Hooks hooks, std::vector<IceServerConfig> laneServers,
                        bool hostFirst) = 0;
    virtual void passPath(const RTCPath& path) = 0;
    virtual void passHostFirst(bool on) = 0;
    // The file lanes restart after a network change (when it has lanes).
    virtual void networkChanged() = 0;
    virtual void close() = 0;
};

}  // namespace kn
