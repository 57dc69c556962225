#pragma once
// What tunnels through a host session need from the tunnel side: this computer's tunnel setting, the
// target checks, and the endpoint that joins a data channel to the real TCP connection. The session
// decides whether a tunnel is opened, names its channel and tells the technician the outcome.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"
#include "platform/webrtc/data_channel.h"

namespace kn {

// How far tunnels may reach from this computer: only itself, its network (the default), or anywhere.
enum class TunnelScope { mac, network, any };
std::string_view tunnelScopeText(TunnelScope scope);  // "mac", "network", "any"

// True when the text holds a character other than a letter, a digit or "-" (in the Unicode sense).
bool hasBadLabelCharacter(std::string_view text);

class TunnelEndpoint {
public:
    struct Hooks {
        std::function<void(const std::string& c, double ts)> probe;  // the endpoint's timing probe
        std::function<void()> closed;
        std::function<void()> refused;                           // its TCP connection was refused
        std::function<void(const std::string& address)> connected;  // telnet only
    };
    virtual ~TunnelEndpoint() = default;
    virtual void close() = 0;
};

class TunnelSide {
public:
    // The address a target check allows, or why it refuses (none: no reason given).
    struct Checked {
        std::optional<std::string> address;
        std::optional<std::string> reason;
    };
    using CheckDone = std::function<void(Checked)>;

    virtual ~TunnelSide() = default;
    virtual TunnelScope scope() = 0;
    // Both checks answer on the main queue, possibly later.
    virtual void checkWebOrTelnet(const std::string& host, std::uint16_t port, bool tunnelPermission, bool telnet,
                                  CheckDone done) = 0;
    virtual void checkScope(const std::string& host, std::uint16_t port, TunnelScope scope, CheckDone done) = 0;
    // None when no endpoint could be made for the channel.
    virtual std::shared_ptr<TunnelEndpoint> makeEndpoint(std::shared_ptr<webrtc::DataChannel> channel,
                                                         TunnelEndpoint::Hooks hooks, bool slow,
                                                         std::optional<crypto::Bytes> early) = 0;
};

}  // namespace kn
