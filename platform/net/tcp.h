#pragma once
// A TCP listener on 127.0.0.1 and the connections it accepts, for services this program offers to
// other parts of itself (a local TURN server for the WebRTC library, for instance).
//
// The sockets live on the main thread (the real main loop must run); every handler and completion is
// posted to the queue the caller named, in the order the events happened. Methods are safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/dispatch/dispatch.h"

namespace kn::net {

enum class TcpState { setup, ready, failed, cancelled };

// One accepted connection. Abstract so that code built on it can be tested with a stand-in.
class TcpConnection {
public:
    // bytes (may be empty), whether the peer ended its side, and an error when the connection failed.
    using ReceiveDone = std::move_only_function<void(std::string bytes, bool endOfStream, std::optional<Error> error)>;
    using SendDone = std::move_only_function<void(std::optional<Error> error)>;

    virtual ~TcpConnection() = default;

    // Starts the connection; onState learns ready, then failed or cancelled (once), on the queue.
    virtual void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState)> onState) = 0;
    // One read of at least minimum and at most maximum bytes (fewer when the stream ends). One read at
    // a time; a second call while one is outstanding replaces nothing and is answered with an error.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveDone done) = 0;
    // Queues the bytes; done (when given) runs once they have left for the peer, or with an error.
    virtual void send(std::string bytes, SendDone done = nullptr) = 0;
    // Bytes handed to send() that have not left yet.
    virtual std::size_t unsentBytes() const = 0;
    // Ends the connection at once; onState learns cancelled unless it had failed before.
    virtual void cancel() = 0;
    // Whether the connecting socket belongs to this very process (found when it was accepted).
    virtual bool fromThisProcess() const = 0;
};

// A listener bound to 127.0.0.1 on a port the system chooses.
class TcpListener {
public:
    struct Impl;
    TcpListener();
    ~TcpListener();  // stops listening
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Starts listening; onState learns ready (port() is then known) or failed with an error; each
    // accepted connection goes to onConnection, unstarted. Handlers run on the queue.
    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState, std::optional<Error>)> onState,
               std::function<void(std::shared_ptr<TcpConnection>)> onConnection);
    // The port, or 0 while it does not listen.
    std::uint16_t port() const;
    void cancel();

private:
    std::shared_ptr<Impl> impl_;
};

// Whether the TCP socket with this local and remote endpoint (both on 127.0.0.1, host byte order ports)
// is open in this process: its inode in the kernel's table of TCP sockets, found among this process's
// descriptors.
bool loopbackSocketInThisProcess(std::uint16_t localPort, std::uint16_t remotePort);

}  // namespace kn::net
