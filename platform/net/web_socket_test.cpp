#include "platform/net/web_socket.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <optional>

#include "platform/dispatch/dispatch.h"
#include "testing/main_loop.h"

namespace kn::net {
namespace {

using namespace std::chrono_literals;
using kn::testing::runFor;
using kn::testing::runUntil;

// An echo server on loopback. Besides echoing, "close-me" makes it close with 4001 "done", "big:<n>"
// makes it send n bytes, and "drop" makes it cut the TCP connection without a closing handshake.
class EchoServer {
public:
    EchoServer() : server_("test", QWebSocketServer::NonSecureMode) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            QWebSocket* socket = server_.nextPendingConnection();
            turnHeader = socket->request().rawHeader("X-Kestrelon-Turn").toStdString();
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
                if (text == "close-me")
                    socket->close(static_cast<QWebSocketProtocol::CloseCode>(4001), "done");
                else if (text == "drop")
                    socket->abort();
                else if (text.startsWith("big:"))
                    socket->sendBinaryMessage(QByteArray(text.mid(4).toInt(), 'x'));
                else
                    socket->sendTextMessage(text);
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [socket](const QByteArray& bytes) { socket->sendBinaryMessage(bytes); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
                closeCode = static_cast<int>(socket->closeCode());
                closeReason = socket->closeReason().toStdString();
                socket->deleteLater();
            });
        });
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_.serverPort()) + "/turn"; }

    std::string turnHeader;
    std::optional<int> closeCode;
    std::string closeReason;

private:
    QWebSocketServer server_;
};

// Everything a socket reported, in order.
struct Events {
    std::vector<std::string> log;
    std::vector<std::string> texts, binaries;
    std::optional<Error> error;
    int closes = 0;
    int closeCode = 0;
    std::string closeReason;
    bool allOnMain = true;
};

void attach(WebSocket& ws, const std::shared_ptr<Events>& e) {
    auto note = [e](std::string what) {
        e->allOnMain = e->allOnMain && dispatch::mainQueue().isCurrent();
        e->log.push_back(std::move(what));
    };
    ws.onOpen = [note] { note("open"); };
    ws.onText = [e, note](std::string text) {
        note("text");
        e->texts.push_back(std::move(text));
    };
    ws.onBinary = [e, note](std::string bytes) {
        note("binary");
        e->binaries.push_back(std::move(bytes));
    };
    ws.onError = [e, note](Error error) {
        note("error");
        e->error = std::move(error);
    };
    ws.onClose = [e, note](int code, std::string reason) {
        note("close");
        ++e->closes;
        e->closeCode = code;
        e->closeReason = std::move(reason);
    };
}

TEST(WebSocket, EchoesTextAndBinaryWithTheHandshakeHeaders) {
    EchoServer server;
    WebSocket ws;
    auto e = std::make_shared<Events>();
    attach(ws, e);
    ws.open(server.url(), {{"X-Kestrelon-Turn", "cred-123"}});
    ws.sendText("hello, ünïcode");  // before the socket is open: sent once it is
    const std::string bytes("\x00\x01\xff\x80 binary", 11);
    ws.sendBinary(bytes);
    ASSERT_TRUE(runUntil([&] { return e->texts.size() == 1 && e->binaries.size() == 1; }));
    EXPECT_EQ(e->log.front(), "open");
    EXPECT_EQ(e->texts[0], "hello, ünïcode");
    EXPECT_EQ(e->binaries[0], bytes);
    EXPECT_EQ(server.turnHeader, "cred-123");
    EXPECT_TRUE(e->allOnMain);
}

TEST(WebSocket, ReportsTheCloseCodeAndReasonOfEitherSide) {
    struct Case {
        std::string name;
        bool clientCloses;
        int code;
        std::string reason;
    };
    for (const auto& c : {Case{"client", true, 4000, "bye"}, Case{"server", false, 4001, "done"}}) {
        SCOPED_TRACE(c.name);
        EchoServer server;
        WebSocket ws;
        auto e = std::make_shared<Events>();
        attach(ws, e);
        ws.open(server.url());
        ASSERT_TRUE(runUntil([&] { return !e->log.empty(); }));
        if (c.clientCloses)
            ws.close(c.code, c.reason);
        else
            ws.sendText("close-me");
        ASSERT_TRUE(runUntil([&] { return e->closes > 0 && server.closeCode; }));
        runFor(50ms);
        EXPECT_EQ(e->closes, 1);
        EXPECT_EQ(e->closeCode, c.code);
        EXPECT_EQ(e->closeReason, c.reason);
        EXPECT_EQ(*server.closeCode, c.code);
        EXPECT_FALSE(e->error);
        ws.sendText("after close");  // dropped, no crash
    }
}

