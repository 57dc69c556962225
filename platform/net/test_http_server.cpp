#include "platform/net/test_http_server.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>

namespace kn::net::testing {

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    return HttpResponse{0, headers, {}}.header(name);
}

struct TestHttpServer::State {
    Handler handler;
    mutable std::mutex mutex;
    std::uint16_t port = 0;
    std::vector<ReceivedRequest> requests;
    int answered = 0;
    int accepted = 0;
    int open = 0;
    int maxOpen = 0;
    int inProgress = 0;
    int maxInProgress = 0;
    QTcpServer* server = nullptr;  // server thread
};

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// One connection: reads requests one after the other and answers each before reading the next.
struct Connection {
    std::shared_ptr<TestHttpServer::State> state;
    QTcpSocket* socket;
    QByteArray buffer;
    bool busy = false;

    void readMore() {
        buffer += socket->readAll();
        if (busy) return;
        int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        ReceivedRequest request;
        QList<QByteArray> first = lines.front().trimmed().split(' ');
        if (first.size() >= 2) {
            request.method = first[0].toStdString();
            request.target = first[1].toStdString();
        }
        std::size_t length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            int colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            auto name = lines[i].left(colon).trimmed().toStdString();
            auto value = lines[i].mid(colon + 1).trimmed().toStdString();
            if (QByteArray::fromStdString(name).toLower() == "content-length") length = std::stoul(value);
            request.headers.emplace_back(name, value);
        }
        if (buffer.size() < headEnd + 4 + static_cast<qsizetype>(length)) return;
        request.body = buffer.mid(headEnd + 4, length).toStdString();
        buffer.remove(0, headEnd + 4 + length);
        busy = true;

        Answer answer = state->handler ? state->handler(request) : Answer{200, "{}", {}, {}};
        {
            std::lock_guard lock(state->mutex);
            state->requests.push_back(std::move(request));
            state->maxInProgress = std::max(state->maxInProgress, ++state->inProgress);
        }
        QTimer::singleShot(answer.delay, socket, [this, answer] { reply(answer); });
    }

    void reply(const Answer& answer) {
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
        bool hasContentType = false;
        for (const auto& [name, value] : answer.headers) {
            out += name + ": " + value + "\r\n";
            hasContentType |= QByteArray::fromStdString(name).toLower() == "content-type";
        }
        if (answer.status != 204) {
            if (!hasContentType) out += "Content-Type: application/json\r\n";
            out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        }
        out += "Connection: keep-alive\r\n\r\n";
        if (answer.status != 204) out += answer.body;
        socket->write(out.data(), static_cast<qint64>(out.size()));
        {
            std::lock_guard lock(state->mutex);
            ++state->answered;
            --state->inProgress;
        }
        busy = false;
        readMore();
    }
};

}  // namespace

TestHttpServer::TestHttpServer(Handler handler)
    : state_(std::make_shared<State>()), thread_(new QThread()), context_(new QObject()) {
    state_->handler = std::move(handler);
    context_->moveToThread(thread_);
    thread_->start();
    auto state = state_;
    QMetaObject::invokeMethod(
        context_,
        [state, context = context_] {
            state->server = new QTcpServer(context);
            state->server->listen(QHostAddress::LocalHost, 0);
            state->port = state->server->serverPort();
            QObject::connect(state->server, &QTcpServer::newConnection, state->server, [state] {
                while (QTcpSocket* socket = state->server->nextPendingConnection()) {
                    {
                        std::lock_guard lock(state->mutex);
                        ++state->accepted;
                        state->maxOpen = std::max(state->maxOpen, ++state->open);
                    }
                    auto connection = std::make_shared<Connection>(Connection{state, socket, {}, false});
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [connection] { connection->readMore(); });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, [state, socket, connection] {
                        {
                            std::lock_guard lock(state->mutex);
                            --state->open;
                        }
                        socket->deleteLater();
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

TestHttpServer::~TestHttpServer() {
    auto state = state_;
    QMetaObject::invokeMethod(
        context_,
        [state] {
            delete state->server;  // and with it every connection
            state->server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete context_;
    delete thread_;
}

std::uint16_t TestHttpServer::port() const { return state_->port; }

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int TestHttpServer::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

int TestHttpServer::connectionsAccepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

int TestHttpServer::maxOpenConnections() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxOpen;
}

int TestHttpServer::maxRequestsInProgress() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxInProgress;
}

}  // namespace kn::net::testing
