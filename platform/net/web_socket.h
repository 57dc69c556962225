#pragma once
// A WebSocket client (ws and wss) for the program's links to its server.
//
// Callbacks run on the main queue, in the order the events happened. After open(): onOpen when the
// handshake succeeded, onText and onBinary per whole message, onError(error) when the connection fails
// (url_error.h codes; a refused upgrade is badServerResponse with the answer's httpStatus), and onClose(code, reason) exactly once when the socket has ended, whether it
// was closed by either side, failed (code 1006, empty reason, after onError) or timed out opening.
// An incoming message larger than the limit closes the socket with 1009 ("message too big").
//
// Threads: every method may be called from any thread; the socket itself lives on the main thread,
// so it needs the real main loop. Messages sent before the socket is open are sent once it opens;
// messages sent after close() are dropped. Destroying the object drops the connection without a close
// handshake and without further callbacks (destroy it on the main thread to be sure that none is
// running at that moment).
//
// TLS uses the system's trusted certificates; no check is turned off.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/net/http_client.h"
#include "platform/net/url_error.h"

namespace kn::net {

class WebSocket {
public:
    static constexpr std::size_t defaultMaxMessageSize = 1'048'576;

    WebSocket();
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Taken when open() is called; set them before.
    std::function<void()> onOpen;
    std::function<void(std::string text)> onText;  // UTF-8
    std::function<void(std::string bytes)> onBinary;
    std::function<void(int code, std::string reason)> onClose;
    std::function<void(Error error)> onError;

    // Connects to the ws:// or wss:// address with the extra handshake headers. A socket opens once;
    // a second call does nothing. The handshake must finish within openTimeout.
    void open(std::string url, Headers headers = {}, std::size_t maxMessageSize = defaultMaxMessageSize,
              std::chrono::milliseconds openTimeout = std::chrono::seconds(60));

    void sendText(std::string text);
    void sendBinary(std::string bytes);
    // The same, and done learns on the main queue whether the whole message has left this computer's
    // socket (false when the socket ended first or the message was dropped).
    void sendBinary(std::string bytes, std::move_only_function<void(bool sent)> done);

    // Starts the closing handshake with the code (1000 normal, 1001 going away, 3000-4999 own) and a
    // reason of at most 123 bytes. onClose follows once the socket has ended.
    void close(int code = 1000, std::string reason = {});

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kn::net