TEST(WebSocket, ClosesWith1009PastTheMessageLimit) {
    EchoServer server;
    WebSocket ws;
    auto e = std::make_shared<Events>();
    attach(ws, e);
    ws.open(server.url(), {}, 1024);
    ws.sendText("big:1024");
    ws.sendText("big:2000");
    ASSERT_TRUE(runUntil([&] { return e->closes > 0 && server.closeCode; }));
    ASSERT_EQ(e->binaries.size(), 1u);
    EXPECT_EQ(e->binaries[0].size(), 1024u);
    EXPECT_EQ(e->closeCode, 1009);
    EXPECT_EQ(*server.closeCode, 1009);
}

TEST(WebSocket, FailuresReportAnErrorThenOneAbnormalClose) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    auto refused = "ws://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
    closed.close();
    // Accepts TCP but never answers the handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto mute = "ws://127.0.0.1:" + std::to_string(silent.serverPort()) + "/";
    EchoServer server;

    struct Case {
        std::string name;
        std::string url;
        std::optional<URLErrorCode> code;  // none: no onError, only the abnormal close
        bool dropAfterOpen = false;
    };
    const std::vector<Case> cases = {
        {"refused", refused, cannotConnectToHost},
        {"handshake timeout", mute, timedOut},
        {"not ws", "http://127.0.0.1/", unsupportedURL},
        {"dropped", server.url(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocket ws;
        auto e = std::make_shared<Events>();
        attach(ws, e);
        ws.open(c.url, {}, WebSocket::defaultMaxMessageSize, 300ms);
        if (c.dropAfterOpen) ws.sendText("drop");
        ASSERT_TRUE(runUntil([&] { return e->closes > 0; }));
        runFor(50ms);
        EXPECT_EQ(e->closes, 1);
        EXPECT_EQ(e->closeCode, 1006);
        EXPECT_EQ(e->log.back(), "close");
        if (c.code) {
            ASSERT_TRUE(e->error);
            EXPECT_EQ(e->error->code, *c.code);
            EXPECT_EQ(e->log, (std::vector<std::string>{"error", "close"}));
        }
    }
}

TEST(WebSocket, DestroyedSocketCallsNothingBack) {
    EchoServer server;
    auto e = std::make_shared<Events>();
    {
        WebSocket ws;
        attach(ws, e);
        ws.open(server.url());
        ASSERT_TRUE(runUntil([&] { return !e->log.empty(); }));
        ws.sendText("echo me");
    }
    ASSERT_TRUE(runUntil([&] { return server.closeCode.has_value(); }));
    runFor(50ms);
    EXPECT_EQ(e->log, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace kn::net

namespace kn::net {
namespace {

// Completions of sent messages come in order, after the bytes left, and a message that cannot leave
// any more learns so.
TEST(WebSocket, SendCompletionsFollowTheBytesOut) {
    EchoServer server;
    WebSocket ws;
    auto e = std::make_shared<Events>();
    attach(ws, e);
    ws.open(server.url());
    std::vector<std::pair<int, bool>> done;
    ws.sendBinary(std::string(900 << 10, 'a'), [&](bool sent) { done.emplace_back(1, sent); });  // before open
    ws.sendBinary("small", [&](bool sent) { done.emplace_back(2, sent); });
    ASSERT_TRUE(runUntil([&] { return done.size() == 2; }, 10s));
    EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    ws.close();
    ASSERT_TRUE(runUntil([&] { return e->closes == 1; }));
    ws.sendBinary("late", [&](bool sent) { done.emplace_back(3, sent); });
    ASSERT_TRUE(runUntil([&] { return done.size() == 3; }));
    EXPECT_EQ(done.back(), (std::pair<int, bool>{3, false}));
}

}  // namespace
}  // namespace kn::net
