// The WebSocket client on Qt WebSockets. The QWebSocket and every field marked "main thread" are
// touched only on the main thread; callers on other threads reach them through the main queue.

#include "platform/net/web_socket.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <atomic>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn::net {

namespace {

constexpr int abnormalClosure = 1006;

Error errorFromSocket(QAbstractSocket::SocketError error, const QString& detail) {
    // A refused upgrade is reported only in the error text ("... status code: 403 ..."); keep its
    // status, so that callers can say why an endpoint would not take them.
    static const QString marker = QStringLiteral("status code: ");
    if (auto at = detail.indexOf(marker); at >= 0) {
        bool ok = false;
        int status = detail.mid(at + marker.size(), 3).toInt(&ok);
        if (ok && status >= 100 && status <= 599) {
            Error e = urlError(badServerResponse, detail.toStdString());
            e.httpStatus = status;
            return e;
        }
    }
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionRefusedError: return urlError(cannotConnectToHost);
        case QAbstractSocket::RemoteHostClosedError:
        case QAbstractSocket::ProxyConnectionClosedError:
        case QAbstractSocket::NetworkError: return urlError(networkConnectionLost);
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::ProxyNotFoundError: return urlError(cannotFindHost);
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::ProxyConnectionTimeoutError: return urlError(timedOut);
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError: return urlError(secureConnectionFailed);
        default: return urlError(unknown, detail.toStdString());
    }
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
    struct Callbacks {
        std::function<void()> onOpen;
        std::function<void(std::string)> onText;
        std::function<void(std::string)> onBinary;
        std::function<void(int, std::string)> onClose;
        std::function<void(Error)> onError;
    };

    std::atomic<bool> destroyed{false};
    std::atomic<bool> openCalled{false};

    // Main thread.
    Callbacks callbacks;
    QWebSocket* socket = nullptr;
    QTimer* openTimer = nullptr;
    bool opened = false;
    bool closing = false;  // a closing handshake began (either side), so the close code is real
    bool ended = false;
    using SendDone = std::move_only_function<void(bool)>;
    struct Unsent {
        bool binary;
        std::string payload;
        SendDone done;
    };
    std::vector<Unsent> unsent;  // sent before the socket opened
    // Completions of sent messages, each with the count of bytes written to the socket by which the
    // message has left.
    std::deque<std::pair<std::uint64_t, SendDone>> leaving;
    std::uint64_t writtenTotal = 0;

    // Runs the work on the main thread: now when already there, else through the main queue.
    void onMain(std::move_only_function<void(Impl&)> work) {
        if (dispatch::mainQueue().isCurrent()) {
            work(*this);
            return;
        }
        dispatch::mainQueue().async([self = shared_from_this(), work = std::move(work)]() mutable {
            if (!self->destroyed.load()) work(*self);
        });
    }

    // Calls back through the main queue, so that a callback never runs inside a Qt signal and may close
    // or destroy the socket; events keep their order because the queue is first-in, first-out.
    void callBack(std::move_only_function<void(Callbacks&)> call) {
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::mainQueue().async([weak, call = std::move(call)]() mutable {
            auto self = weak.lock();
            if (self && !self->destroyed.load()) call(self->callbacks);
        });
    }

    void start(std::string url, Headers headers, std::size_t maxMessageSize, std::chrono::milliseconds openTimeout) {
        if (ended) return;  // closed before it was opened
        QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
        auto scheme = qurl.scheme().toLower();
        if (!qurl.isValid() || (scheme != "ws" && scheme != "wss") || qurl.host().isEmpty()) {
            fail(urlError(qurl.isValid() && scheme != "ws" && scheme != "wss" ? unsupportedURL : badURL));
            return;
        }
        QNetworkRequest request(qurl);
        for (const auto& [name, value] : headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

        socket = new QWebSocket();
        socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
        socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
        std::weak_ptr<Impl> weak = weak_from_this();
        QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
            if (auto self = weak.lock()) self->connected();
        });
        QObject::connect(socket, &QWebSocket::bytesWritten, socket, [weak](qint64 n) {
            if (auto self = weak.lock()) self->written(static_cast<std::uint64_t>(n));
        });
        QObject::connect(socket, &QWebSocket::aboutToClose, socket, [weak] {
            if (auto self = weak.lock()) self->closing = true;
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [weak] {
            if (auto self = weak.lock()) self->disconnected();
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString& text) {
            auto self = weak.lock();
            if (!self || self->ended) return;
            self->callBack([text = text.toStdString()](Callbacks& c) mutable {
                if (c.onText) c.onText(std::move(text));
            });
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray& bytes) {
            auto self = weak.lock();
            if (!self || self->ended) return;
            self->callBack([bytes = bytes.toStdString()](Callbacks& c) mutable {
                if (c.onBinary) c.onBinary(std::move(bytes));
            });
        });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [weak](QAbstractSocket::SocketError error) {
            auto self = weak.lock();
            if (!self || self->ended) return;
            self->fail(errorFromSocket(error, self->socket->errorString()));
        });

