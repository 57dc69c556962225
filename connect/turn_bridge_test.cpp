// The TURN bridge's own rules: the URL, the header, the credentials it picks, and the link's
// bookkeeping on the manual clock with stand-ins for the WebSocket and the local connections.

#include "connect/turn_bridge.h"

#include <gtest/gtest.h>

#include "connect/bridge_frame.h"
#include "connect/network_reach.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

TEST(TurnBridge, BridgeURLFromTheServerAddress) {
    struct Row {
        const char* server;
        std::optional<std::string> url;
    };
    const Row rows[] = {
        {"https://example.com:8443/api", "wss://example.com:8443/turn"},
        {"https://Example.COM", "wss://example.com/turn"},
        {"https://user@example.com/", "wss://example.com/turn"},
        {"https://[::1]:9443/x", "wss://[::1]:9443/turn"},
        {"http://example.com", std::nullopt},
        {"wss://example.com", std::nullopt},
        {"https://", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(TurnBridge::bridgeURL(row.server), row.url) << row.server;
}

TEST(TurnBridge, HeaderValueIsTheUserAndTheHmacOfTheLabelAndUser) {
    // Computed with: printf 'kestrelon-turn\nalice' | openssl dgst -sha256 -hmac s3cret
    EXPECT_EQ(TurnBridge::bridgeHeaderValue({"alice", "s3cret"}),
              "alice 5be5b5f4f2d64320622cc190fc72d406d556216513337bcfa17ecaf202c8afa6");
    for (const char* user : {"al\rice", "al\nice", "a\tb", "x\x7f"})
        EXPECT_EQ(TurnBridge::bridgeHeaderValue({user, "s3cret"}), std::nullopt) << user;
}

TEST(TurnBridge, TurnCredentialsOfTheFirstQualifyingEntry) {
    using L = std::vector<IceServerConfig>;
    auto entry = [](std::vector<std::string> urls, std::optional<std::string> user, std::optional<std::string> pass) {
        return IceServerConfig{std::move(urls), std::move(user), std::move(pass), std::nullopt};
    };
    EXPECT_EQ(turnCredentials({}), std::nullopt);
    EXPECT_EQ(turnCredentials(L{entry({"stun:a"}, "u", "p")}), std::nullopt);
    EXPECT_EQ(turnCredentials(L{entry({"turns:a"}, "u", "p")}), std::nullopt);
    EXPECT_EQ(turnCredentials(L{entry({"turn:a"}, "u", ""), entry({"stun:b", "TURN:b"}, "v", "q")}), (TurnCredential{"v", "q"}));
    EXPECT_EQ(turnCredentials(L{entry({"turn:a"}, std::nullopt, "p"), entry({"turn:c"}, "w", "r")}), (TurnCredential{"w", "r"}));
}

TEST(BridgeFrame, EncodesAndDecodes) {
    auto message = BridgeFrame::encode(BridgeFrame::data, 0x01020304, "abc");
    EXPECT_EQ(message, std::string("\x01\x01\x02\x03\x04" "abc", 8));
    auto frame = BridgeFrame::decode(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, 1);
    EXPECT_EQ(frame->id, 0x01020304u);
    EXPECT_EQ(frame->payload, "abc");
    EXPECT_FALSE(BridgeFrame::decode(std::string("\x03\0\0\0", 4)));
    EXPECT_EQ(BridgeFrame::decode(std::string("\x03\xff\xff\xff\xff", 5))->id, 0xFFFFFFFFu);
}

// A local connection that the test drives.
class FakeConnection : public net::TcpConnection {
public:
    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(net::TcpState)> onState) override {
        queue_ = std::move(queue);
        onState_ = std::move(onState);
        started = true;
    }
    void receive(std::size_t, std::size_t maximum, ReceiveDone done) override {
        maximumRead = maximum;
        pending = std::move(done);
    }
    void send(std::string bytes, SendDone) override {
        received += bytes;
        unsent += bytes.size();
    }
    std::size_t unsentBytes() const override { return unsent; }
    // As a real connection, a cancelled one lets go of its completions (and with them of the link).
    void cancel() override {
        ++cancels;
        pending = nullptr;
        onState_ = nullptr;
    }
    bool fromThisProcess() const override { return true; }

    // The peer writes bytes (or ends); the completion goes through the link's queue.
    void deliver(std::string bytes, bool end = false) {
        auto done = std::exchange(pending, nullptr);
        ASSERT_TRUE(done) << "no read outstanding";
        queue_->async([done = std::move(done), bytes = std::move(bytes), end]() mutable { done(std::move(bytes), end, std::nullopt); });
    }
    void fail() {
        queue_->async([onState = onState_] { onState(net::TcpState::failed); });
    }

    bool started = false;
    ReceiveDone pending;
    std::size_t maximumRead = 0;
    std::string received;
    std::size_t unsent = 0;
    int cancels = 0;

private:
    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void(net::TcpState)> onState_;
};

// The WebSocket's stand-in: records frames; sends complete when the test says.
class FakeSocket : public BridgeLink::Socket {
public:
    struct State {
        std::vector<std::string> frames;
        std::vector<std::move_only_function<void(bool)>> completions;
        std::optional<int> closeCode;
    };
    explicit FakeSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void send(std::string message, std::move_only_function<void(bool)> done) override {
        state_->frames.push_back(std::move(message));
        if (done) state_->completions.push_back(std::move(done));
    }
    void cancel(int code) override {
        state_->closeCode = code;
        state_->completions.clear();
    }

private:
    std::shared_ptr<State> state_;
};

class BridgeLinkTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.test.bridge");
    std::shared_ptr<FakeSocket::State> ws = std::make_shared<FakeSocket::State>();
    int ended = 0;
    std::shared_ptr<BridgeLink> link = std::make_shared<BridgeLink>(std::make_unique<FakeSocket>(ws), queue,
                                                                     [this](BridgeLink&) { ++ended; },
                                                                     BridgeLink::Limits{30s, 65'536, 1000});

    std::shared_ptr<FakeConnection> attach(std::uint32_t id) {
        auto c = std::make_shared<FakeConnection>();
        link->attach(id, c);
        clock.runUntilIdle();
        return c;
    }
    void fromServer(std::uint8_t kind, std::uint32_t id, std::string payload = {}) {
        link->received(BridgeFrame::encode(kind, id, payload), true);
        clock.runUntilIdle();
    }
    static std::string frame(std::uint8_t kind, std::uint32_t id, std::string payload = {}) { return BridgeFrame::encode(kind, id, payload); }
    // The link and its connections hold each other's completions until the link closes, as in the program.
    void TearDown() override {
        link->close();
        clock.runUntilIdle();
    }
};

TEST_F(BridgeLinkTest, ReadsAgainOnlyAfterTheChunkLeft) {
    auto c = attach(1);
    EXPECT_TRUE(c->started);
    EXPECT_EQ(ws->frames, std::vector<std::string>{frame(BridgeFrame::open, 1)});
    EXPECT_EQ(c->maximumRead, 65'536u);
    c->deliver("turn bytes");
    clock.runUntilIdle();
    EXPECT_EQ(ws->frames.back(), frame(BridgeFrame::data, 1, "turn bytes"));
    EXPECT_FALSE(c->pending) << "read again before the chunk left";
    std::exchange(ws->completions, {}).at(0)(true);
    clock.runUntilIdle();
    EXPECT_TRUE(c->pending);
    // A failed send closes the whole link.
    c->deliver("more");
    clock.runUntilIdle();
    std::exchange(ws->completions, {}).at(0)(false);
    clock.runUntilIdle();
    EXPECT_TRUE(link->closed());
    EXPECT_EQ(ws->closeCode, 1000);
    EXPECT_EQ(c->cancels, 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(BridgeLinkTest, ServerFramesReachTheirConnectionsAndCloseWithoutAnswer) {
    auto one = attach(1);
    auto two = attach(2);
    fromServer(BridgeFrame::data, 2, "to two");
    fromServer(BridgeFrame::data, 9, "nobody");  // unknown id: dropped
    fromServer(7, 1, "odd kind");
    link->received(frame(BridgeFrame::data, 1, "text"), false);  // text messages are ignored
    link->received("\x01\0\0\0", true);                           // short
    clock.runUntilIdle();
    EXPECT_EQ(two->received, "to two");
    EXPECT_EQ(one->received, "");
    auto framesBefore = ws->frames.size();
    fromServer(BridgeFrame::close, 1);
    EXPECT_EQ(one->cancels, 1);
    EXPECT_EQ(ws->frames.size(), framesBefore) << "a server close is not answered";
    // The local side of two ends: the server learns it.
    two->deliver("", true);
    clock.runUntilIdle();
    EXPECT_EQ(ws->frames.back(), frame(BridgeFrame::close, 2));
    EXPECT_EQ(link->connectionCount(), 0u);
}

TEST_F(BridgeLinkTest, ClosesAfterThirtyIdleSecondsUnlessAConnectionCame) {
    auto one = attach(1);
    one->fail();
    clock.runUntilIdle();
    EXPECT_EQ(ws->frames.back(), frame(BridgeFrame::close, 1));
    clock.advance(29s);
    auto two = attach(2);  // within the 30 s: the link stays
    clock.advance(5s);
    EXPECT_FALSE(link->closed());
    fromServer(BridgeFrame::close, 2);
    clock.advance(29'999ms);
    EXPECT_FALSE(link->closed());
    clock.advance(1ms);
    EXPECT_TRUE(link->closed());
    EXPECT_EQ(ws->closeCode, 1000);
    EXPECT_EQ(ended, 1);
    // A closed link takes no more connections.
    auto late = attach(3);
    EXPECT_EQ(late->cancels, 1);
    EXPECT_FALSE(late->started);
}

TEST_F(BridgeLinkTest, AConnectionThatFallsBehindIsDroppedAndTheServerTold) {
    auto slow = attach(1);
    auto other = attach(2);
    fromServer(BridgeFrame::data, 1, std::string(600, 'x'));
    fromServer(BridgeFrame::data, 1, std::string(400, 'x'));  // exactly the cap: kept
    EXPECT_EQ(slow->cancels, 0);
    fromServer(BridgeFrame::data, 1, "y");
    EXPECT_EQ(slow->cancels, 1);
    EXPECT_EQ(slow->received.size(), 1000u);
    EXPECT_EQ(ws->frames.back(), frame(BridgeFrame::close, 1));
    fromServer(BridgeFrame::data, 2, "fine");
    EXPECT_EQ(other->received, "fine");
    EXPECT_FALSE(link->closed());
}

TEST_F(BridgeLinkTest, AWebSocketFailureCancelsEveryConnection) {
    auto one = attach(1);
    auto two = attach(2);
    link->failed();
    EXPECT_EQ(one->cancels + two->cancels, 2);
    EXPECT_EQ(ended, 1);
    link->failed();
    EXPECT_EQ(ended, 1);
}

// The bridge's entry for the WebRTC library and its waiting list, on the real main loop (the listener
// lives there).
TEST(TurnBridge, ServerEntryOnlyWhenNeededWithCredentialsAndAPort) {
    bool needed = false;
    TurnBridge::Environment environment;
    environment.bridgeNeeded = [&] { return needed; };
    auto bridge = TurnBridge::make(std::move(environment));
    std::vector<IceServerConfig> list{{{"stun:s.example"}, std::nullopt, std::nullopt, std::nullopt},
                                      {{"turn:t.example:3478"}, "user", "pass", std::nullopt}};
    EXPECT_EQ(bridge->bridgeServer(list), std::nullopt);
    EXPECT_EQ(bridge->port(), 0) << "not started while not needed";
    needed = true;
    int ran = 0;
    for (int i = 0; i < 9; ++i) bridge->whenListening([&] { ++ran; });
    EXPECT_EQ(bridge->bridgeServer({list[0]}), std::nullopt);
    auto controlUser = list;
    controlUser[1].username = "us\r\ner";
    EXPECT_EQ(bridge->bridgeServer(controlUser), std::nullopt);
    bridge->bridgeServer(list);  // starts it; no port yet
    ASSERT_TRUE(kn::testing::runUntil([&] { return ran == 8; }));
    kn::testing::runFor(50ms);
    EXPECT_EQ(ran, 8) << "a ninth waiting closure is dropped";
    auto entry = bridge->bridgeServer(list);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->urls, std::vector<std::string>{"turn:127.0.0.1:" + std::to_string(bridge->port()) + "?transport=tcp"});
    EXPECT_EQ(entry->username, "user");
    EXPECT_EQ(entry->credential, "pass");
    bridge->whenListening([&] { ++ran; });
    ASSERT_TRUE(kn::testing::runUntil([&] { return ran == 9; }));
}

}  // namespace
}  // namespace kn
