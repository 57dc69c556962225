// The server link's rules, on the manual clock, against sessions that record what the client asks and
// answer when the test says so.

#include <gtest/gtest.h>

#include "connect/server_addresses.h"
#include "connect/signaling_client.h"
#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct Sent {
    std::string session;  // "link", "link2" ..., or "shared"
    net::HttpRequest request;
    Json body;
    ServerReplyHandler done;
    bool answered = false;
};

// Every request of every fake session, in the order they started.
struct Wire {
    std::vector<std::shared_ptr<Sent>> sent;

    std::vector<std::shared_ptr<Sent>> withAction(const std::string& a) const {
        std::vector<std::shared_ptr<Sent>> out;
        for (auto& s : sent)
            if (s->body.is_object() && s->body.value("a", "") == a) out.push_back(s);
        return out;
    }
    std::shared_ptr<Sent> last(const std::string& a) const {
        auto all = withAction(a);
        return all.empty() ? nullptr : all.back();
    }
    std::shared_ptr<Sent> pending(const std::string& a) const {
        for (auto& s : withAction(a))
            if (!s->answered) return s;
        return nullptr;
    }
    static void reply(const std::shared_ptr<Sent>& s, int status, const Json& body = Json::object()) {
        ASSERT_TRUE(s && !s->answered);
        s->answered = true;
        s->done(net::HttpResponse{status, {}, body.dump()});
    }
    static void fail(const std::shared_ptr<Sent>& s) {
        ASSERT_TRUE(s && !s->answered);
        s->answered = true;
        s->done(std::unexpected(net::urlError(net::notConnectedToInternet)));
    }
};

class FakeTask : public ServerTask {
public:
    explicit FakeTask(std::shared_ptr<Sent> s) : sent(std::move(s)) {}
    void cancel() override {
        if (!sent->answered) {
            sent->answered = true;
            sent->done(std::unexpected(net::urlError(net::cancelled)));
        }
    }
    bool isRunning() const override { return !sent->answered; }
    std::shared_ptr<Sent> sent;
};

class FakeSession : public ServerSession {
public:
    FakeSession(Wire& wire, std::string name) : wire_(wire), name_(std::move(name)) {}
    std::shared_ptr<ServerTask> start(net::HttpRequest request, ServerReplyHandler done) override {
        auto s = std::make_shared<Sent>();
        s->session = name_;
        s->body = Json::parse(request.body, nullptr, false);
        s->request = std::move(request);
        s->done = std::move(done);
        wire_.sent.push_back(s);
        tasks_.push_back(std::make_shared<FakeTask>(s));
        return tasks_.back();
    }
    void invalidateAndCancel() override {
        auto tasks = tasks_;
        for (auto& t : tasks) t->cancel();
    }

private:
    Wire& wire_;
    std::string name_;
    std::vector<std::shared_ptr<FakeTask>> tasks_;
};

class SignalingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        setServerSessionFactory([this] { return std::make_shared<FakeSession>(wire, "link" + std::to_string(++sessions)); });
        setSharedServerSession(std::make_shared<FakeSession>(wire, "shared"));
        client = std::make_unique<SignalingClient>();
        client->onMessage = [this](const SignalMessage& m) { delivered.push_back(m.t); };
        client->onClose = [this] { ++closes; };
        client->onSent = [this](const std::vector<SignalMessage>& batch) {
            for (auto& m : batch) sentTypes.push_back(m.t);
        };
    }
    void TearDown() override {
        SignalingClient::setRideClient(nullptr);
        client.reset();
        clock.runUntilIdle();
        setServerSessionFactory({});
        setSharedServerSession(nullptr);
    }

    // Says hello and answers it; the first poll is then outstanding.
    void openLink(Json extra = Json::object()) {
        client->sendHello();
        Json answer = {{"cid", "c1"}, {"key", "k1"}, {"msgs", Json::array()}};
        answer.update(extra);
        Wire::reply(wire.pending("hello"), 200, answer);
        clock.runUntilIdle();
        ASSERT_TRUE(client->isOpen());
    }
    static std::vector<std::string> types(const Json& msgs) {
        std::vector<std::string> out;
        for (auto& m : msgs) out.push_back(m.value("t", "?"));
        return out;
    }

    dispatch::ManualClock clock;
    Wire wire;
    int sessions = 0;
    std::unique_ptr<SignalingClient> client;
    std::vector<std::string> delivered;
    std::vector<std::string> sentTypes;
    int closes = 0;
};

