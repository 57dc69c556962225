#include "connect/own/own_tunnel.h"

#include <fmt/format.h>

#include "connect/network_reach.h"
#include "platform/crypto/hash.h"
#include "platform/log/log.h"
#include "platform/net/url.h"
#include "platform/net/url_error.h"
#include "platform/net/web_socket.h"

namespace kn {

// One connection attempt. The socket's callbacks arrive on the main queue and are handed on to the
// tunnel's queue, where its fields are read.
struct OwnTunnel::Task {
    std::shared_ptr<net::WebSocket> socket;
    std::string endpoint;
    bool opened = false;
    int closeCode = 0;
    std::optional<Error> error;
};

namespace {
// The engine derives the tunnel id from the same 16 bytes; the relay checks the line with them too.
constexpr std::string_view pairingLabel = "kestrelon-tunnel\n";

bool hasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string hostOf(const std::string& url) {
    auto parts = net::parseUrl(url);
    return parts && !parts->host.empty() ? parts->host : "?";
}
}  // namespace

std::shared_ptr<OwnTunnel> OwnTunnel::make(std::vector<std::string> endpoints, std::string pair, std::string role,
                                           std::string user, std::string pass) {
    return std::shared_ptr<OwnTunnel>(
        new OwnTunnel(std::move(endpoints), std::move(pair), std::move(role), std::move(user), std::move(pass)));
}

OwnTunnel::OwnTunnel(std::vector<std::string> endpoints, std::string pair, std::string role, std::string user,
                     std::string pass)
    : endpoints_(std::move(endpoints)), pair_(std::move(pair)), role_(std::move(role)), user_(std::move(user)),
      pass_(std::move(pass)), queue_(dispatch::makeSerialQueue("kestrelon.own.tunnel")) {}

OwnTunnel::~OwnTunnel() = default;

std::vector<std::string> OwnTunnel::hmacHex(crypto::ByteView code) {
    std::vector<std::string> out;
    out.reserve(code.size());
    for (auto byte : code) out.push_back(fmt::format("{:02x}", byte));
    return out;
}

std::optional<std::string> OwnTunnel::pairingLine() const {
    // The line is an HTTP header: a control character would end it early or smuggle a header in.
    if (hasControl(pair_) || hasControl(role_) || hasControl(user_)) return std::nullopt;
    std::string message = std::string(pairingLabel) + pair_ + "\n" + role_ + "\n" + user_;
    auto code = crypto::hmac(crypto::Digest::sha256,
                             crypto::ByteView(reinterpret_cast<const uint8_t*>(pass_.data()), pass_.size()),
                             crypto::ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    std::string hex;
    for (auto& h : hmacHex(code)) hex += h;
    return pair_ + " " + role_ + " " + user_ + " " + hex;
}

void OwnTunnel::logLine(const std::string& rest) const {
    log::line("Kestrelon: KestrelonRTC tunnel (" + role_ + "): " + rest);
}

void OwnTunnel::start() {
    queue_->async([self = shared_from_this()] { self->connect(); });
}

void OwnTunnel::close() {
    {
        std::lock_guard g(lock_);
        live_.reset();
    }
    queue_->async([self = shared_from_this()] { self->finish(); });
}

bool OwnTunnel::sendDatagram(crypto::Bytes bytes) {
    std::shared_ptr<Task> live;
    {
        std::lock_guard g(lock_);
        if (!live_ || inFlight_ + bytes.size() > maxInFlight) {
            ++dropped_;
            return false;
        }
        inFlight_ += bytes.size();
        live = live_;
    }
    std::size_t length = bytes.size();
    std::weak_ptr<OwnTunnel> weak = weak_from_this();
    live->socket->sendBinary(std::string(bytes.begin(), bytes.end()), [weak, length](bool) {
        if (auto self = weak.lock()) self->sent(length);
    });
    return true;
}

void OwnTunnel::sent(std::size_t length) {
    std::lock_guard g(lock_);
    inFlight_ -= std::min(inFlight_, length);
}

std::size_t OwnTunnel::inFlight() const {
    std::lock_guard g(lock_);
    return inFlight_;
}

std::size_t OwnTunnel::dropped() const {
    std::lock_guard g(lock_);
    return dropped_;
}

void OwnTunnel::end(const std::string& line) {
    if (!line.empty()) logLine(line);
    closed_ = true;
    if (onGone) onGone();
}

void OwnTunnel::connect() {
    if (closed_) return;
    if (index_ >= endpoints_.size()) {
        end("no endpoint could be reached");
        return;
    }
    auto line = pairingLine();
    if (!line) {
        end("the pairing line cannot be sent");
        return;
    }
    auto task = std::make_shared<Task>();
    task->socket = std::make_shared<net::WebSocket>();
    task->endpoint = endpoints_[index_];
    std::weak_ptr<OwnTunnel> weak = weak_from_this();
    std::weak_ptr<Task> weakTask = task;
    auto onQueue = [weak, weakTask](auto work) {
        return [weak, weakTask, work = std::move(work)](auto&&... args) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([weak, weakTask, work, args...]() mutable {
                auto self = weak.lock();
                auto task = weakTask.lock();
                if (self && task) work(*self, task, std::move(args)...);
            });
        };
    };
    task->socket->onOpen = onQueue([](OwnTunnel& t, const std::shared_ptr<Task>& k) { t.didOpen(k); });
    task->socket->onText = onQueue([](OwnTunnel& t, const std::shared_ptr<Task>& k, std::string text) {
        t.received(k, false, std::move(text));
    });
    task->socket->onBinary = onQueue([](OwnTunnel& t, const std::shared_ptr<Task>& k, std::string bytes) {
        t.received(k, true, std::move(bytes));
    });
    task->socket->onError = onQueue([](OwnTunnel&, const std::shared_ptr<Task>& k, Error error) { k->error = std::move(error); });
    task->socket->onClose = onQueue([](OwnTunnel& t, const std::shared_ptr<Task>& k, int code, std::string) {
        k->closeCode = code;
        t.ended(k);
    });
    task_ = task;
    // The socket's own limit stays above ours, so that our 5-s cut is the one that ends a hung attempt.
    task->socket->open(task->endpoint, {{"X-Kestrelon-Tunnel", *line}}, maxMessage, std::chrono::seconds(60));
    queue_->asyncAfter(openLimit, [weak, weakTask] {
        auto self = weak.lock();
        auto task = weakTask.lock();
        if (self && task) self->openTimedOut(task);
    });
}

void OwnTunnel::openTimedOut(const std::shared_ptr<Task>& task) {
    if (task != task_ || task->opened || closed_) return;
    logLine(fmt::format("{} did not open in {:.0f} s", task->endpoint, double(openLimit.count())));
    // The socket reports its close (1001) later; the attempt ends now.
    task->socket->close(1001);
    task->closeCode = 1001;
    ended(task);
    closing_.push_back(task);
}

void OwnTunnel::didOpen(const std::shared_ptr<Task>& task) {
    if (task != task_) return;
    task->opened = true;
    offlineSince_.reset();
}

void OwnTunnel::received(const std::shared_ptr<Task>& task, bool binary, std::string bytes) {
    if (task != task_ || closed_) return;
    if (binary) {
        if (onDatagram) onDatagram(crypto::Bytes(bytes.begin(), bytes.end()));
    } else {
        relayText(bytes, task);
    }
}

void OwnTunnel::relayText(const std::string& text, const std::shared_ptr<Task>& task) {
    if (text == "paired") {
        if (!everPaired_) logLine("paired through " + hostOf(task->endpoint));
        everPaired_ = true;
        tries_ = 0;
        {
            std::lock_guard g(lock_);
            live_ = task;
        }
        if (onPaired) onPaired();
    } else if (text == "alone") {
        {
            std::lock_guard g(lock_);
            live_.reset();
        }
        if (onAlone) onAlone();
    }
}

void OwnTunnel::ended(const std::shared_ptr<Task>& task) {
    std::erase(closing_, task);
    if (task != task_ || closed_) return;
    task_.reset();
    if (!task->opened && !offlineSince_)
        logLine(fmt::format("{} did not open ({}, {})", task->endpoint, task->error ? task->error->httpStatus : 0,
                            task->error ? (task->error->message.empty() ? std::to_string(task->error->code)
                                                                        : task->error->message)
                                        : std::string("closed")));
    if (everPaired_ && (task->closeCode == 4001 || task->closeCode == 4003)) {
        {
            std::lock_guard g(lock_);
            live_.reset();
        }
        end(fmt::format("closed by the relay ({})", task->closeCode));
        return;
    }
    bool wasLive = false;
    {
        std::lock_guard g(lock_);
        if (live_ == task) {
            live_.reset();
            wasLive = true;
        }
    }
    if (wasLive && onAlone) onAlone();
    if (isOffline(task->error)) {
        waitForNetwork();
        return;
    }
    if (!everPaired_) {
        ++index_;
        connect();
        return;
    }
    if (++tries_ <= maxTries) {
        std::weak_ptr<OwnTunnel> weak = weak_from_this();
        queue_->asyncAfter(std::chrono::milliseconds(300 * tries_), [weak] {
            if (auto self = weak.lock()) self->connect();
        });
        return;
    }
    end(fmt::format("lost, not back after {} tries", maxTries));
}

bool OwnTunnel::isOffline(const std::optional<Error>& error) const {
    {
        std::lock_guard g(reachLock());
        if (!reachFlags().online) return true;
    }
    return error && error->domain == net::urlErrorDomain && error->code == net::notConnectedToInternet;
}

void OwnTunnel::waitForNetwork() {
    if (!offlineSince_) {
        offlineSince_ = dispatch::now();
        logLine(fmt::format("no network, waiting for one (at most {:.0f} s)", double(offlineLimit.count())));
    }
    if (dispatch::now() < *offlineSince_ + offlineLimit) {
        std::weak_ptr<OwnTunnel> weak = weak_from_this();
        queue_->asyncAfter(std::chrono::milliseconds(500), [weak] {
            if (auto self = weak.lock()) self->networkTick();
        });
        return;
    }
    end(fmt::format("no network for {:.0f} s", double(offlineLimit.count())));
}

void OwnTunnel::networkTick() {
    if (closed_ || task_) return;
    bool online;
    {
        std::lock_guard g(reachLock());
        online = reachFlags().online;
    }
    if (!online) {
        waitForNetwork();
        return;
    }
    logLine("a network again, opening");
    index_ = 0;
    tries_ = 0;
    connect();
}

void OwnTunnel::finish() {
    closed_ = true;
    if (task_) {
        task_->socket->close(1000);
        closing_.push_back(std::move(task_));
    }
    onPaired = nullptr;
    onAlone = nullptr;
    onGone = nullptr;
    onDatagram = nullptr;
}

}  // namespace kn
