#pragma once
// The local-network and relay settings' rules without widgets: the relay's status line and its colour,
// and the range of the relayed-session count. The relay node and the network gateway are reached through
// the interfaces below; their owners are not part of this program yet.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kn {

// What the relay node publishes.
struct RelayState {
    enum class Phase { off, preparing, running, failed };
    enum class Scope { off, me, team };
    struct ServerView {
        bool reachable = false;
        bool checked = false;  // the server checked at least once
        int sessions = 0;
    };
    Phase phase = Phase::off;
    std::string failure;                 // with failed
    std::optional<ServerView> server;
    std::optional<std::string> mode;     // the relay program's mode ("mapped", ...); none without a status
    bool mapError = false;               // the relay program could not map its ports
};

class RelayNodeControl {
public:
    virtual ~RelayNodeControl() = default;
    virtual RelayState state() = 0;
    virtual RelayState::Scope currentScope() = 0;
    virtual void setScope(RelayState::Scope scope) = 0;  // writes "relayScope"
    virtual void apply() = 0;
    virtual void recheck() = 0;
    // This computer's IPv4 address on its local network, none without one.
    virtual std::optional<std::string> lanAddress() = 0;
};

class LANGatewayControl {
public:
    virtual ~LANGatewayControl() = default;
    virtual void apply() = 0;
    virtual std::string statusText() = 0;
};

namespace NetworkSettings {
std::string scopeTitle(RelayState::Scope scope);
std::string relayStatusText(const RelayState& state, const std::optional<std::string>& lanAddress);
bool relayStatusIsWarning(const RelayState& state);
// The count the stepper starts at (below 1: 3, above 20: 20) and the count stored (held to 1 ... 20).
int relayMostStart(long long stored);
int relayMostStored(long long value);
}  // namespace NetworkSettings

}  // namespace kn
