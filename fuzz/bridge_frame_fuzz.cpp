// The TURN bridge reads binary WebSocket messages from the server: a kind byte, a connection id and the
// TCP bytes. The input is cut into messages (one length byte before each); they go to a link that
// carries two local connections (ids 1 and 2), whose queued bytes stay under the link's cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "connect/bridge_frame.h"
#include "connect/bridge_link.h"

namespace {

class Connection : public kn::net::TcpConnection {
public:
    void start(std::shared_ptr<kn::dispatch::Queue>, std::function<void(kn::net::TcpState)>) override {}
    void receive(std::size_t, std::size_t, ReceiveDone) override {}
    void send(std::string bytes, SendDone) override { queued += bytes.size(); }
    std::size_t unsentBytes() const override { return queued; }
    void cancel() override { cancelled = true; }
    bool fromThisProcess() const override { return true; }
    std::size_t queued = 0;
    bool cancelled = false;
};

class Socket : public kn::BridgeLink::Socket {
public:
    void send(std::string message, std::move_only_function<void(bool)>) override {
        if (message.size() < kn::BridgeFrame::headSize) std::abort();
    }
    void cancel(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    auto queue = kn::dispatch::makeSerialQueue("kestrelon.fuzz.bridge");
    auto link = std::make_shared<kn::BridgeLink>(std::make_unique<Socket>(), queue, nullptr,
                                                 kn::BridgeLimits{std::chrono::seconds(30), 65'536, 4096});
    auto one = std::make_shared<Connection>(), two = std::make_shared<Connection>();
    link->attach(1, one);
    link->attach(2, two);
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::string message(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
        auto frame = kn::BridgeFrame::decode(message);
        if (frame && kn::BridgeFrame::encode(frame->kind, frame->id, frame->payload) != message) std::abort();
        link->received(message, (length & 1) == 0);
    }
    clock.runUntilIdle();
    if (one->queued > 4096 || two->queued > 4096) std::abort();
    link->close();
    clock.runUntilIdle();
    return 0;
}
