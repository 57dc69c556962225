// The loopback listener and its connections on Qt Network. The Qt objects live on the main thread; the
// callers' handlers are posted to their queue.

#include "platform/net/tcp.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace kn::net {

namespace {

// Runs the work on the main thread: now when already there, else through the main queue.
template <class Self>
void onMain(const std::shared_ptr<Self>& self, std::move_only_function<void(Self&)> work) {
    if (dispatch::mainQueue().isCurrent()) {
        work(*self);
        return;
    }
    dispatch::mainQueue().async([self, work = std::move(work)]() mutable { work(*self); });
}

Error socketError(const QAbstractSocket& socket) {
    return Error{"Kestrelon.tcp", static_cast<int>(socket.error()), socket.errorString().toStdString(), 0};
}

// The inode of the TCP socket from local to remote (both 127.0.0.1), from the kernel's table; 0 when
// it is not there.
unsigned long loopbackSocketInode(std::uint16_t localPort, std::uint16_t remotePort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the head line
    char local[64], remote[64];
    std::snprintf(local, sizeof local, "0100007F:%04X", localPort);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", remotePort);
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string sl, loc, rem, st, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        if (loc == local && rem == remote) return inode;
    }
    return 0;
}

}  // namespace

bool loopbackSocketInThisProcess(std::uint16_t localPort, std::uint16_t remotePort) {
    unsigned long inode = loopbackSocketInode(localPort, remotePort);
    if (inode == 0) return false;
    std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.string() == wanted) return true;
    }
    return false;
}

namespace {

class QtTcpConnection final : public TcpConnection, public std::enable_shared_from_this<QtTcpConnection> {
public:
    QtTcpConnection(QTcpSocket* socket, bool fromThisProcess) : socket_(socket), fromThisProcess_(fromThisProcess) {
        // Until start() the socket keeps what arrives; its signals are wired then.
    }
    ~QtTcpConnection() override {
        if (socket_) {
            QTcpSocket* s = std::exchange(socket_, nullptr);
            auto drop = [s] {
                QObject::disconnect(s, nullptr, nullptr, nullptr);
                s->abort();
                s->deleteLater();
            };
            if (dispatch::mainQueue().isCurrent())
                drop();
            else
                dispatch::mainQueue().async(std::move(drop));
        }
    }

    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState)> onState) override {
        onMain<QtTcpConnection>(shared_from_this(), [queue = std::move(queue), onState = std::move(onState)](QtTcpConnection& c) mutable {
            c.begin(std::move(queue), std::move(onState));
        });
    }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveDone done) override {
        onMain<QtTcpConnection>(shared_from_this(), [minimum, maximum, done = std::move(done)](QtTcpConnection& c) mutable {
            if (c.reading_) {
                c.post([done = std::move(done)]() mutable { done({}, false, Error{"Kestrelon.tcp", -1, "a read is outstanding", 0}); });
                return;
            }
            c.reading_ = ReadRequest{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1), std::move(done)};
            c.tryRead();
        });
    }

    void send(std::string bytes, SendDone done) override {
        unsent_ += bytes.size();
        onMain<QtTcpConnection>(shared_from_this(), [bytes = std::move(bytes), done = std::move(done)](QtTcpConnection& c) mutable {
            c.write(std::move(bytes), std::move(done));
        });
    }

    std::size_t unsentBytes() const override { return unsent_.load(); }

    void cancel() override {
        onMain<QtTcpConnection>(shared_from_this(), [](QtTcpConnection& c) { c.finish(TcpState::cancelled, Error{"Kestrelon.tcp", -999, "cancelled", 0}); });
    }

    bool fromThisProcess() const override { return fromThisProcess_; }