TEST_F(SignalingClientTest, FailedPollsWaitOneToFiveSecondsThenFive) {
    openLink();
    for (int wait : {1, 2, 3, 4, 5, 5, 5}) {
        auto polls = wire.withAction("poll").size();
        Wire::fail(wire.pending("poll"));
        clock.advance(std::chrono::seconds(wait) - 1ms);
        EXPECT_EQ(wire.withAction("poll").size(), polls) << "polled before " << wait << " s";
        clock.advance(1ms);
        EXPECT_EQ(wire.withAction("poll").size(), polls + 1) << "no poll after " << wait << " s";
    }
    // A poll that works resets the count.
    Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
    clock.runUntilIdle();
    Wire::fail(wire.pending("poll"));
    clock.advance(1s);
    EXPECT_TRUE(wire.pending("poll"));
}

TEST_F(SignalingClientTest, StaleHelloAndPollAnswersAreIgnored) {
    client->sendHello();
    auto firstHello = wire.pending("hello");
    client->sendHello();
    Wire::reply(firstHello, 200, {{"cid", "old"}, {"key", "old"}, {"msgs", {{{"t", "request"}}}}});
    clock.runUntilIdle();
    EXPECT_FALSE(client->isOpen());
    EXPECT_TRUE(delivered.empty());

    Wire::reply(wire.pending("hello"), 200, {{"cid", "c1"}, {"key", "k1"}});
    clock.runUntilIdle();
    ASSERT_TRUE(client->isOpen());
    EXPECT_EQ(*client->cid(), "c1");

    // A renewed session starts a new poll; an answer to the old one (had it come) counts for nothing.
    auto oldPoll = wire.pending("poll");
    auto oldDone = std::move(oldPoll->done);
    oldPoll->done = [](ServerReply) {};
    client->renewSession();
    oldDone(net::HttpResponse{200, {}, R"({"msgs":[{"t":"stale"}]})"});
    clock.runUntilIdle();
    EXPECT_TRUE(delivered.empty());
    Wire::reply(wire.pending("poll"), 200, {{"msgs", {{{"t", "fresh"}}}}});
    clock.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::string>{"fresh"}));
}

TEST_F(SignalingClientTest, GoneLinkClosesOnceAndKeepsTheQueueUntilTheNextHello) {
    openLink();
    client->send(SignalMessage("a"));
    client->send(SignalMessage("b"));
    // Both the send and the poll learn that the link is gone; the owner hears it once.
    Wire::reply(wire.pending("send"), 410);
    Wire::reply(wire.pending("poll"), 410);
    clock.advance(10s);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(client->isOpen());
    EXPECT_EQ(wire.withAction("poll").size(), 1u);
    EXPECT_EQ(client->queue().size(), 2u);

    client->sendHello();
    EXPECT_TRUE(client->queue().empty());
    EXPECT_EQ(closes, 1);
}

TEST_F(SignalingClientTest, BatchesKeepTheOrderOfSendCallsThroughRetries) {
    openLink();
    client->send(SignalMessage("a"));
    client->send(SignalMessage("b"));
    client->send(SignalMessage("c"));
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"a"}));

    Wire::reply(wire.pending("send"), 503);
    EXPECT_EQ(client->queue().size(), 3u);
    clock.advance(499ms);
    EXPECT_FALSE(wire.pending("send"));
    clock.advance(1ms);
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"a", "b", "c"}));

    Wire::fail(wire.pending("send"));  // a transport error retries the same way
    client->send(SignalMessage("d"));  // and a later send() carries the put-back batch first
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"a", "b", "c", "d"}));
    Wire::fail(wire.pending("send"));
    clock.advance(500ms);
    Wire::reply(wire.pending("send"), 200, {{"ok", true}});
    clock.runUntilIdle();
    EXPECT_EQ(sentTypes, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(wire.withAction("send").size(), 4u);
}

