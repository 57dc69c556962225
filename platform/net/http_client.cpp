// The HTTP client on Qt Network. Every Qt object and every field marked "main thread" below is touched
// only on the main thread; the rest of the program reaches them by posting to the main queue.

#include "platform/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/dispatch/dispatch.h"

namespace kn::net {

struct RequestHandle::Call {
    // Guarded by mutex; touched from any thread.
    std::mutex mutex;
    HttpCompletion completion;  // taken out exactly once, by the delivery that runs it
    bool cancelRequested = false;

    std::weak_ptr<HttpClient::Engine> engine;

    // Main thread.
    enum class State { created, waiting, running, ended };
    State state = State::created;
    HttpRequest request;
    QUrl url;
    std::string hostKey;
    QPointer<QNetworkReply> reply;
};

namespace {

using Call = RequestHandle::Call;
using CallPtr = std::shared_ptr<Call>;

// Hands the outcome to the completion on the main queue. Whichever delivery runs first takes the
// completion; a later one finds it gone. A cancel that came before the completion was taken wins over
// an answer, so that a caller who cancelled never sees the answer.
void deliver(const CallPtr& call, Result<HttpResponse> result) {
    dispatch::mainQueue().async([call, result = std::move(result)]() mutable {
        HttpCompletion completion;
        {
            std::lock_guard lock(call->mutex);
            if (!call->completion) return;
            completion = std::move(call->completion);
            call->completion = nullptr;
            if (call->cancelRequested) result = std::unexpected(urlError(cancelled));
        }
        completion(std::move(result));
    });
}

Error errorFromReply(QNetworkReply::NetworkError error, const QString& detail) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyAuthenticationRequiredError: return urlError(cannotConnectToHost);
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::NetworkSessionFailedError: return urlError(networkConnectionLost);
        case QNetworkReply::TemporaryNetworkFailureError: return urlError(notConnectedToInternet);
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyNotFoundError: return urlError(cannotFindHost);
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError: return urlError(timedOut);
        case QNetworkReply::OperationCanceledError: return urlError(cancelled);
        case QNetworkReply::SslHandshakeFailedError: return urlError(secureConnectionFailed);
        case QNetworkReply::TooManyRedirectsError: return urlError(httpTooManyRedirects);
        case QNetworkReply::ProtocolUnknownError: return urlError(unsupportedURL);
        case QNetworkReply::ProtocolFailure: return urlError(badServerResponse);
        default: return urlError(unknown, detail.toStdString());
    }
}

// Qt reports HTTP answers with a 4xx or 5xx status as errors of these ranges; they are answers all
// the same, and their body is the server's explanation.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    int e = static_cast<int>(error);
    return (e >= 201 && e <= 299) || error == QNetworkReply::ProtocolInvalidOperationError || (e >= 401 && e <= 499);
}

}  // namespace

struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
    explicit Engine(HttpClientOptions o) : options(std::move(o)) {
        options.maxConnectionsPerHost = std::max(1, options.maxConnectionsPerHost);
    }

    HttpClientOptions options;
    std::atomic<bool> closed{false};

    // Main thread.
    struct Host {
        int running = 0;
        std::deque<CallPtr> waiting;
    };
    QNetworkAccessManager* manager = nullptr;
    std::map<std::string, Host> hosts;
    std::set<CallPtr> open;

    QNetworkAccessManager& network() {
        if (!manager) {
            manager = new QNetworkAccessManager();
            if (options.proxy)
                manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(options.proxy->host),
                                                options.proxy->port));
            else
                manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        }
        return *manager;
    }

    void submit(const CallPtr& call) {
        if (closed.load()) {
            deliver(call, std::unexpected(urlError(cancelled)));
            return;
        }
        QUrl url(QString::fromStdString(call->request.url), QUrl::StrictMode);
        auto scheme = url.scheme().toLower();
        // Only http and https: Qt would also read file: and data: addresses, which an address that came
        // from a server must never reach.
        URLErrorCode invalid = !url.isValid()                           ? badURL
                               : (scheme != "http" && scheme != "https") ? unsupportedURL
                               : url.host().isEmpty()                    ? badURL
                                                                         : URLErrorCode{0};
        if (invalid != 0) {
            call->state = Call::State::ended;
            deliver(call, std::unexpected(urlError(invalid)));
            return;
        }
        call->url = url;
        int port = url.port(scheme == "https" ? 443 : 80);
        call->hostKey = scheme.toStdString() + "://" + url.host().toLower().toStdString() + ":" + std::to_string(port);
        call->state = Call::State::waiting;
        open.insert(call);
        hosts[call->hostKey].waiting.push_back(call);
        pump(call->hostKey);
    }

    // Starts waiting requests of the host while it has free connections.
    void pump(const std::string& key) {
        auto it = hosts.find(key);
        if (it == hosts.end()) return;
        auto& host = it->second;
        while (!closed.load() && host.running < options.maxConnectionsPerHost && !host.waiting.empty()) {
            CallPtr call = std::move(host.waiting.front());
            host.waiting.pop_front();
            ++host.running;
            start(call);
        }
        if (host.running == 0 && host.waiting.empty()) hosts.erase(it);
    }

    void start(const CallPtr& call) {
        call->state = Call::State::running;
        const auto& r = call->request;
        QNetworkRequest request(call->url);
        for (const auto& [name, value] : r.headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        QByteArray verb = QByteArray::fromStdString(r.method).toUpper();
        QByteArray body = QByteArray::fromStdString(r.body);
        auto& nam = network();
        QNetworkReply* reply;
        if (verb == "GET" && body.isEmpty())
            reply = nam.get(request);
        else if (verb == "POST")
            reply = nam.post(request, body);
        else if (verb == "PUT")
            reply = nam.put(request, body);
        else
            reply = nam.sendCustomRequest(request, verb, body);
        call->reply = reply;

        std::weak_ptr<Engine> weak = weak_from_this();
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, call] {
            if (auto self = weak.lock()) self->replyFinished(call);
        });
        auto* timer = new QTimer(reply);  // goes away with the reply
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, reply, [weak, call] {
            if (auto self = weak.lock()) self->finish(call, std::unexpected(urlError(timedOut)));
        });
        timer->start(r.timeout);
    }

    void replyFinished(const CallPtr& call) {
        if (call->state != Call::State::running || !call->reply) return;
        QNetworkReply& reply = *call->reply;
        auto error = reply.error();
        QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (error == QNetworkReply::NoError || isHttpStatusError(error))) {
            HttpResponse response;
            response.status = status.toInt();
            for (const auto& [name, value] : reply.rawHeaderPairs())
                response.headers.emplace_back(name.toStdString(), value.toStdString());
            response.body = reply.readAll().toStdString();
            finish(call, std::move(response));
        } else {
            finish(call, std::unexpected(errorFromReply(error, reply.errorString())));
        }
    }

    // Ends the request with the outcome, frees its place and starts the next waiting request.
    void finish(const CallPtr& call, Result<HttpResponse> result) {
        if (call->state == Call::State::ended || call->state == Call::State::created) return;
        auto previous = call->state;
        call->state = Call::State::ended;  // before abort(), whose finished signal must find the call ended
        open.erase(call);
        if (previous == Call::State::waiting) {
            auto& waiting = hosts[call->hostKey].waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), call), waiting.end());
        } else {
            --hosts[call->hostKey].running;
            if (QNetworkReply* reply = call->reply) {
                call->reply = nullptr;
                if (reply->isRunning()) reply->abort();
                reply->deleteLater();
            }
        }
        deliver(call, std::move(result));
        pump(call->hostKey);
    }

    void cancel(const CallPtr& call) { finish(call, std::unexpected(urlError(cancelled))); }

    void shutdown() {
        closed.store(true);
        auto calls = open;
        for (const auto& call : calls) cancel(call);
        if (manager) manager->deleteLater();
        manager = nullptr;
    }
};

void RequestHandle::cancel() const {
    CallPtr call = call_.lock();
    if (!call) return;
    {
        std::lock_guard lock(call->mutex);
        if (!call->completion || call->cancelRequested) return;
        call->cancelRequested = true;
    }
    std::weak_ptr<HttpClient::Engine> weak = call->engine;
    dispatch::mainQueue().async([call, weak] {
        if (auto engine = weak.lock())
            engine->cancel(call);
        else
            deliver(call, std::unexpected(urlError(cancelled)));
    });
}

HttpClient::HttpClient(HttpClientOptions options) : engine_(std::make_shared<Engine>(std::move(options))) {}

HttpClient::~HttpClient() {
    auto engine = std::move(engine_);
    engine->closed.store(true);
    if (dispatch::mainQueue().isCurrent())
        engine->shutdown();
    else
        dispatch::mainQueue().async([engine] { engine->shutdown(); });
}

RequestHandle HttpClient::send(HttpRequest request, HttpCompletion completion) {
    auto call = std::make_shared<Call>();
    call->completion = std::move(completion);
    call->request = std::move(request);
    call->engine = engine_;
    if (dispatch::mainQueue().isCurrent()) {
        engine_->submit(call);
    } else {
        std::weak_ptr<Engine> weak = engine_;
        dispatch::mainQueue().async([weak, call] {
            if (auto engine = weak.lock())
                engine->submit(call);
            else
                deliver(call, std::unexpected(urlError(cancelled)));
        });
    }
    return RequestHandle(call);
}

RequestHandle HttpClient::postJSON(std::string url, const Json& body, std::chrono::milliseconds timeout,
                                   HttpCompletion completion) {
    HttpRequest request{"POST", std::move(url),
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        body.dump(), timeout};
    return send(std::move(request), std::move(completion));
}

RequestHandle HttpClient::getJSON(std::string url, std::chrono::milliseconds timeout, HttpCompletion completion) {
    HttpRequest request{"GET", std::move(url), {{"Accept", "application/json"}}, {}, timeout};
    return send(std::move(request), std::move(completion));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    auto same = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
    };
    for (const auto& [n, v] : headers)
        if (same(n, name)) return v;
    return std::nullopt;
}

Result<Json> HttpResponse::json() const {
    Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        Error error = urlError(badServerResponse, "The server's answer is not JSON.");
        error.httpStatus = status;
        return std::unexpected(error);
    }
    return value;
}

Error HttpResponse::statusError() const {
    Error error = urlError(badServerResponse, "The server answered with status " + std::to_string(status) + ".");
    error.httpStatus = status;
    return error;
}

}  // namespace kn::net
