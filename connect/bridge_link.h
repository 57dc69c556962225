#pragma once
// One WebSocket of the TURN bridge and the local TCP connections it carries, each under its own id.
//
// Everything runs on the bridge's serial queue: attach, the local connections' completions, and every
// event of the WebSocket, which the bridge posts there first. A local connection is read again only
// after its previous chunk has left through the WebSocket, so a slow server slows the WebRTC library's
// TURN client down instead of filling memory; in the other direction the bytes queued toward each
// local connection are capped, and a connection that falls that far behind is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/net/tcp.h"

namespace kn {

struct BridgeLimits {
    std::chrono::milliseconds idle = std::chrono::seconds(30);  // without local connections
    std::size_t chunk = 65'536;                                 // bytes read from a local connection at once
    std::size_t queuedToLocal = 4u << 20;                       // bytes waiting toward one local connection
};

class BridgeLink : public std::enable_shared_from_this<BridgeLink> {
public:
    // The WebSocket as the link uses it.
    class Socket {
    public:
        virtual ~Socket() = default;
        // One binary message; done (when given) learns, on any thread, whether it left.
        virtual void send(std::string message, std::move_only_function<void(bool sent)> done) = 0;
        // Ends the WebSocket with the close code and no reason.
        virtual void cancel(int code) = 0;
    };

    using Limits = BridgeLimits;

    BridgeLink(std::unique_ptr<Socket> ws, std::shared_ptr<dispatch::Queue> queue,
               std::function<void(BridgeLink&)> ended, Limits limits = {});

    // Carries the local connection under the id: starts it, announces it with an open frame, reads it.
    void attach(std::uint32_t id, std::shared_ptr<net::TcpConnection> connection);
    // A WebSocket message (binary or text). Frames for ids the link does not hold are dropped.
    void received(const std::string& message, bool binary);
    // The WebSocket failed or ended.
    void failed();
    // Once: cancels every local connection, closes the WebSocket with 1000 and tells the bridge.
    void close();

    bool closed() const { return closed_; }
    std::size_t connectionCount() const { return conns_.size(); }

private:
    using Connection = std::shared_ptr<net::TcpConnection>;
    void read(std::uint32_t id, Connection connection);
    void localReceived(std::uint32_t id, Connection connection, std::string bytes, bool endOfStream, bool error);
    void sent(std::uint32_t id, Connection connection, bool ok);
    void drop(std::uint32_t id);
    void send(std::uint8_t kind, std::uint32_t id, std::string_view payload = {},
              std::move_only_function<void(bool)> done = nullptr);
    void checkIdle();

    std::unique_ptr<Socket> ws_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void(BridgeLink&)> ended_;
    Limits limits_;
    std::map<std::uint32_t, Connection> conns_;
    bool closed_ = false;
    std::optional<dispatch::TimePoint> idleSince_;
};

}  // namespace kn