TEST_F(SignalingClientTest, RefusedBatchIsDroppedAndLaterMessagesGoOn) {
    testing::LogCapture log;
    openLink();
    client->send(SignalMessage("refused"));
    client->send(SignalMessage("later"));
    Wire::reply(wire.pending("send"), 400);
    clock.runUntilIdle();
    EXPECT_TRUE(log.contains("Kestrelon signaling: the server refused 1 message(s) with HTTP 400"));
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"later"}));

    // 408 and 429 are passing conditions: those batches are kept.
    for (int status : {408, 429}) {
        Wire::reply(wire.pending("send"), status);
        clock.advance(500ms);
        EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"later"})) << status;
    }
}

TEST_F(SignalingClientTest, UnencodableMessageIsLeftOutAndNotReportedSent) {
    testing::LogCapture log;
    openLink();
    SignalMessage bad("bad");
    bad.data = SignalData{};
    bad.data->view = SignalData::View{1, 1, false, std::numeric_limits<double>::infinity()};
    client->send(SignalMessage("first"));
    client->send(std::move(bad));
    client->send(SignalMessage("third"));
    Wire::reply(wire.pending("send"), 200);
    clock.runUntilIdle();
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"third"}));
    Wire::reply(wire.pending("send"), 200);
    clock.runUntilIdle();
    EXPECT_EQ(sentTypes, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(log.contains("\"bad\" message couldn't be encoded"));
}

TEST_F(SignalingClientTest, MessagesSentBeforeTheHelloAnswerGoRightAfterIt) {
    client->sendHello();
    client->send(SignalMessage("early"));
    EXPECT_FALSE(wire.pending("send"));
    Wire::reply(wire.pending("hello"), 200, {{"cid", "c"}, {"key", "k"}, {"msgs", {{{"t", "registered"}}, {{"x", 1}}}}});
    clock.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::string>{"registered"}));  // the element without "t" is skipped
    EXPECT_TRUE(wire.pending("poll"));
    EXPECT_EQ(types(wire.pending("send")->body["msgs"]), (std::vector<std::string>{"early"}));
}

TEST_F(SignalingClientTest, ViewerHelloTakesAConnectionOpenedAheadOnlyWhileFresh) {
    testing::LogCapture log;
    warmUpConnection();  // session "link2", with its HEAD
    clock.advance(4s);
    client->sendHello();
    EXPECT_EQ(wire.pending("hello")->session, "link2");
    EXPECT_TRUE(log.contains("Kestrelon signaling: the connection opened ahead is used"));

    warmUpConnection();  // "link3"
    clock.advance(5s);
    client->sendHello();
    EXPECT_EQ(wire.last("hello")->session, "link2");  // not "link3"
    EXPECT_FALSE(takeWarmSession());
}

TEST_F(SignalingClientTest, AnswersFeedTheNeighboursAndUpdateDemandsFail) {
    testing::LogCapture log;
    auto& hooks = serverAnswerHooks();
    std::vector<std::string> seen;
    hooks.setOwnLinkServerOff = [&](bool off) { seen.push_back(off ? "own-off" : "own-on"); };
    hooks.readUpdateRequired = [&](const Json& u) { seen.push_back("426:" + u.value("min", "")); };
    hooks.receiveNotices = [&](const Json& n, const Json& all) { seen.push_back("notices:" + std::to_string(n.size()) + "/" + (all.is_null() ? "-" : "all")); };
    client->role = "host";
    openLink({{"noOwnLink", true}, {"ownOn", true}, {"notices", {{{"id", "n1"}}}}});
    EXPECT_TRUE(log.contains("Kestrelon: the server counts this computer among the new connection's share"));
    EXPECT_TRUE(ownShareByServer());

    // A poll answered 426 hands on the demand, counts as a failure and is polled again later.
    wire.pending("poll")->done(net::HttpResponse{426, {}, R"({"update":{"min":"2.0"},"noticesAll":[]})"});
    wire.withAction("poll").back()->answered = true;
    clock.advance(1s);
    Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
    clock.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"notices:1/-", "own-off", "426:2.0", "notices:0/all", "own-on"}));
    EXPECT_TRUE(log.contains("no longer counts"));
    hooks = ServerAnswerHooks{};
}

