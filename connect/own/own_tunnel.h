#pragma once
// The relay tunnel: carries the engine's datagrams through a WebSocket relay while ICE cannot. Both
// sides connect to the same endpoint with the same pair id; the relay says "paired" once both are there
// and then passes every binary message (one datagram each) to the other side. The datagrams are DTLS
// records of the engine, so the relay sees only the pairing line and opaque bytes.
//
// All work runs on the tunnel's serial queue, where every closure is called. sendDatagram runs on the
// engine's thread and never queues: beyond 128 KiB in flight a datagram is dropped, as on the network.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/crypto/crypto.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

namespace net {
class WebSocket;
}

class OwnTunnel : public std::enable_shared_from_this<OwnTunnel> {
public:
    static constexpr std::size_t maxInFlight = 131'072;
    static constexpr std::size_t maxMessage = 65'536;
    static constexpr auto openLimit = std::chrono::seconds(5);
    static constexpr auto offlineLimit = std::chrono::seconds(30);
    static constexpr int maxTries = 4;

    static std::shared_ptr<OwnTunnel> make(std::vector<std::string> endpoints, std::string pair, std::string role,
                                           std::string user, std::string pass);
    ~OwnTunnel();

    // Set before start; all run on the tunnel's queue.
    std::function<void()> onPaired;
    std::function<void()> onAlone;
    std::function<void()> onGone;
    std::function<void(crypto::Bytes)> onDatagram;

    void start();
    // No further datagram leaves; the socket closes with 1000 and the closures are dropped.
    void close();
    // True when a paired socket took the datagram within the in-flight bound.
    bool sendDatagram(crypto::Bytes bytes);

    // "pair role user hmac": the HMAC-SHA256 keyed with the credential, as 64 lower-case hex digits.
    // None when a field holds a control character (the line travels as an HTTP header).
    std::optional<std::string> pairingLine() const;
    static std::vector<std::string> hmacHex(crypto::ByteView code);

    std::size_t inFlight() const;
    std::size_t dropped() const;
    dispatch::Queue& queue() { return *queue_; }

private:
    struct Task;
    OwnTunnel(std::vector<std::string> endpoints, std::string pair, std::string role, std::string user,
              std::string pass);
    void connect();
    void openTimedOut(const std::shared_ptr<Task>& task);
    void didOpen(const std::shared_ptr<Task>& task);
    void received(const std::shared_ptr<Task>& task, bool binary, std::string bytes);
    void relayText(const std::string& text, const std::shared_ptr<Task>& task);
    void ended(const std::shared_ptr<Task>& task);
    bool isOffline(const std::optional<Error>& error) const;
    void waitForNetwork();
    void networkTick();
    void finish();
    void end(const std::string& line);
    void sent(std::size_t length);
    void logLine(const std::string& rest) const;

    const std::vector<std::string> endpoints_;
    const std::string pair_, role_, user_, pass_;
    std::shared_ptr<dispatch::Queue> queue_;
    // Queue only.
    std::shared_ptr<Task> task_;
    std::vector<std::shared_ptr<Task>> closing_;  // cut attempts, kept until their close has gone out
    std::size_t index_ = 0;
    bool everPaired_ = false;
    int tries_ = 0;
    bool closed_ = false;
    std::optional<dispatch::TimePoint> offlineSince_;
    // Under lock_.
    mutable std::mutex lock_;
    std::shared_ptr<Task> live_;
    std::size_t inFlight_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace kn
