#pragma once
// The TURN bridge: a TURN server on 127.0.0.1 for the WebRTC library on networks that let neither UDP
// nor TCP reach the service's TURN servers. Every TCP connection the library opens to it is carried,
// byte for byte, over one WebSocket to the server's "/turn" endpoint, which hands the bytes on to its
// TURN server. The request proves with "X-Kestrelon-Turn" that the caller holds the TURN credential.
//
// One bridge per process (shared()). Once started, the listener stays up for the life of the process;
// the WebSocket exists only while local connections use it. Only connections opened by this process
// are carried: another local program must not get a pipe to the service's TURN server under this
// user's credential.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect/bridge_link.h"
#include "connect/signal_message.h"
#include "connect/transport_servers.h"
#include "platform/net/tcp.h"

namespace kn {

class TurnBridge : public std::enable_shared_from_this<TurnBridge> {
public:
    // What a WebSocket tells the bridge; may be called on any thread.
    struct SocketEvents {
        std::function<void(std::string message, bool binary)> message;
        std::function<void()> ended;  // failed or closed by either side
    };

    // Where the bridge looks things up; the defaults are the program's own.
    struct Environment {
        std::function<bool()> bridgeNeeded;                   // default: the reach flag
        std::function<std::optional<std::string>()> bridgeURL;  // default: bridgeURL(serverURL())
        // Opens a WebSocket to the URL with the "X-Kestrelon-Turn" value; default: the network layer's.
        std::function<std::unique_ptr<BridgeLink::Socket>(const std::string& url, const std::string& header, SocketEvents events)> connect;
        BridgeLink::Limits limits;
    };

    static constexpr std::size_t maxWaiting = 8;
    static constexpr std::size_t maxMessageSize = 1'048'576;

    static std::shared_ptr<TurnBridge> shared();
    static std::shared_ptr<TurnBridge> make(Environment environment = {});
    ~TurnBridge();

    // Starts the listener unless one exists. Any thread.
    void start();
    // The closure runs once on the main queue as soon as the bridge has a port; at most 8 wait.
    void whenListening(std::function<void()> closure);
    // The ICE server entry that sends the WebRTC library's TURN traffic through the bridge, or none
    // (bridge not needed, no TURN credential in the list, a user name with control characters, or no
    // port yet). Starts the bridge. Any thread.
    std::optional<IceServerConfig> bridgeServer(const std::vector<IceServerConfig>& servers);
    std::uint16_t port() const;

    // "wss://" + host + (":" + port when the address names one) + "/turn" for an "https" address with a
    // host; none otherwise.
    static std::optional<std::string> bridgeURL(const std::string& serverURL);
    // The user name, a blank and the lower-case hex HMAC-SHA256 under the credential of the label and
    // the user name; none for a user name with a control character (it would break the header).
    static std::optional<std::string> bridgeHeaderValue(const TurnCredential& credential);

private:
    explicit TurnBridge(Environment environment);
    void listenerStateChanged(const std::shared_ptr<net::TcpListener>& listener, net::TcpState state, std::optional<Error> error);
    void accept(std::shared_ptr<net::TcpConnection> connection);
    void linkEnded(BridgeLink& link);

    Environment env_;
    std::shared_ptr<dispatch::Queue> queue_;
    mutable std::mutex lock_;
    std::shared_ptr<net::TcpListener> listener_;
    std::uint16_t port_ = 0;
    std::optional<TurnCredential> credential_;
    std::shared_ptr<BridgeLink> link_;
    std::uint32_t nextID_ = 0;
    std::vector<std::function<void()>> waiting_;
    bool refusedLogged_ = false;  // on the queue
};

}  // namespace kn