TEST_F(SignalingClientTest, RenewalPutsTheCarriedBatchBackFirst) {
    openLink();
    client->send(SignalMessage("a"));
    client->send(SignalMessage("b"));
    client->renewSession();
    clock.runUntilIdle();
    auto sends = wire.withAction("send");
    EXPECT_EQ(types(sends.back()->body["msgs"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sends.back()->session, "link2");
}

TEST_F(SignalingClientTest, SleepWaitsForTheRunningPollAndWakingCancelsIt) {
    openLink();
    client->goToSleep();
    EXPECT_FALSE(wire.pending("sleep"));
    client->wake();
    Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
    clock.runUntilIdle();
    EXPECT_FALSE(wire.last("sleep"));
    EXPECT_TRUE(wire.pending("poll"));

    client->goToSleep();
    Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
    clock.runUntilIdle();
    EXPECT_TRUE(wire.pending("sleep"));
    EXPECT_FALSE(wire.pending("poll"));

    // Asleep: check-ins carry messages; a gone link ends it.
    client->checkin();
    Wire::reply(wire.pending("checkin"), 200, {{"msgs", {{{"t", "wake"}}}}});
    clock.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::string>{"wake"}));
    client->checkin();
    Wire::reply(wire.pending("checkin"), 410);
    EXPECT_EQ(closes, 1);
}

TEST_F(SignalingClientTest, RelayStatusRepeatsOnlyWhenChangedOrAfterFiftySeconds) {
    openLink();
    auto pollWith = [&](dispatch::Duration after) {
        clock.advance(after);
        Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
        clock.runUntilIdle();
        return wire.pending("poll")->body;
    };
    client->relayStatus = Json{{"up", true}};
    client->healthReport = SignalingClient::HealthReport{7, Json{{"ok", 1}}};
    auto first = pollWith(0s);
    EXPECT_EQ(first["relay"], (Json{{"up", true}}));
    EXPECT_EQ(first["health"], (Json{{"ok", 1}}));
    EXPECT_FALSE(pollWith(20s).contains("relay"));
    EXPECT_FALSE(client->healthReport);  // the answer to the poll that carried it cleared it
    EXPECT_FALSE(pollWith(20s).contains("relay"));
    EXPECT_TRUE(pollWith(11s).contains("relay"));  // 51 s after it was last carried
    client->relayStatus = Json{{"up", false}};
    EXPECT_EQ(pollWith(1s)["relay"], (Json{{"up", false}}));
    client->relayStatus = Json();
    EXPECT_TRUE(pollWith(1s)["relay"].is_null());
    EXPECT_FALSE(client->relayStatus);
    EXPECT_FALSE(pollWith(60s).contains("relay"));
}

TEST_F(SignalingClientTest, CloseSendsQueuedThenFinalMessagesAndResets) {
    bool answered = true;
    client->close({}, [&](bool ok) { answered = ok; });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(wire.sent.empty());

    openLink();
    client->send(SignalMessage("inflight"));
    client->send(SignalMessage("q1"));
    client->send(SignalMessage("q2"));
    client->send(SignalMessage("q3"));
    auto generation = client->generation();
    std::optional<bool> result;
    client->close({SignalMessage("f1"), SignalMessage("f2")}, [&](bool ok) { result = ok; });
    EXPECT_EQ(types(wire.pending("close")->body["msgs"]), (std::vector<std::string>{"q1", "q2", "q3", "f1", "f2"}));
    EXPECT_FALSE(client->isOpen());
    EXPECT_GT(client->generation(), generation);
    EXPECT_TRUE(client->queue().empty());
    EXPECT_EQ(closes, 0);
    Wire::reply(wire.pending("close"), 200);
    EXPECT_EQ(result, true);
}

