// The server link against the local test server (server/server.py) on loopback, on the real
// main loop: what goes over the wire and what comes back.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "connect/server_addresses.h"
#include "connect/signaling_client.h"
#include "platform/defaults/user_defaults.h"
#include "platform/net/http_client.h"
#include "connect/test_server.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using test::TestServer;
using kn::testing::runFor;
using kn::testing::runUntil;

class SignalingLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.url().empty()) << "the test server did not start";
        UserDefaults::standard().registerDefaults({{"serverURL", server.url() + "/"}});
    }
    void TearDown() override { UserDefaults::standard().registerDefaults({{"serverURL", ""}}); }

    // Opens a link and collects its messages.
    struct Side {
        SignalingClient client;
        std::vector<SignalMessage> got;
        int closes = 0;
        explicit Side(const std::string& role) {
            client.role = role;
            client.onMessage = [this](const SignalMessage& m) { got.push_back(m); };
            client.onClose = [this] { ++closes; };
        }
        const SignalMessage* find(const std::string& t) const {
            for (auto& m : got)
                if (m.t == t) return &m;
            return nullptr;
        }
    };

    TestServer server;
};

TEST_F(SignalingLoopbackTest, HostAndViewerReachEachOtherThroughTheServer) {
    Side host("host"), viewer("viewer");
    int opened = 0;
    host.client.onOpen = [&] { ++opened; };
    host.client.sendHello();
    ASSERT_TRUE(runUntil([&] { return host.find("registered") != nullptr; }));
    EXPECT_EQ(opened, 1);
    auto hostID = *host.find("registered")->id;
    EXPECT_EQ(hostID.size(), 9u);

    std::vector<std::string> viewerSent;
    viewer.client.onSent = [&](const std::vector<SignalMessage>& batch) {
        for (auto& m : batch) viewerSent.push_back(m.t);
    };
    viewer.client.sendHello();
    SignalMessage connect("connect");
    connect.id = hostID;
    connect.name = "Ada";
    viewer.client.send(connect);  // waits for the hello answer, then goes
    ASSERT_TRUE(runUntil([&] { return host.find("request") && viewer.find("ringing"); }));
    EXPECT_EQ(viewerSent, (std::vector<std::string>{"connect"}));
    auto sid = *host.find("request")->sid;
    EXPECT_EQ(host.find("request")->name, "Ada");

    SignalMessage accept("accept");
    accept.sid = sid;
    host.client.send(accept);
    ASSERT_TRUE(runUntil([&] { return viewer.find("accepted") != nullptr; }));

    // The viewer's close carries its last message; the host gets it.
    std::optional<bool> closed;
    SignalMessage bye("bye");
    bye.sid = sid;
    bye.stats = SignalMessage::ByeStats{};
    bye.stats->endReason = "viewer-ended";
    viewer.client.close({bye}, [&](bool ok) { closed = ok; });
    ASSERT_TRUE(runUntil([&] { return closed.has_value() && host.find("bye"); }));
    EXPECT_TRUE(*closed);
    EXPECT_EQ(host.find("bye")->stats->endReason, "viewer-ended");
    EXPECT_EQ(viewer.closes, 0);

    auto actions = server.actions();
    for (auto* a : {"hello", "poll", "send", "close"})
        EXPECT_NE(std::find(actions.begin(), actions.end(), a), actions.end()) << a;
}

// A session's owner lets its link go as soon as it closed it: the last messages still reach the host,
// and the answer still comes back.
TEST_F(SignalingLoopbackTest, ALinkLetGoRightAfterItsCloseStillDeliversTheLastMessages) {
    Side host("host");
    host.client.sendHello();
    ASSERT_TRUE(runUntil([&] { return host.find("registered") != nullptr; }));
    auto viewer = std::make_unique<Side>("viewer");
    viewer->client.sendHello();
    SignalMessage connect("connect");
    connect.id = *host.find("registered")->id;
    viewer->client.send(connect);
    ASSERT_TRUE(runUntil([&] { return host.find("request") != nullptr; }));
    SignalMessage bye("bye");
    bye.sid = *host.find("request")->sid;
    std::optional<bool> closed;
    viewer->client.close({bye}, [&](bool ok) { closed = ok; });
    viewer.reset();
    ASSERT_TRUE(runUntil([&] { return closed.has_value() && host.find("bye"); }));
    EXPECT_TRUE(*closed);
}

