#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <map>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/net/test_http_server.h"
#include "testing/main_loop.h"

namespace kn::net {
namespace {

using namespace std::chrono_literals;
using kn::testing::runFor;
using kn::testing::runUntil;
using testing::Answer;
using testing::ReceivedRequest;
using testing::TestHttpServer;

// What one request's completion saw: how often it ran, on which queue, and its last outcome.
struct Outcome {
    std::atomic<int> calls{0};
    bool onMain = true;
    std::optional<Result<HttpResponse>> result;
};
using OutcomePtr = std::shared_ptr<Outcome>;

HttpCompletion record(const OutcomePtr& outcome) {
    return [outcome](Result<HttpResponse> result) {
        outcome->onMain = outcome->onMain && dispatch::mainQueue().isCurrent();
        outcome->result = std::move(result);
        ++outcome->calls;
    };
}

HttpClientOptions limit(int connections) { return {.maxConnectionsPerHost = connections, .proxy = {}}; }

HttpRequest get(std::string url, std::chrono::milliseconds timeout = 2s) { return {"GET", std::move(url), {}, {}, timeout}; }

TEST(HttpClient, EveryStatusIsAnAnswerWithHeadersAndBody) {
    struct Case {
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {200, R"({"ok":true})"}, {204, ""}, {401, R"({"error":"login needed"})"}, {500, R"({"error":"broken"})"}};
    TestHttpServer server([](const ReceivedRequest& r) {
        int status = std::stoi(r.target.substr(r.target.rfind('/') + 1));
        std::map<int, std::string> bodies = {
            {200, R"({"ok":true})"}, {204, ""}, {401, R"({"error":"login needed"})"}, {500, R"({"error":"broken"})"}};
        return Answer{status, bodies[status], {{"X-Kestrelon-Test", "yes"}}, {}};
    });
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto outcome = std::make_shared<Outcome>();
        client.getJSON(server.url("/status/" + std::to_string(c.status)), 2s, record(outcome));
        ASSERT_TRUE(runUntil([&] { return outcome->calls > 0; }));
        EXPECT_TRUE(outcome->onMain);
        ASSERT_TRUE(outcome->result->has_value()) << outcome->result->error().message;
        const HttpResponse& response = **outcome->result;
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("x-kestrelon-test"), "yes");
        EXPECT_EQ(response.isSuccess(), c.status < 300);
        EXPECT_EQ(response.statusError().httpStatus, c.status);
        if (c.body.empty()) {
            ASSERT_FALSE(response.json().has_value());
            EXPECT_EQ(response.json().error().httpStatus, 204);
        } else {
            EXPECT_EQ(response.json().value(), Json::parse(c.body));
        }
    }
    EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
}

TEST(HttpClient, SendsMethodHeadersAndBodyFromAnyThread) {
    TestHttpServer server;
    HttpClient client;
    auto posted = std::make_shared<Outcome>();
    auto put = std::make_shared<Outcome>();
    auto worker = dispatch::makeSerialQueue("kestrelon.net.test");
    worker->async([&] {
        client.postJSON(server.url("/api.php"), Json{{"cmd", "hello"}, {"id", 123456789}}, 2s, record(posted));
        client.send({"PUT", server.url("/put"), {{"Authorization", "Bearer abc"}}, "raw bytes", 2s}, record(put));
    });
    ASSERT_TRUE(runUntil([&] { return posted->calls > 0 && put->calls > 0; }));
    EXPECT_TRUE(posted->onMain && put->onMain);
    EXPECT_EQ(posted->result->value().status, 200);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::sort(requests.begin(), requests.end(), [](auto& a, auto& b) { return a.method < b.method; });
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api.php");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(requests[0].body), (Json{{"cmd", "hello"}, {"id", 123456789}}));
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer abc");
    EXPECT_EQ(requests[1].body, "raw bytes");
}