TEST_F(SignalingClientTest, SameKeyReadingRidersShareOneRequest) {
    openLink();
    SignalingClient::setRideClient(client.get());
    std::vector<std::string> got;
    auto request = [](std::string body) {
        net::HttpRequest r;
        r.method = "POST";
        r.url = "https://api.kestrelon.app/account.php";
        r.body = std::move(body);
        return r;
    };
    SignalingClient::ride(request(R"({"a":"status","n":1})"), "status", RideKind::reading,
                          [&](const ServerReply& r) { got.push_back("first:" + r->body); });
    clock.advance(1s);
    SignalingClient::ride(request(R"({"a":"status","n":2})"), "status", RideKind::reading,
                          [&](const ServerReply& r) { got.push_back("second:" + r->body); });
    // Writing requests with the same key are never folded together.
    SignalingClient::ride(request(R"({"a":"save","n":3})"), "save", RideKind::writing, [&](const ServerReply&) { got.push_back("w1"); });
    SignalingClient::ride(request(R"({"a":"save","n":4})"), "save", RideKind::writing, [&](const ServerReply&) { got.push_back("w2"); });
    EXPECT_EQ(client->riders().size(), 3u);

    // After a poll without messages the riders go on the link's session, one by one, before the next poll.
    Wire::reply(wire.pending("poll"), 200, {{"msgs", Json::array()}});
    clock.runUntilIdle();
    auto first = wire.sent.back();
    EXPECT_EQ(first->session, "link1");
    EXPECT_EQ(first->body["n"], 2);
    EXPECT_FALSE(wire.pending("poll"));
    Wire::reply(first, 200, {{"v", 1}});
    clock.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"first:{\"v\":1}", "second:{\"v\":1}"}));
    EXPECT_EQ(wire.sent.back()->body["n"], 3);
    Wire::reply(wire.sent.back(), 200);
    clock.runUntilIdle();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(wire.sent.back()->body["n"], 4);
    Wire::reply(wire.sent.back(), 200);
    clock.runUntilIdle();
    EXPECT_EQ(got.size(), 4u);
    EXPECT_TRUE(wire.pending("poll"));
    EXPECT_FALSE(client->riding());

    // A link that goes away lets its waiting riders go alone instead of leaving them unanswered.
    SignalingClient::ride(request("{}"), "late", RideKind::writing, [&](const ServerReply&) { got.push_back("late"); });
    client.reset();
    EXPECT_EQ(wire.sent.back()->session, "shared");
    Wire::reply(wire.sent.back(), 200);
    EXPECT_EQ(got.back(), "late");
}

TEST_F(SignalingClientTest, RiderWaitsOutAPollWithMessagesThenGoesAloneAfterTwentyFiveSeconds) {
    openLink();
    SignalingClient::setRideClient(client.get());
    int answers = 0;
    net::HttpRequest r;
    r.url = "https://api.kestrelon.app/account.php";
    SignalingClient::ride(r, "k", RideKind::reading, [&](const ServerReply&) { ++answers; });
    clock.advance(5s);
    Wire::reply(wire.pending("poll"), 200, {{"msgs", {{{"t", "x"}}}}});
    clock.runUntilIdle();
    EXPECT_EQ(client->riders().size(), 1u);
    EXPECT_TRUE(wire.pending("poll"));
    clock.advance(20s - 1ms);
    EXPECT_EQ(client->riders().size(), 1u);
    clock.advance(1ms);
    EXPECT_TRUE(client->riders().empty());
    EXPECT_EQ(wire.sent.back()->session, "shared");

    // Asleep, or with no host link, a request goes alone at once.
    client->goToSleep();
    SignalingClient::ride(r, "k", RideKind::reading, [&](const ServerReply&) { ++answers; });
    EXPECT_EQ(wire.sent.back()->session, "shared");
    SignalingClient::setRideClient(nullptr);
    SignalingClient::ride(r, "k", RideKind::reading, [&](const ServerReply&) { ++answers; });
    EXPECT_EQ(wire.sent.back()->session, "shared");
}

TEST_F(SignalingClientTest, CallStatsAreTalliedForThirtySeconds) {
    std::vector<std::map<std::string, std::int64_t>> sent;
    setCallStatsSender([&](const std::map<std::string, std::int64_t>& t) { sent.push_back(t); });
    countCallStat("call_lost", 1);
    countCallStat("call_lost", 0);
    clock.advance(10s);
    countCallStat("call_lost", 1);
    countCallStat("handover_failed", 1);
    countCallStat("call_lost", 1);
    clock.advance(20s - 1ms);
    EXPECT_TRUE(sent.empty());
    clock.advance(1ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::map<std::string, std::int64_t>{{"call_lost", 3}, {"handover_failed", 1}}));
    countCallStat("x", 0);
    clock.advance(60s);
    EXPECT_EQ(sent.size(), 1u);
    setCallStatsSender({});
}

}  // namespace
}  // namespace kn