        openTimer = new QTimer(socket);
        openTimer->setSingleShot(true);
        QObject::connect(openTimer, &QTimer::timeout, socket, [weak] {
            auto self = weak.lock();
            if (self && !self->opened && !self->ended) self->fail(urlError(timedOut));
        });
        openTimer->start(openTimeout);
        socket->open(request);
    }

    void connected() {
        if (ended) return;
        opened = true;
        openTimer->stop();
        callBack([](Callbacks& c) {
            if (c.onOpen) c.onOpen();
        });
        for (auto& u : std::exchange(unsent, {})) send(u.binary, std::move(u.payload), std::move(u.done));
    }

    void send(bool binary, std::string payload, SendDone done = nullptr) {
        if (ended || closing) {
            if (done) reportSent(std::move(done), false);
            return;
        }
        if (!opened) {
            unsent.push_back(Unsent{binary, std::move(payload), std::move(done)});
            return;
        }
        if (binary)
            socket->sendBinaryMessage(QByteArray::fromStdString(payload));
        else
            socket->sendTextMessage(QString::fromStdString(payload));
        // Everything still buffered now, this message last, has left once that much more is written.
        if (!done) return;
        auto mark = writtenTotal + static_cast<std::uint64_t>(socket->bytesToWrite());
        if (mark <= writtenTotal)
            reportSent(std::move(done), true);  // written out at once
        else
            leaving.emplace_back(mark, std::move(done));
    }

    void written(std::uint64_t n) {
        writtenTotal += n;
        while (!leaving.empty() && leaving.front().first <= writtenTotal) {
            reportSent(std::move(leaving.front().second), true);
            leaving.pop_front();
        }
    }

    void reportSent(SendDone done, bool sent) {
        dispatch::mainQueue().async([done = std::move(done), sent]() mutable { done(sent); });
    }

    void close(int code, std::string reason) {
        if (ended || closing || !socket) return;  // without open() there is nothing to close
        if (!opened) {
            // Nothing to shake hands with yet: drop the attempt and report the caller's own close.
            end(code, std::move(reason));
            return;
        }
        // Qt takes every close code as its enum, own codes (3000-4999) included, and sends the number.
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromStdString(reason));
    }

    void disconnected() {
        if (ended) return;
        // Qt may report the end of a connection that never opened before it reports why.
        if (!opened) {
            auto error = socket->error();
            fail(error == QAbstractSocket::UnknownSocketError ? urlError(cannotConnectToHost)
                                                              : errorFromSocket(error, socket->errorString()));
        } else if (closing)
            end(static_cast<int>(socket->closeCode()), socket->closeReason().toStdString());
        else
            end(abnormalClosure, {});
    }

    void fail(Error error) {
        callBack([error = std::move(error)](Callbacks& c) mutable {
            if (c.onError) c.onError(std::move(error));
        });
        end(abnormalClosure, {});
    }

    // The one way the socket ends: onClose once, and the Qt socket goes away.
    void end(int code, std::string reason) {
        if (ended) return;
        ended = true;
        for (auto& u : std::exchange(unsent, {}))
            if (u.done) reportSent(std::move(u.done), false);
        for (auto& [mark, done] : std::exchange(leaving, {})) reportSent(std::move(done), false);
        callBack([code, reason = std::move(reason)](Callbacks& c) mutable {
            if (c.onClose) c.onClose(code, std::move(reason));
        });
        dropSocket();
    }

    void dropSocket() {
        if (!socket) return;
        QWebSocket* s = std::exchange(socket, nullptr);
        openTimer = nullptr;  // a child of the socket
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        s->abort();
        s->deleteLater();
    }
};

WebSocket::WebSocket() : impl_(std::make_shared<Impl>()) {}

WebSocket::~WebSocket() {
    impl_->destroyed.store(true);
    auto impl = std::move(impl_);
    auto teardown = [impl] {
        impl->ended = true;
        impl->dropSocket();
    };
    if (dispatch::mainQueue().isCurrent())
        teardown();
    else
        dispatch::mainQueue().async(std::move(teardown));
}

void WebSocket::open(std::string url, Headers headers, std::size_t maxMessageSize, std::chrono::milliseconds openTimeout) {
    if (impl_->openCalled.exchange(true)) return;
    Impl::Callbacks callbacks{onOpen, onText, onBinary, onClose, onError};
    impl_->onMain([=, callbacks = std::move(callbacks), url = std::move(url), headers = std::move(headers)](Impl& impl) mutable {
        impl.callbacks = std::move(callbacks);
        impl.start(std::move(url), std::move(headers), maxMessageSize, openTimeout);
    });
}

void WebSocket::sendText(std::string text) {
    impl_->onMain([text = std::move(text)](Impl& impl) mutable { impl.send(false, std::move(text)); });
}

void WebSocket::sendBinary(std::string bytes) {
    impl_->onMain([bytes = std::move(bytes)](Impl& impl) mutable { impl.send(true, std::move(bytes)); });
}

void WebSocket::sendBinary(std::string bytes, std::move_only_function<void(bool)> done) {
    impl_->onMain([bytes = std::move(bytes), done = std::move(done)](Impl& impl) mutable { impl.send(true, std::move(bytes), std::move(done)); });
}

void WebSocket::close(int code, std::string reason) {
    impl_->onMain([code, reason = std::move(reason)](Impl& impl) mutable { impl.close(code, std::move(reason)); });
}

}  // namespace kn::net