TEST(HttpClient, FailuresWithoutAnAnswerAreErrors) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    auto refusedPort = std::to_string(closed.serverPort());
    closed.close();

    struct Case {
        std::string url;
        URLErrorCode code;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + refusedPort + "/", cannotConnectToHost},
        {"ftp://127.0.0.1/file", unsupportedURL},
        {"file:///etc/passwd", unsupportedURL},
        {"http:///nohost", badURL},
        {"not an address", badURL},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto outcome = std::make_shared<Outcome>();
        client.send(get(c.url), record(outcome));
        EXPECT_EQ(outcome->calls, 0);  // never inside send()
        ASSERT_TRUE(runUntil([&] { return outcome->calls > 0; }));
        ASSERT_FALSE(outcome->result->has_value());
        EXPECT_EQ(outcome->result->error().domain, urlErrorDomain);
        EXPECT_EQ(outcome->result->error().code, c.code);
        EXPECT_EQ(outcome->result->error().httpStatus, 0);
    }
}

TEST(HttpClient, TimesOutAndCountsTheTimeoutFromTheStart) {
    TestHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/hang") return Answer{200, "{}", {}, 3s};
        if (r.target == "/slow") return Answer{200, "{}", {}, 500ms};
        return Answer{};
    });
    {
        HttpClient client;
        auto outcome = std::make_shared<Outcome>();
        auto started = std::chrono::steady_clock::now();
        client.send(get(server.url("/hang"), 200ms), record(outcome));
        ASSERT_TRUE(runUntil([&] { return outcome->calls > 0; }));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        ASSERT_FALSE(outcome->result->has_value());
        EXPECT_TRUE(isURLError(outcome->result->error(), timedOut));
    }
    {
        // With one connection, the second request waits 500 ms behind the first: longer than its own
        // 300 ms timeout, which only starts when it does.
        HttpClient client(limit(1));
        auto first = std::make_shared<Outcome>();
        auto second = std::make_shared<Outcome>();
        client.send(get(server.url("/slow")), record(first));
        client.send(get(server.url("/quick"), 300ms), record(second));
        ASSERT_TRUE(runUntil([&] { return first->calls > 0 && second->calls > 0; }));
        EXPECT_TRUE(first->result->has_value());
        EXPECT_TRUE(second->result->has_value());
    }
}

TEST(HttpClient, NeverOpensMoreConnectionsPerHostThanAllowed) {
    struct Case {
        int limit;
        int requests;
        std::chrono::milliseconds delay;
    };
    for (const auto& c : {Case{4, 6, 300ms}, Case{2, 30, 0ms}, Case{1, 5, 20ms}}) {
        SCOPED_TRACE(c.limit);
        TestHttpServer server([&](const ReceivedRequest&) { return Answer{200, "{}", {}, c.delay}; });
        HttpClient client(limit(c.limit));
        std::vector<OutcomePtr> outcomes;
        for (int i = 0; i < c.requests; ++i) {
            outcomes.push_back(std::make_shared<Outcome>());
            client.getJSON(server.url("/poll?n=" + std::to_string(i)), 2s, record(outcomes.back()));
        }
        ASSERT_TRUE(runUntil([&] {
            return std::ranges::all_of(outcomes, [](auto& o) { return o->calls > 0; });
        }));
        for (auto& o : outcomes) EXPECT_EQ(o->result->value().status, 200);
        EXPECT_LE(server.maxOpenConnections(), c.limit);
        EXPECT_LE(server.maxRequestsInProgress(), c.limit);
        if (c.delay >= 300ms) {
            EXPECT_EQ(server.maxRequestsInProgress(), c.limit);  // the limit is also used
        }
        // Waiting requests start in the order they were sent.
        auto requests = server.requests();
        if (c.limit == 1) {
            for (int i = 0; i < c.requests; ++i) EXPECT_EQ(requests.at(i).target, "/poll?n=" + std::to_string(i));
        }
    }
}

