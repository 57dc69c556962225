#include "connect/bridge_link.h"

#include <fmt/format.h>

#include "connect/bridge_frame.h"
#include "platform/log/log.h"

namespace kn {

BridgeLink::BridgeLink(std::unique_ptr<Socket> ws, std::shared_ptr<dispatch::Queue> queue,
                       std::function<void(BridgeLink&)> ended, Limits limits)
    : ws_(std::move(ws)), queue_(std::move(queue)), ended_(std::move(ended)), limits_(limits) {}

void BridgeLink::attach(std::uint32_t id, Connection connection) {
    if (closed_) {
        connection->cancel();
        return;
    }
    conns_[id] = connection;
    idleSince_.reset();
    std::weak_ptr<BridgeLink> weak = weak_from_this();
    connection->start(queue_, [weak, id, queue = queue_](net::TcpState state) {
        if (state != net::TcpState::failed && state != net::TcpState::cancelled) return;
        queue->async([weak, id] {
            if (auto self = weak.lock()) self->drop(id);
        });
    });
    send(BridgeFrame::open, id);
    read(id, std::move(connection));
}

void BridgeLink::read(std::uint32_t id, Connection connection) {
    std::weak_ptr<BridgeLink> weak = weak_from_this();
    connection->receive(1, limits_.chunk, [weak, id, connection](std::string bytes, bool end, std::optional<Error> error) mutable {
        if (auto self = weak.lock()) self->localReceived(id, std::move(connection), std::move(bytes), end, error.has_value());
    });
}

void BridgeLink::localReceived(std::uint32_t id, Connection connection, std::string bytes, bool endOfStream, bool error) {
    if (!bytes.empty()) {
        std::weak_ptr<BridgeLink> weak = weak_from_this();
        send(BridgeFrame::data, id, bytes, [weak, id, connection, queue = queue_](bool ok) mutable {
            queue->async([weak, id, connection = std::move(connection), ok]() mutable {
                if (auto self = weak.lock()) self->sent(id, std::move(connection), ok);
            });
        });
    } else if (endOfStream || error) {
        drop(id);
    } else {
        read(id, std::move(connection));
    }
}

void BridgeLink::sent(std::uint32_t id, Connection connection, bool ok) {
    if (!ok) return close();
    auto found = conns_.find(id);
    // A connection dropped meanwhile is not read again.
    if (found != conns_.end() && found->second == connection) read(id, std::move(connection));
}

void BridgeLink::drop(std::uint32_t id) {
    auto found = conns_.find(id);
    if (found == conns_.end()) return;
    auto connection = std::move(found->second);
    conns_.erase(found);
    connection->cancel();
    send(BridgeFrame::close, id);
    checkIdle();
}

void BridgeLink::received(const std::string& message, bool binary) {
    if (closed_ || !binary) return;
    auto frame = BridgeFrame::decode(message);
    if (!frame) return;
    auto found = conns_.find(frame->id);
    if (frame->kind == BridgeFrame::close) {
        if (found == conns_.end()) return;
        auto connection = std::move(found->second);
        conns_.erase(found);
        connection->cancel();
        checkIdle();
    } else if (frame->kind == BridgeFrame::data) {
        if (found == conns_.end()) return;
        if (found->second->unsentBytes() + frame->payload.size() > limits_.queuedToLocal) {
            // The local side reads too slowly for what the server sends: drop it as a failed one.
            log::line(fmt::format("Kestrelon: TURN bridge: connection {} fell more than {} bytes behind and was dropped",
                                  frame->id, limits_.queuedToLocal));
            return drop(frame->id);
        }
        found->second->send(std::string(frame->payload));
    }
}

void BridgeLink::failed() { close(); }

void BridgeLink::send(std::uint8_t kind, std::uint32_t id, std::string_view payload, std::move_only_function<void(bool)> done) {
    ws_->send(BridgeFrame::encode(kind, id, payload), std::move(done));
}

void BridgeLink::checkIdle() {
    if (!conns_.empty() || closed_) return;
    auto since = dispatch::now();
    idleSince_ = since;
    std::weak_ptr<BridgeLink> weak = weak_from_this();
    queue_->asyncAfter(limits_.idle, [weak, since] {
        auto self = weak.lock();
        if (self && self->idleSince_ == since && self->conns_.empty()) self->close();
    });
}

void BridgeLink::close() {
    if (closed_) return;
    closed_ = true;
    for (auto& [id, connection] : std::exchange(conns_, {})) connection->cancel();
    ws_->cancel(1000);
    if (ended_) ended_(*this);
}

}  // namespace kn