TEST_F(SignalingLoopbackTest, GonePollEndsTheLinkOnce) {
    Side viewer("viewer");
    viewer.client.sendHello();
    ASSERT_TRUE(runUntil([&] { return viewer.client.isOpen(); }));
    server.control("POST", "/_control/fault", {{"path", "/api.php"}, {"action", "poll"}, {"status", 410}, {"times", nullptr}});
    ASSERT_TRUE(runUntil([&] { return viewer.closes > 0; }, 5s));
    auto before = server.actions();
    runFor(1500ms);
    EXPECT_EQ(viewer.closes, 1);
    EXPECT_FALSE(viewer.client.isOpen());
    auto after = server.actions();
    EXPECT_EQ(std::count(after.begin(), after.end(), "poll"), std::count(before.begin(), before.end(), "poll"));
}

TEST_F(SignalingLoopbackTest, SleepingHostChecksInAndReportsStats) {
    Side host("host");
    host.client.sendHello();
    ASSERT_TRUE(runUntil([&] { return host.find("registered") != nullptr; }));
    auto hostID = *host.find("registered")->id;
    host.client.goToSleep();
    ASSERT_TRUE(runUntil([&] {
        auto a = server.actions();
        return std::find(a.begin(), a.end(), "sleep") != a.end();
    }));
    server.control("POST", "/_control/inject", {{"to", hostID}, {"msgs", {{{"t", "wake"}}}}});
    host.client.relayStatus = Json{{"up", true}};
    host.client.checkin();
    ASSERT_TRUE(runUntil([&] { return host.find("wake") != nullptr; }));
    auto log = server.control("GET", "/_control/requests")["requests"];  // a copy, not a reference
    EXPECT_EQ(log.back()["action"], "checkin");
    EXPECT_EQ(log.back()["body"]["relay"], (Json{{"up", true}}));

    std::optional<bool> featureStats;
    host.client.sendCallStats({{"call_lost", 3}});
    host.client.sendFeatureStats(Json{{"2026-01-01", {{"sign_in", {1}}}}}, [&](bool ok) { featureStats = ok; });
    ASSERT_TRUE(runUntil([&] { return featureStats.has_value(); }));
    EXPECT_TRUE(*featureStats);
    auto actions = server.actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "call_stats"), actions.end());
}

TEST_F(SignalingLoopbackTest, StatusSaysWhetherAnyServerAnswered) {
    server.control("POST", "/_control/fault", {{"path", "/api.php"}, {"action", "status"}, {"status", 500}});
    std::optional<bool> answered;
    SignalingClient::status({}, 1500ms, [&](bool ok) { answered = ok; });
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));
    EXPECT_TRUE(*answered);

    UserDefaults::standard().registerDefaults({{"serverURL", "http://127.0.0.1:1"}});
    answered.reset();
    SignalingClient::status({}, 1500ms, [&](bool ok) { answered = ok; });
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));
    EXPECT_FALSE(*answered);
}

TEST_F(SignalingLoopbackTest, RiderGoesOnTheLinkBetweenPollsAndHeaderBreaksAreRefused) {
    Side host("host");
    host.client.sendHello();
    ASSERT_TRUE(runUntil([&] { return host.find("registered") != nullptr; }));
    SignalingClient::setRideClient(&host.client);
    runFor(100ms);  // the poll is held by the server now

    net::HttpRequest request;
    request.method = "POST";
    request.url = server.url() + "/api.php";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"a":"status","ids":[]})";
    std::optional<ServerReply> reply;
    SignalingClient::ride(request, "status", RideKind::reading, [&](const ServerReply& r) { reply = r; });
    EXPECT_EQ(host.client.riders().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return reply.has_value(); }, 5s));
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->status, 200);
    // It went after a poll's answer and before the next poll.
    auto actions = server.actions();
    auto at = std::find(actions.begin(), actions.end(), "status");
    ASSERT_NE(at, actions.end());
    EXPECT_EQ(*(at - 1), "poll");

    // A header value with a line break never reaches the server.
    auto before = server.actions().size();
    request.headers.push_back({"X-Name", "team\r\nX-Injected: 1"});
    reply.reset();
    SignalingClient::ride(request, "other", RideKind::writing, [&](const ServerReply& r) { reply = r; });
    ASSERT_TRUE(runUntil([&] { return reply.has_value(); }, 5s));
    EXPECT_FALSE(*reply);
    runFor(200ms);
    auto after = server.actions();
    EXPECT_EQ(std::count(after.begin() + before, after.end(), "status"), 0);
    SignalingClient::setRideClient(nullptr);
}

}  // namespace
}  // namespace kn
