#pragma once
// Outgoing UDP and TCP connections made only to learn whether a server can be reached: a UDP socket
// that sends a datagram and takes one answer, a TCP socket that only connects. No proxy is ever used.
//
// Each connection resolves and connects on a thread of its own; every state and answer is posted to
// the queue given to start(), in the order it happened. Destroying or cancelling a connection never
// waits for a name lookup: the thread finishes it alone and posts nothing more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn::net {

enum class ProbeState { ready, failed, cancelled };
enum class ProbeKind { udp, tcp };

class ProbeConnection {
public:
    virtual ~ProbeConnection() = default;
    // onState learns ready once connected (UDP: once the socket has a peer), then failed or cancelled
    // at most once. A second start does nothing.
    virtual void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(ProbeState)> onState) = 0;
    // One datagram (UDP) or the bytes (TCP); dropped before ready and after the end.
    virtual void send(std::string bytes) = 0;
    // The next message that arrives (UDP: one datagram of at most 2,048 bytes), once.
    virtual void receiveOne(std::function<void(std::string)> done) = 0;
    // Ends the connection; onState learns cancelled unless it had failed. Handlers are not called
    // after the cancelled state.
    virtual void cancel() = 0;
};

// A connection to host (a name or an address) and port; nothing happens before start().
std::shared_ptr<ProbeConnection> makeProbeConnection(ProbeKind kind, std::string host, std::uint16_t port);

}  // namespace kn::net
