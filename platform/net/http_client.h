#pragma once
// An HTTP(S) client for the program's JSON requests, with its own limit on connections per host.
//
// Outcome: every HTTP answer, whatever its status, is a value (HttpResponse with status, headers and
// body), because servers explain a 4xx or 5xx in a JSON body that the caller must read. An error
// (url_error.h codes, httpStatus 0) means no complete answer arrived: a transport failure, the
// timeout, a cancel, or an address that is not http/https. HttpResponse::statusError() turns a non-2xx
// answer into an Error that carries the status, for callers that treat those as failures.
//
// Completion: runs exactly once per request, on the main queue, also when the request is cancelled or
// the client is destroyed first (then with the cancelled error).
//
// Per-host limit: at most maxConnectionsPerHost requests to one scheme+host+port are in flight at once;
// later ones wait in first-in, first-out order. The network layer opens a connection only for a
// request in flight and keeps idle ones for reuse, so the limit on requests is also the limit on
// connections. A request's timeout counts from the moment it leaves the wait and starts, so a request
// queued behind long polls is not failed for time it spent waiting.
//
// Threads: send() and cancel() may be called from any thread. The network objects live on the main
// thread, so the client needs the real main loop (not a ManualClock). The client may be destroyed on
// any thread; requests still open then complete with the cancelled error.
//
// Redirects are followed, except from https to http. Over https the server may agree on HTTP/2, which
// carries the host's requests in one connection.
//
// TLS uses the system's trusted certificates; no check is turned off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/net/url_error.h"

namespace kn::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // The whole request, from its start (not from its call to send()) to the last byte of the answer.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct HttpResponse {
    int status = 0;
    Headers headers;  // as the server sent them, in order
    std::string body;

    bool isSuccess() const { return status >= 200 && status < 300; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body read as JSON; a body that is not JSON gives an error that carries the status.
    Result<Json> json() const;
    // An error that carries the status and, as message, the body (what the server said).
    Error statusError() const;
};

using HttpCompletion = std::move_only_function<void(Result<HttpResponse>)>;

// An HTTP proxy (for https addresses it tunnels with CONNECT).
struct HttpProxy {
    std::string host;
    std::uint16_t port = 0;
};

struct HttpClientOptions {
    int maxConnectionsPerHost = 4;   // at least 1
    std::optional<HttpProxy> proxy;  // none: connect directly
};

// A handle on one request. Copies refer to the same request; a default handle refers to none.
class RequestHandle {
public:
    RequestHandle() = default;
    // Stops the request. If its completion has not started yet, it runs (once) with the cancelled
    // error, whether or not the answer had already arrived; otherwise nothing happens. Any thread.
    void cancel() const;

    struct Call;
    explicit RequestHandle(std::weak_ptr<Call> call) : call_(std::move(call)) {}

private:
    std::weak_ptr<Call> call_;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    RequestHandle send(HttpRequest request, HttpCompletion completion);

    // A POST of the JSON value with "Content-Type: application/json" and "Accept: application/json".
    RequestHandle postJSON(std::string url, const Json& body, std::chrono::milliseconds timeout, HttpCompletion completion);
    // A GET with "Accept: application/json".
    RequestHandle getJSON(std::string url, std::chrono::milliseconds timeout, HttpCompletion completion);

    struct Engine;

private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace kn::net