TEST(HttpClient, CancelRunsTheCompletionOnceWithTheCancelledError) {
    TestHttpServer server([](const ReceivedRequest& r) {
        return Answer{200, "{}", {}, r.target == "/hang" ? 3s : 0ms};
    });
    HttpClient client(limit(1));

    // In flight, cancelled twice.
    auto inFlight = std::make_shared<Outcome>();
    auto handle = client.send(get(server.url("/hang"), 5s), record(inFlight));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    // Waiting behind it: it never reaches the server.
    auto waiting = std::make_shared<Outcome>();
    auto waitingHandle = client.send(get(server.url("/never")), record(waiting));
    waitingHandle.cancel();
    ASSERT_TRUE(runUntil([&] { return waiting->calls > 0; }));
    EXPECT_EQ(inFlight->calls, 0);
    handle.cancel();
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return inFlight->calls > 0; }));

    // After its completion ran, a cancel changes nothing.
    auto done = std::make_shared<Outcome>();
    auto doneHandle = client.send(get(server.url("/quick")), record(done));
    ASSERT_TRUE(runUntil([&] { return done->calls > 0; }));
    doneHandle.cancel();

    runFor(200ms);
    EXPECT_EQ(inFlight->calls, 1);
    EXPECT_EQ(waiting->calls, 1);
    EXPECT_EQ(done->calls, 1);
    EXPECT_TRUE(isURLError(inFlight->result->error(), cancelled));
    EXPECT_TRUE(isURLError(waiting->result->error(), cancelled));
    EXPECT_TRUE(done->result->has_value());
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, CancelAfterTheAnswerArrivedStillRunsOnceCancelled) {
    TestHttpServer server([](const ReceivedRequest&) { return Answer{200, "{}", {}, 100ms}; });
    HttpClient client;
    auto outcome = std::make_shared<Outcome>();
    auto handle = client.send(get(server.url("/answer")), record(outcome));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    // Hold the main thread while the answer is written and arrives, so that it is there, unread,
    // when the cancel comes.
    while (server.answered() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcome->calls, 0);
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome->calls > 0; }));
    runFor(100ms);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(isURLError(outcome->result->error(), cancelled));
}

TEST(HttpClient, CancelsRacingWithAnswersFromAnotherThreadCompleteOnce) {
    TestHttpServer server([](const ReceivedRequest& r) {
        return Answer{200, "{}", {}, std::chrono::milliseconds(std::stoi(r.target.substr(3)) % 7)};
    });
    HttpClient client(limit(4));
    auto worker = dispatch::makeSerialQueue("kestrelon.net.test");
    constexpr int count = 60;
    std::vector<OutcomePtr> outcomes(count);
    for (auto& o : outcomes) o = std::make_shared<Outcome>();
    worker->async([&] {
        for (int i = 0; i < count; ++i) {
            auto handle = client.send(get(server.url("/r/" + std::to_string(i))), record(outcomes[i]));
            worker->asyncAfter(std::chrono::milliseconds(i % 11), [handle] { handle.cancel(); });
        }
    });
    ASSERT_TRUE(runUntil([&] { return std::ranges::all_of(outcomes, [](auto& o) { return o->calls > 0; }); }));
    runFor(100ms);
    for (auto& o : outcomes) {
        EXPECT_EQ(o->calls, 1);
        EXPECT_TRUE(o->onMain);
        if (!o->result->has_value()) {
            EXPECT_TRUE(isURLError(o->result->error(), cancelled));
        }
    }
}

TEST(HttpClient, DestroyingTheClientCancelsOpenRequests) {
    TestHttpServer server([](const ReceivedRequest&) { return Answer{200, "{}", {}, 3s}; });
    auto client = std::make_unique<HttpClient>(limit(1));
    auto running = std::make_shared<Outcome>();
    auto waiting = std::make_shared<Outcome>();
    client->send(get(server.url("/a"), 5s), record(running));
    client->send(get(server.url("/b"), 5s), record(waiting));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    client.reset();
    ASSERT_TRUE(runUntil([&] { return running->calls > 0 && waiting->calls > 0; }));
    runFor(50ms);
    EXPECT_EQ(running->calls, 1);
    EXPECT_EQ(waiting->calls, 1);
    EXPECT_TRUE(isURLError(running->result->error(), cancelled));
    EXPECT_TRUE(isURLError(waiting->result->error(), cancelled));
}

TEST(HttpClient, GoesThroughTheProxy) {
    TestHttpServer proxy;
    HttpClient client({.maxConnectionsPerHost = 4, .proxy = HttpProxy{"127.0.0.1", proxy.port()}});
    auto outcome = std::make_shared<Outcome>();
    client.getJSON("http://server.kestrelon.invalid:8080/api.php?x=1", 2s, record(outcome));
    ASSERT_TRUE(runUntil([&] { return outcome->calls > 0; }));
    ASSERT_TRUE(outcome->result->has_value()) << outcome->result->error().message;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://server.kestrelon.invalid:8080/api.php?x=1");
}

}  // namespace
}  // namespace kn::net
