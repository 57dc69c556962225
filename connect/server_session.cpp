#include "connect/server_session.h"

#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

class HttpTask : public ServerTask {
public:
    void cancel() override { handle.cancel(); }
    bool isRunning() const override { return running; }

    net::RequestHandle handle;
    bool running = true;  // touched only on the main queue
};

// A task that never went out; its answer is already queued.
class RefusedTask : public ServerTask {
public:
    void cancel() override {}
    bool isRunning() const override { return false; }
};

class HttpServerSession : public ServerSession {
public:
    explicit HttpServerSession(int perHost) : client_(net::HttpClientOptions{perHost, std::nullopt}) {}

    std::shared_ptr<ServerTask> start(net::HttpRequest request, ServerReplyHandler done) override {
        if (invalidated_ || !headersAreSafe(request.headers)) {
            std::string why = invalidated_ ? "The connection to the server was closed." : "A request header holds a line break.";
            auto answer = invalidated_ ? ServerReply(std::unexpected(net::urlError(net::cancelled, why)))
                                       : ServerReply(failure(why));
            dispatch::mainQueue().async([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
            return std::make_shared<RefusedTask>();
        }
        // The session's own limit: no request waits longer than 40 s for its answer.
        request.timeout = std::min<std::chrono::milliseconds>(request.timeout, std::chrono::seconds(40));
        auto task = std::make_shared<HttpTask>();
        std::weak_ptr<HttpTask> weak = task;
        task->handle = client_.send(std::move(request), [weak, done = std::move(done)](ServerReply reply) mutable {
            if (auto t = weak.lock()) t->running = false;
            done(std::move(reply));
        });
        tasks_.push_back(weak);
        std::erase_if(tasks_, [](auto& w) {
            auto t = w.lock();
            return !t || !t->running;
        });
        return task;
    }

    void invalidateAndCancel() override {
        invalidated_ = true;
        auto tasks = std::move(tasks_);
        for (auto& w : tasks)
            if (auto t = w.lock()) t->cancel();
    }

private:
    net::HttpClient client_;
    std::vector<std::weak_ptr<HttpTask>> tasks_;
    bool invalidated_ = false;
};

std::function<std::shared_ptr<ServerSession>()>& factorySlot() {
    static std::function<std::shared_ptr<ServerSession>()> slot;
    return slot;
}

std::shared_ptr<ServerSession>& sharedSlot() {
    static std::shared_ptr<ServerSession> slot;
    return slot;
}

}  // namespace

bool headersAreSafe(const net::Headers& headers) {
    for (auto& [name, value] : headers)
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) return false;
    return true;
}

std::shared_ptr<ServerSession> makeServerSession() {
    if (auto& f = factorySlot()) return f();
    return std::make_shared<HttpServerSession>(4);
}

ServerSession& sharedServerSession() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<HttpServerSession>(6);
    return *slot;
}

void setServerSessionFactory(std::function<std::shared_ptr<ServerSession>()> factory) { factorySlot() = std::move(factory); }
void setSharedServerSession(std::shared_ptr<ServerSession> session) { sharedSlot() = std::move(session); }

}  // namespace kn
