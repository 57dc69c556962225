#include "connect/turn_bridge.h"

#include <fmt/format.h>

#include <algorithm>

#include "connect/network_reach.h"
#include "connect/server_addresses.h"
#include "platform/crypto/hash.h"
#include "platform/log/log.h"
#include "platform/net/url.h"
#include "platform/net/web_socket.h"

namespace kn {

namespace {

// The server checks the same label.
constexpr std::string_view headerLabel = "kestrelon-turn\n";
static_assert(headerLabel.size() == 15);

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The network layer's WebSocket as the link uses it. Closing keeps the socket alive until its close
// handshake ended, so the close frame gets out even when the link goes at once.
class NetSocket final : public BridgeLink::Socket {
public:
    NetSocket(const std::string& url, const std::string& header, TurnBridge::SocketEvents events)
        : ws_(std::make_shared<net::WebSocket>()), keeper_(std::make_shared<Keeper>()) {
        auto message = events.message;
        ws_->onBinary = [message](std::string bytes) { message(std::move(bytes), true); };
        ws_->onText = [message](std::string text) { message(std::move(text), false); };
        ws_->onClose = [ended = events.ended, keeper = keeper_](int, std::string) {
            ended();
            keeper->ws.reset();
        };
        ws_->open(url, {{"X-Kestrelon-Turn", header}}, TurnBridge::maxMessageSize);
    }
    void send(std::string message, std::move_only_function<void(bool)> done) override {
        if (done)
            ws_->sendBinary(std::move(message), std::move(done));
        else
            ws_->sendBinary(std::move(message));
    }
    void cancel(int code) override {
        keeper_->ws = ws_;
        ws_->close(code);
    }

private:
    struct Keeper {
        std::shared_ptr<net::WebSocket> ws;
    };
    std::shared_ptr<net::WebSocket> ws_;
    std::shared_ptr<Keeper> keeper_;
};

}  // namespace

std::optional<std::string> TurnBridge::bridgeURL(const std::string& serverURL) {
    auto parts = net::parseUrl(serverURL);
    if (!parts || parts->scheme != "https" || parts->host.empty()) return std::nullopt;
    // The authority as written: after "//", up to the path, query or fragment; the port follows the
    // host (after a closing bracket for an IPv6 literal).
    auto start = serverURL.find("//") + 2;
    auto authority = serverURL.substr(start, serverURL.find_first_of("/?#", start) - start);
    authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    auto hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    std::string port;
    if (hostEnd != std::string::npos && hostEnd < authority.size() && authority[hostEnd] == ':') port = authority.substr(hostEnd + 1);
    std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
    return "wss://" + host + (port.empty() ? "" : ":" + port) + "/turn";
}

std::optional<std::string> TurnBridge::bridgeHeaderValue(const TurnCredential& credential) {
    if (hasControlCharacter(credential.user)) return std::nullopt;
    std::string message = std::string(headerLabel) + credential.user;
    auto mac = crypto::hmac(crypto::Digest::sha256, crypto::bytesOf(credential.pass), crypto::bytesOf(message));
    std::string value = credential.user + " ";
    for (auto byte : mac) value += fmt::format("{:02x}", byte);
    return value;
}

std::shared_ptr<TurnBridge> TurnBridge::shared() {
    static std::shared_ptr<TurnBridge> bridge = make();
    return bridge;
}

std::shared_ptr<TurnBridge> TurnBridge::make(Environment environment) {
    if (!environment.bridgeNeeded) environment.bridgeNeeded = [] { return kn::bridgeNeeded(); };
    if (!environment.bridgeURL) environment.bridgeURL = [] { return bridgeURL(serverURL()); };
    if (!environment.connect)
        environment.connect = [](const std::string& url, const std::string& header, SocketEvents events) -> std::unique_ptr<BridgeLink::Socket> {
            return std::make_unique<NetSocket>(url, header, std::move(events));
        };
    return std::shared_ptr<TurnBridge>(new TurnBridge(std::move(environment)));
}

TurnBridge::TurnBridge(Environment environment)
    : env_(std::move(environment)), queue_(dispatch::makeSerialQueue("Kestrelon.turnBridge")) {}

TurnBridge::~TurnBridge() {
    if (listener_) listener_->cancel();
}

void TurnBridge::start() {
    std::lock_guard guard(lock_);
    if (listener_) return;
    auto listener = std::make_shared<net::TcpListener>();
    std::weak_ptr<TurnBridge> weak = weak_from_this();
    std::weak_ptr<net::TcpListener> weakListener = listener;
    listener->start(
        queue_,
        [weak, weakListener](net::TcpState state, std::optional<Error> error) {
            auto self = weak.lock();
            auto listener = weakListener.lock();
            if (self && listener) self->listenerStateChanged(listener, state, std::move(error));
        },
        [weak](std::shared_ptr<net::TcpConnection> connection) {
            if (auto self = weak.lock())
                self->accept(std::move(connection));
            else
                connection->cancel();
        });
    listener_ = std::move(listener);
}

void TurnBridge::listenerStateChanged(const std::shared_ptr<net::TcpListener>& listener, net::TcpState state, std::optional<Error> error) {
    if (state == net::TcpState::ready) {
        std::vector<std::function<void()>> taken;
        std::uint16_t port = listener->port();
        {
            std::lock_guard guard(lock_);
            if (listener_ != listener) return;
            port_ = port;
            if (port_ != 0) taken = std::exchange(waiting_, {});
        }
        log::line(fmt::format("Kestrelon: TURN bridge listening on 127.0.0.1:{}", port));
        for (auto& closure : taken) dispatch::mainQueue().async(std::move(closure));
    } else if (state == net::TcpState::failed) {
        log::line("Kestrelon: TURN bridge listener failed: " + (error ? error->message : std::string("unknown error")));
        std::lock_guard guard(lock_);
        if (listener_ == listener) {
            listener_.reset();
            port_ = 0;
        }
    }
}

void TurnBridge::whenListening(std::function<void()> closure) {
    {
        std::lock_guard guard(lock_);
        if (port_ == 0) {
            if (waiting_.size() < maxWaiting) waiting_.push_back(std::move(closure));
            return;
        }
    }
    dispatch::mainQueue().async(std::move(closure));
}

std::optional<IceServerConfig> TurnBridge::bridgeServer(const std::vector<IceServerConfig>& servers) {
    if (!env_.bridgeNeeded()) return std::nullopt;
    auto credential = turnCredentials(servers);
    // A user name that would break the header line is never sent, so the bridge cannot serve it.
    if (!credential || hasControlCharacter(credential->user)) return std::nullopt;
    start();
    std::uint16_t port;
    {
        std::lock_guard guard(lock_);
        credential_ = credential;
        port = port_;
    }
    if (port == 0) return std::nullopt;
    return IceServerConfig{{"turn:127.0.0.1:" + std::to_string(port) + "?transport=tcp"}, credential->user, credential->pass, std::nullopt};
}

std::uint16_t TurnBridge::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

void TurnBridge::accept(std::shared_ptr<net::TcpConnection> connection) {
    if (!connection->fromThisProcess()) {
        connection->cancel();
        if (!std::exchange(refusedLogged_, true))
            log::line("Kestrelon: TURN bridge: a connection from another program was refused (only this program's own are carried)");
        return;
    }
    std::optional<TurnCredential> credential;
    {
        std::lock_guard guard(lock_);
        credential = credential_;
    }
    auto url = credential ? env_.bridgeURL() : std::nullopt;
    auto header = credential ? bridgeHeaderValue(*credential) : std::nullopt;
    if (!url || !header) {
        connection->cancel();
        return;
    }
    std::uint32_t id;
    std::shared_ptr<BridgeLink> link;
    {
        std::lock_guard guard(lock_);
        id = ++nextID_;
        link = link_;
    }
    if (!link) {
        // The link's WebSocket events go through the queue to the link, which exists by the time they run.
        auto slot = std::make_shared<std::weak_ptr<BridgeLink>>();
        SocketEvents events{
            [queue = queue_, slot](std::string message, bool binary) {
                queue->async([slot, message = std::move(message), binary] {
                    if (auto link = slot->lock()) link->received(message, binary);
                });
            },
            [queue = queue_, slot] {
                queue->async([slot] {
                    if (auto link = slot->lock()) link->failed();
                });
            }};
        std::weak_ptr<TurnBridge> weak = weak_from_this();
        link = std::make_shared<BridgeLink>(env_.connect(*url, *header, std::move(events)), queue_,
                                            [weak](BridgeLink& ended) {
                                                if (auto self = weak.lock()) self->linkEnded(ended);
                                            },
                                            env_.limits);
        *slot = link;
        {
            std::lock_guard guard(lock_);
            link_ = link;
        }
        log::line("Kestrelon: TURN bridge: WebRTC's connections go to " + *url);
    }
    queue_->async([link, id, connection = std::move(connection)]() mutable { link->attach(id, std::move(connection)); });
}

void TurnBridge::linkEnded(BridgeLink& link) {
    std::lock_guard guard(lock_);
    if (link_.get() == &link) link_.reset();
}

}  // namespace kn