private:
    struct ReadRequest {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveDone done;
    };
    struct PendingSend {
        std::uint64_t endMark;
        std::size_t size;
        SendDone done;
    };

    void post(dispatch::Task task) {
        if (queue_) queue_->async(std::move(task));
    }

    void begin(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState)> onState) {
        if (queue_ || !socket_) return;
        queue_ = std::move(queue);
        onState_ = std::move(onState);
        std::weak_ptr<QtTcpConnection> weak = weak_from_this();
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [weak] {
            if (auto self = weak.lock()) self->tryRead();
        });
        QObject::connect(socket_, &QTcpSocket::bytesWritten, socket_, [weak](qint64 n) {
            if (auto self = weak.lock()) self->written(static_cast<std::uint64_t>(n));
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [weak] {
            if (auto self = weak.lock()) {
                self->peerEnded_ = true;
                self->tryRead();
            }
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_, [weak](QAbstractSocket::SocketError error) {
            auto self = weak.lock();
            if (!self) return;
            if (error == QAbstractSocket::RemoteHostClosedError) {
                self->peerEnded_ = true;
                self->tryRead();
            } else {
                self->finish(TcpState::failed, socketError(*self->socket_));
            }
        });
        post([onState = onState_] { onState(TcpState::ready); });
        if (socket_->state() != QAbstractSocket::ConnectedState) peerEnded_ = true;
        tryRead();
    }

    void tryRead() {
        if (!reading_ || !socket_ || ended_) return;
        auto available = static_cast<std::size_t>(socket_->bytesAvailable());
        if (available >= reading_->minimum || (available > 0 && peerEnded_)) {
            QByteArray bytes = socket_->read(static_cast<qint64>(std::min(available, reading_->maximum)));
            auto request = std::exchange(reading_, std::nullopt);
            post([done = std::move(request->done), bytes = bytes.toStdString()]() mutable { done(std::move(bytes), false, std::nullopt); });
        } else if (peerEnded_) {
            auto request = std::exchange(reading_, std::nullopt);
            post([done = std::move(request->done)]() mutable { done({}, true, std::nullopt); });
        }
    }

    void write(std::string bytes, SendDone done) {
        if (ended_ || !socket_) {
            unsent_ -= bytes.size();
            if (done) post([done = std::move(done)]() mutable { done(Error{"Kestrelon.tcp", -1, "the connection has ended", 0}); });
            return;
        }
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        queuedTotal_ += bytes.size();
        sends_.push_back(PendingSend{queuedTotal_, bytes.size(), std::move(done)});
    }

    void written(std::uint64_t n) {
        writtenTotal_ += n;
        while (!sends_.empty() && sends_.front().endMark <= writtenTotal_) {
            auto send = std::move(sends_.front());
            sends_.pop_front();
            unsent_ -= send.size;
            if (send.done) post([done = std::move(send.done)]() mutable { done(std::nullopt); });
        }
    }

    void finish(TcpState state, Error error) {
        if (ended_) return;
        ended_ = true;
        if (reading_) {
            auto request = std::exchange(reading_, std::nullopt);
            post([done = std::move(request->done), error]() mutable { done({}, false, error); });
        }
        for (auto& send : sends_) {
            unsent_ -= send.size;
            if (send.done) post([done = std::move(send.done), error]() mutable { done(error); });
        }
        sends_.clear();
        if (socket_) {
            QObject::disconnect(socket_, nullptr, nullptr, nullptr);
            socket_->abort();
        }
        if (onState_) post([onState = onState_, state] { onState(state); });
    }

    // Main thread.
    QTcpSocket* socket_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void(TcpState)> onState_;
    std::optional<ReadRequest> reading_;
    std::deque<PendingSend> sends_;
    std::uint64_t queuedTotal_ = 0;
    std::uint64_t writtenTotal_ = 0;
    bool peerEnded_ = false;
    bool ended_ = false;

    const bool fromThisProcess_;
    std::atomic<std::size_t> unsent_{0};
};

}  // namespace

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
    std::atomic<std::uint16_t> port{0};
    // Main thread.
    QTcpServer* server = nullptr;
    bool cancelled = false;

    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState, std::optional<Error>)> onState,
               std::function<void(std::shared_ptr<TcpConnection>)> onConnection) {
        if (server || cancelled) return;
        server = new QTcpServer();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            Error error{"Kestrelon.tcp", static_cast<int>(server->serverError()), server->errorString().toStdString(), 0};
            drop();
            queue->async([onState, error] { onState(TcpState::failed, error); });
            return;
        }
        std::uint16_t listening = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [this, queue, onConnection] {
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                // The client's socket runs from the peer's port to ours: look it up while it surely exists.
                bool own = loopbackSocketInThisProcess(socket->peerPort(), socket->localPort());
                socket->setParent(nullptr);
                auto connection = std::make_shared<QtTcpConnection>(socket, own);
                queue->async([onConnection, connection] { onConnection(connection); });
            }
        });
        QObject::connect(server, &QTcpServer::acceptError, server, [this, queue, onState](QAbstractSocket::SocketError) {
            Error error{"Kestrelon.tcp", static_cast<int>(server->serverError()), server->errorString().toStdString(), 0};
            drop();
            queue->async([onState, error] { onState(TcpState::failed, error); });
        });
        port.store(listening);
        queue->async([onState] { onState(TcpState::ready, std::nullopt); });
    }

    void drop() {
        port.store(0);
        if (!server) return;
        QObject::disconnect(server, nullptr, nullptr, nullptr);
        server->close();
        server->deleteLater();
        server = nullptr;
    }
};

TcpListener::TcpListener() : impl_(std::make_shared<Impl>()) {}

TcpListener::~TcpListener() { cancel(); }

void TcpListener::start(std::shared_ptr<dispatch::Queue> queue, std::function<void(TcpState, std::optional<Error>)> onState,
                        std::function<void(std::shared_ptr<TcpConnection>)> onConnection) {
    onMain<Impl>(impl_, [queue = std::move(queue), onState = std::move(onState), onConnection = std::move(onConnection)](Impl& impl) mutable {
        impl.start(std::move(queue), std::move(onState), std::move(onConnection));
    });
}

std::uint16_t TcpListener::port() const { return impl_->port.load(); }

void TcpListener::cancel() {
    impl_->port.store(0);
    onMain<Impl>(impl_, [](Impl& impl) {
        impl.cancelled = true;
        impl.drop();
    });
}

}  // namespace kn::net
