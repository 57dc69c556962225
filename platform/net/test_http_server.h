#pragma once
// A small HTTP/1.1 server for the client's tests. It runs on its own thread, so that it answers while
// a test holds the main thread, and it keeps connections alive between requests like a real server.
// It answers each request as the handler says, after the answer's delay, and counts connections.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_client.h"

class QThread;
class QObject;

namespace kn::net::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as written in the request line
    Headers headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::string body;
    Headers headers;
    std::chrono::milliseconds delay{0};
};

class TestHttpServer {
public:
    // The handler runs on the server's thread. Without one every request gets 200 with "{}".
    using Handler = std::function<Answer(const ReceivedRequest&)>;
    explicit TestHttpServer(Handler handler = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>

    std::vector<ReceivedRequest> requests() const;
    int answered() const;
    int connectionsAccepted() const;
    int maxOpenConnections() const;  // most TCP connections open at one moment
    int maxRequestsInProgress() const;  // most requests received and not yet answered at one moment

    struct State;

private:
    std::shared_ptr<State> state_;
    QThread* thread_;
    QObject* context_;
};

}  // namespace kn::net::testing
