// The connect request against golden objects, the server's and host's answers as one table, and the
// consent watch on the manual clock.

#include <gtest/gtest.h>

#include "connect/host_token.h"
#include "platform/log/log.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

struct Connect : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    fakes::Link* link = nullptr;
    int wakeAsks = 0;
    std::function<void(std::string, std::string)> wakeAnswer;

    void SetUp() override {
        fx.links->makeLink = [this] {
            auto l = std::make_unique<fakes::Link>();
            link = l.get();
            return l;
        };
        (void)defaults.set("hostID", Json("555666777"));
        setKnownHostToken("host-token");
    }
    ViewerController& start(Mode mode = Mode::screen, std::optional<std::vector<std::uint8_t>> key = std::nullopt,
                            bool lan = false) {
        if (lan) fx.links->lanKnown.insert("123456789");
        auto& v = make(mode, std::move(key));
        v.services.requestProof = [](const std::vector<std::uint8_t>&, const std::string& id) {
            return std::optional<UnattendedAccess::Proof>(UnattendedAccess::Proof{"n", "p-" + id, std::nullopt, 1});
        };
        v.services.accountToken = [] { return std::optional<std::string>("acct"); };
        v.services.wake = [this](const std::string&, std::function<void(std::string, std::string)> answer) {
            ++wakeAsks;
            wakeAnswer = std::move(answer);
        };
        return v;
    }
    Json sentRequest() {
        auto& v = *viewer;
        v.sendConnectRequest();
        EXPECT_EQ(link->sent.size(), 1u);
        if (link->sent.empty()) return nullptr;
        return link->sent.back().encode().value();
    }
};

TEST_F(Connect, RequestsMatchTheirGoldenObjects) {
    const std::vector<std::uint8_t> key{1, 2, 3};
    {
        auto& v = start(Mode::screen, key);
        v.connect.requestNote = "  printer\nbroken  ";
        EXPECT_EQ(sentRequest(), Json::parse(R"({"t":"connect","id":"123456789","name":"Ann","company":"Firm",
            "auth":{"nonce":"n","proof":"p-123456789","bind":1},"from":"555666777","from_token":"host-token",
            "account_token":"acct","picture":"auto","screenWait":1,"note":"printer broken"})"));
        EXPECT_EQ(v.session.phase.kind, Kind::waitingForConsent);
    }
    {
        auto& v = start(Mode::files);
        v.connect.sendOffer = SendOffer::make({{"a.txt", 3}});
        v.connect.requestNote = "   ";
        EXPECT_EQ(sentRequest(), Json::parse(R"({"t":"connect","id":"123456789","name":"Ann","company":"Firm",
            "mode":"files","from":"555666777","from_token":"host-token","account_token":"acct",
            "send":{"files":[{"n":"a.txt","s":3}],"count":1,"bytes":3}})"));
    }
    {
        // A call asks with its call-back pass and never with the password.
        auto& v = start(Mode::call, key);
        v.connect.callbackPass = "pass1";
        EXPECT_EQ(sentRequest(), Json::parse(R"({"t":"connect","id":"123456789","name":"Ann","company":"Firm",
            "mode":"call","resume":"back:pass1","call":true,"from":"555666777","from_token":"host-token",
            "account_token":"acct"})"));
        EXPECT_FALSE(v.session.resumeAsked);
    }
    {
        // A further monitor whose parent holds no token; an observer sends no picture.
        auto parent = viewer;
        auto& v = start(Mode::screen);
        v.connect.isMonitorViewer = true;
        v.connect.monitorOf = parent;
        v.connect.observing = true;
        EXPECT_EQ(sentRequest(), Json::parse(R"({"t":"connect","id":"123456789","name":"Ann","company":"Firm",
            "resume":"#monitor","screenWait":1,"from":"555666777","from_token":"host-token","account_token":"acct"})"));
        EXPECT_FALSE(v.session.resumeAsked);
    }
    {
        // A reconnect asks with the session's resume token (and the password's proof, should the
        // token no longer hold); the host then admits it by the token.
        auto& v = start(Mode::screen, key);
        v.connect.resumeToken = "res-1";
        auto sent = sentRequest();
        EXPECT_EQ(sent["resume"], "res-1");
        EXPECT_TRUE(sent.contains("auth"));
        EXPECT_TRUE(v.session.resumeAsked);
    }
}

TEST_F(Connect, LanLinkToAnUnprovenComputerWithholdsPasswordCodeResumeAndTokens) {
    auto& v = start(Mode::screen, std::vector<std::uint8_t>{1}, true);
    ASSERT_TRUE(v.session.signalingIsLAN);
    fx.links->facts = {.hostID = "123456789", .code = "4711", .peerKnown = false, .hostTakesCalls = true, .answered = false, .closeReason = std::nullopt};
    v.connect.twoFactorCode = "123456";
    v.connect.resumeToken = "res";
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) { lines.emplace_back(l); });
    auto sent = sentRequest();
    log::setObserver(nullptr);
    EXPECT_EQ(sent, Json::parse(R"({"t":"connect","id":"123456789","name":"Ann","company":"Firm",
        "from":"555666777","picture":"auto","screenWait":1})"));
    EXPECT_TRUE(v.session.lanWithholdsPassword);
    EXPECT_FALSE(v.session.resumeAsked);
    EXPECT_EQ(v.connect.lanCode, "4711");
    EXPECT_NE(std::ranges::find(lines, "Kestrelon LAN: 123456789 not known yet – its password stays here, the request "
                                       "is asked"),
              lines.end());

    // A known computer gets everything.
    fx.links->facts.peerKnown = true;
    PinStore::shared().pinKey(crypto::Bytes(65, 4), false, "123456789");
    link->sent.clear();
    auto known = sentRequest();
    EXPECT_TRUE(known.contains("auth") && known.contains("otp") && known.contains("account_token"));
    EXPECT_EQ(known["resume"], "res");
}

TEST_F(Connect, LanLinkEndsTheSessionForAnotherComputerOrOneThatTakesNoCalls) {
    {
        auto& v = start(Mode::screen, std::nullopt, true);
        fx.links->facts = {.hostID = "987654321", .code = "1", .peerKnown = true, .hostTakesCalls = true, .answered = false, .closeReason = std::nullopt};
        v.sendConnectRequest();
        EXPECT_TRUE(std::ranges::none_of(link->sent, [](auto& m) { return m.t == "connect"; }));
        ASSERT_EQ(fx.half->ended.size(), 1u);
        EXPECT_EQ(fx.half->ended[0],
                  std::make_pair(std::string("Another computer answered at this address (987 654 321)."),
                                 std::string("lan-other")));
    }
    {
        auto& v = start(Mode::call, std::nullopt, true);
        fx.links->facts = {.hostID = "123456789", .code = "1", .peerKnown = true, .hostTakesCalls = false, .answered = false, .closeReason = std::nullopt};
        v.sendConnectRequest();
        EXPECT_TRUE(std::ranges::none_of(link->sent, [](auto& m) { return m.t == "connect"; }));
        EXPECT_EQ(fx.half->ended.back().second, "no-calls");
    }
}

TEST_F(Connect, LeavingTheLanLinkMovesTheHooksToANewServerLink) {
    auto& v = start(Mode::screen, std::nullopt, true);
    auto* lan = link;
    v.connect.lanCode = "1";
    ASSERT_TRUE(v.leaveLANLink());
    EXPECT_NE(link, lan);
    EXPECT_FALSE(v.session.signalingIsLAN);
    EXPECT_FALSE(v.connect.lanCode);
    EXPECT_EQ(fx.links->forgotten, std::vector<std::string>{"123456789"});
    link->open();  // the moved open hook reaches the half
    EXPECT_FALSE(v.leaveLANLink());
}

TEST_F(Connect, RequestDuringAReconnectKeepsThePhase) {
    auto& v = start();
    v.setPhase({Kind::reconnecting});
    (void)sentRequest();
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
}

SignalMessage msg(std::string t, std::optional<std::string> code = std::nullopt,
                  std::optional<std::string> reason = std::nullopt, std::optional<bool> final = std::nullopt) {
    SignalMessage m(std::move(t));
    m.code = std::move(code);
    m.reason = std::move(reason);
    m.final = final;
    return m;
}

TEST_F(Connect, AnswersMoveThePhaseEndOrReconnect) {
    struct Row {
        const char* name;
        Mode mode;
        Kind before;
        SignalMessage message;
        Kind after;
        const char* endCode;  // nullptr: not ended
        const char* text;     // the end text or the reconnect reason; nullptr: not checked
        std::function<void(ViewerController&)> prepare = {};
    };
    const std::vector<Row> rows{
        {"2fa only prompts", Mode::screen, Kind::waitingForConsent, msg("rejected", "2fa-required"),
         Kind::waitingForConsent, nullptr, nullptr},
        {"bad password", Mode::screen, Kind::waitingForConsent, msg("rejected", "bad-password"), Kind::ended,
         "technician-ended", nullptr},
        {"saved password", Mode::screen, Kind::waitingForConsent, msg("rejected", "bad-password"), Kind::ended,
         "technician-ended",
         "The saved password no longer works – enter the current one, or ask the person there to accept.",
         [](ViewerController& v) { v.connect.passwordWasSaved = true; }},
        {"unknown code", Mode::screen, Kind::waitingForConsent, msg("rejected", "zz-new-code"), Kind::ended,
         "technician-ended", "Connection refused."},
        {"offline while reconnecting", Mode::screen, Kind::reconnecting,
         msg("rejected", std::nullopt, "This ID is not online."), Kind::reconnecting, nullptr, ""},
        {"lan unknown", Mode::screen, Kind::waitingForConsent, msg("rejected", "login-window-password"), Kind::ended,
         "lan-unknown", nullptr, [](ViewerController& v) { v.session.lanWithholdsPassword = true; }},
        {"join early", Mode::call, Kind::waitingForConsent, msg("rejected", std::nullopt, "join-invalid"),
         Kind::ended, "join-early", "The meeting hasn’t started yet.",
         [this](ViewerController& v) {
             v.connect.resumeToken = "join:a:b:c";
             fx.half->notStarted = true;
         }},
        {"join moved", Mode::call, Kind::waitingForConsent, msg("rejected", std::nullopt, "join-moved:111 222 333"),
         Kind::ended, "join-moved", nullptr, [](ViewerController& v) { v.connect.resumeToken = "join:a:b:c"; }},
        {"bye final", Mode::screen, Kind::connected, msg("bye", std::nullopt, std::nullopt, true), Kind::ended,
         "customer-ended", nullptr},
        {"remote quit", Mode::screen, Kind::connected, msg("bye", "remote-quit", std::nullopt, true), Kind::ended,
         "customer-quit", nullptr},
        {"bye interrupts", Mode::screen, Kind::connected, msg("bye"), Kind::reconnecting, nullptr, nullptr},
        {"power off", Mode::screen, Kind::connected, msg("bye", "remote-power-off"), Kind::reconnecting, nullptr,
         nullptr},
        {"bye while waiting in a call", Mode::call, Kind::waitingForConsent, msg("bye"), Kind::ended, "offline",
         "The remote computer went offline before anyone answered."},
        {"bye while waiting wakes", Mode::screen, Kind::waitingForConsent, msg("bye"), Kind::waitingForConsent,
         nullptr, nullptr},
        {"unknown type", Mode::screen, Kind::waitingForConsent, msg("party"), Kind::waitingForConsent, nullptr,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fx.half->ended.clear();
        fx.half->lost.clear();
        auto& v = start(row.mode);
        v.setPhase({row.before});
        v.connect.resumeToken = "resume-1";  // a session that can be taken up again
        if (row.prepare) row.prepare(v);
        v.handleServerMessage(row.message);
        EXPECT_EQ(v.session.phase.kind, row.after);
        if (row.endCode) {
            ASSERT_EQ(fx.half->ended.size(), 1u);
            EXPECT_EQ(fx.half->ended[0].second, row.endCode);
            if (row.text) {
                EXPECT_EQ(fx.half->ended[0].first, row.text);
            }
            EXPECT_FALSE(fx.half->ended[0].first.empty());
        } else {
            EXPECT_TRUE(fx.half->ended.empty());
        }
    }
    EXPECT_EQ(fx.half->moved.back(), std::make_pair(std::string("join:a:b:c"), std::string("111222333")));
    EXPECT_EQ(wakeAsks, 1);
}

TEST_F(Connect, CallDismissalBecomesCallDeclinedAndPowerOffSetsTheDeadline) {
    auto& v = start(Mode::call);
    v.handleServerMessage(msg("rejected", "dismissed"));
    EXPECT_EQ(v.connect.rejectCode, "call-declined");

    auto& w = start(Mode::screen);
    w.connect.resumeToken = "r";
    w.setPhase({Kind::connected});
    w.handleServerMessage(msg("bye", "remote-power-off"));
    EXPECT_TRUE(w.connect.restarting && w.connect.hostOffline);
    EXPECT_EQ(w.connect.reconnectDeadline, dispatch::now() + 900s);
}

TEST_F(Connect, AcceptedMakesTheConnectionAndChecksForTheOfferLater) {
    auto& v = start();
    v.sendConnectRequest();
    SignalMessage accepted("accepted");
    accepted.sid = std::string(65, 's');
    IceServerConfig team{{"turn:Relay.Example:3478?transport=udp"}, "u", "c", true};
    accepted.ice = std::vector<IceServerConfig>{team};
    v.handleServerMessage(accepted);
    EXPECT_EQ(v.session.phase.kind, Kind::connecting);
    EXPECT_FALSE(v.connect.figuresSid);  // no server link here, and 65 characters are too many anyway
    EXPECT_EQ(v.connect.teamRelays, std::set<std::string>{"relay.example:3478"});
    ASSERT_EQ(fx.half->made.size(), 1u);
    clock.advance(39s);
    EXPECT_TRUE(fx.half->offerChecks.empty());
    clock.advance(1s);
    EXPECT_EQ(fx.half->offerChecks, std::vector<std::uint64_t>{1});

    SignalMessage signal("signal");
    v.handleServerMessage(signal);
    EXPECT_TRUE(fx.half->signals.empty());
}

TEST_F(Connect, ConsentWatchEndsWithNoAnswerAfter65sAndAsksTheStatusMeanwhile) {
    auto& v = start();
    v.sendConnectRequest();
    clock.advance(10s);
    EXPECT_EQ(fx.half->statusAsks, 1);
    v.offlineAnswered(std::nullopt);
    EXPECT_EQ(wakeAsks, 0);
    clock.advance(50s);
    EXPECT_TRUE(fx.half->ended.empty());
    clock.advance(10s);
    ASSERT_EQ(fx.half->ended.size(), 1u);
    EXPECT_EQ(fx.half->ended[0].second, "no-answer");
    clock.advance(30s);
    EXPECT_EQ(fx.half->ended.size(), 1u);  // the watch stopped with the end

    auto& w = start();
    w.sendConnectRequest();
    w.offlineAnswered(false);
    EXPECT_EQ(wakeAsks, 1);
}

TEST_F(Connect, WaitingTextsFollowKeyRingingAndWaking) {
    auto& v = start();
    EXPECT_EQ(v.waitingText(), "Waiting for the remote user to accept");
    v.connect.lanCode = "42";
    EXPECT_EQ(v.waitingHint(), "They see a prompt with your name and photo.\nSecurity code 42: it must be the same in their prompt.");
    v.handleServerMessage(msg("ringing"));
    EXPECT_EQ(v.waitingText(), "Ringing…");
    auto& w = start(Mode::screen, std::vector<std::uint8_t>{1});
    EXPECT_EQ(w.waitingText(), "Connecting…");
    EXPECT_EQ(w.waitingHint(), "");
    w.connect.waking = true;
    EXPECT_EQ(w.waitingText(), "Waking the remote computer…");
}

TEST_F(Connect, ReconnectDeadlineFollowsTheTerminalKeepTime) {
    struct Row {
        int terminals;
        Json keep;
        std::chrono::seconds window;
    };
    for (const auto& row : std::vector<Row>{{0, Json(5000), 290s},
                                            {1, Json(604'800), 3590s},
                                            {1, Json(604'799), 3590s},
                                            {1, Json(-5), 290s},
                                            {1, Json(1000), 990s},
                                            {1, Json(100), 290s}}) {
        SCOPED_TRACE(row.keep.dump());
        (void)defaults.set("terminalKeepSeconds", row.keep);
        auto& v = start();
        v.connect.openTerminals = row.terminals;
        EXPECT_EQ(v.reconnectWindow(), dispatch::Duration(row.window));
    }
}

TEST_F(Connect, LossRetriesThenEndsAtTheFirstDeadline) {
    auto& v = start();
    v.connect.resumeToken = "r";
    v.setPhase({Kind::connected});
    int opens = 0;
    link->onOpen = [&] { ++opens; };
    v.connectionLost("Gone.");
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    const auto deadline = *v.connect.reconnectDeadline;
    clock.advance(50ms);
    EXPECT_EQ(opens, 1);
    clock.advance(100s);
    v.connectionLost("Gone again.");  // a second loss keeps the first deadline
    EXPECT_EQ(*v.connect.reconnectDeadline, deadline);
    clock.advance(1s);
    EXPECT_EQ(opens, 1);
    clock.advance(1s);
    EXPECT_EQ(opens, 2);
    clock.advance(190s);
    v.connectionLost("Gone for good.");
    ASSERT_EQ(fx.half->ended.size(), 1u);
    EXPECT_EQ(fx.half->ended[0], std::make_pair(std::string("Gone for good. Reconnecting failed."), std::string("network")));

    // Without a resume token the loss ends the session at once.
    auto& w = start();
    w.setPhase({Kind::connecting});
    w.connectionLost("Lost.");
    EXPECT_EQ(w.session.phase, ViewerController::Phase::ended("Lost."));
}

TEST_F(Connect, TwoLanMissesMoveTheFirstRequestToTheServerLink) {
    auto& v = start(Mode::screen, std::nullopt, true);
    fx.links->facts = {.hostID = "123456789", .code = "1", .peerKnown = true, .hostTakesCalls = true, .answered = false,
                       .closeReason = "timeout"};
    v.sendConnectRequest();
    auto* lan = link;
    v.signalingClosed();
    EXPECT_NE(link, lan);
    EXPECT_FALSE(v.session.signalingIsLAN);
    EXPECT_TRUE(std::ranges::any_of(link->sent, [](auto& m) { return m.t == "connect"; }));

    // During a session two misses ask the server, and an online answer moves to the server link.
    auto& w = start(Mode::screen, std::nullopt, true);
    w.connect.resumeToken = "r";
    w.setPhase({Kind::connected});
    int asks = 0;
    w.services.hostOnline = [&](const std::string&, std::function<void(std::optional<bool>)> answer) {
        ++asks;
        answer(true);
    };
    w.signalingClosed();
    EXPECT_EQ(asks, 0);
    w.signalingClosed();
    EXPECT_EQ(asks, 1);
    clock.runUntilIdle();
    EXPECT_FALSE(w.session.signalingIsLAN);
    EXPECT_EQ(w.session.phase.kind, Kind::reconnecting);
}

TEST_F(Connect, OfflineHostIsPolledUntilItIsBack) {
    auto& v = start();
    v.connect.resumeToken = "r";
    v.setPhase({Kind::connected});
    int asks = 0;
    bool up = false;
    v.services.hostOnline = [&](const std::string&, std::function<void(std::optional<bool>)> answer) {
        ++asks;
        answer(up);
    };
    int opens = 0;
    link->onOpen = [&] { ++opens; };
    v.connect.hostOffline = true;
    v.connectionLost("Power off.");
    clock.runUntilIdle();
    EXPECT_EQ(asks, 1);
    clock.advance(3s);
    EXPECT_EQ(asks, 2);
    up = true;
    clock.advance(3s);
    clock.advance(500ms);
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(v.connect.hostOffline);
}

TEST_F(Connect, WakeUpPollsForNinetySecondsThenEnds) {
    auto& v = start();
    v.sendConnectRequest();
    int asks = 0;
    v.services.hostOnline = [&](const std::string&, std::function<void(std::optional<bool>)> answer) {
        ++asks;
        answer(false);
    };
    v.handleServerMessage(msg("rejected", "offline"));
    ASSERT_EQ(wakeAsks, 1);
    wakeAnswer("sent", "");
    clock.runUntilIdle();
    EXPECT_TRUE(v.connect.waking);
    EXPECT_EQ(v.waitingText(), "Waking the remote computer…");
    clock.advance(87s);
    EXPECT_TRUE(fx.half->ended.empty());
    clock.advance(3s);
    ASSERT_EQ(fx.half->ended.size(), 1u);
    EXPECT_EQ(fx.half->ended[0].second, "offline");
    EXPECT_EQ(asks, 30);  // at 0, 3, ... 87 s
    EXPECT_FALSE(v.connect.waking);

    // A helper that cannot wake it ends at once with the server's text.
    auto& w = start();
    w.sendConnectRequest();
    w.handleServerMessage(msg("rejected", std::nullopt, "This ID is not online."));
    wakeAnswer("no-helper", "No other computer in its network can wake it.");
    clock.runUntilIdle();
    EXPECT_EQ(w.session.phase,
              ViewerController::Phase::ended("The remote computer is offline. No other computer in its network can wake it."));

    // Once online, the request goes out again and the wait for consent starts anew.
    auto& x = start();
    x.sendConnectRequest();
    x.services.hostOnline = [](const std::string&, std::function<void(std::optional<bool>)> answer) { answer(true); };
    x.handleServerMessage(msg("rejected", "offline"));
    link->sent.clear();
    wakeAnswer("already-online", "");
    clock.runUntilIdle();
    EXPECT_FALSE(x.connect.waking);
    EXPECT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(x.session.phase.kind, Kind::waitingForConsent);
}

TEST_F(Connect, SleepOfThirtySecondsOrMoreStartsANewConnection) {
    struct Peer final : SessionPeer {
        std::optional<std::string> localDescription() const override { return std::nullopt; }
        std::optional<std::string> remoteDescription() const override { return std::nullopt; }
    };
    auto& v = start();
    v.connect.resumeToken = "r";
    v.setPeerConnection(std::make_shared<Peer>());
    v.setPhase({Kind::connected});
    v.macWoke(29.9, false);
    EXPECT_EQ(v.session.phase.kind, Kind::connected);
    v.macWoke(30, true);  // the displays still sleep: the session waits for them
    EXPECT_EQ(v.session.phase.kind, Kind::connected);
    EXPECT_TRUE(v.waitsForDisplays);
    v.displaysWoke();
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    EXPECT_EQ(v.connect.lastDropReason, "The connection was interrupted.");
    EXPECT_EQ(fx.half->drops, 1);

    auto& w = start();
    w.connect.resumeToken = "r";
    w.setPeerConnection(std::make_shared<Peer>());
    w.setPhase({Kind::connected});
    w.macWoke(30, false);
    EXPECT_EQ(w.session.phase.kind, Kind::reconnecting);
}

TEST_F(Connect, DataLimitSettingsBecomeRatesAndAVoiceCeiling) {
    struct Row {
        Json up, down, peerDown, peerUp;
        bool observing;
        std::optional<std::string> route;
        double uploadCap, incoming;
        int ceiling;
        const char* reason;
    };
    const std::vector<Row> rows{
        {nullptr, nullptr, nullptr, nullptr, false, std::nullopt, 0, 0, 32, "route not known yet"},
        {nullptr, nullptr, nullptr, nullptr, false, "direct", 0, 0, 192, "direct"},
        {nullptr, nullptr, nullptr, nullptr, false, "relay", 0, 0, 32, "through a relay"},
        {200'000, 1e6, nullptr, 5e5, false, "direct", 180'000, 5e5, 16, "data limit"},
        {1e6, nullptr, 3e5, nullptr, false, "direct", 270'000, 0, 32, "data limit"},
        {-5, "x", -1, 1e300, false, "direct", 0, 1e10, 192, "direct"},
        {nullptr, nullptr, nullptr, nullptr, true, "direct", 0, 400'000, 192, "direct"},
        {nullptr, 100'000, nullptr, nullptr, true, "direct", 0, 100'000, 192, "direct"},
        {nullptr, 900'000, nullptr, 300'000, true, "direct", 0, 300'000, 192, "direct"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.up.dump() + " " + row.down.dump() + " " + row.peerDown.dump() + " " + row.peerUp.dump());
        (void)defaults.set("dataLimitUp", row.up);
        (void)defaults.set("dataLimitDown", row.down);
        auto& v = start();
        v.connect.observing = row.observing;
        v.connect.route = row.route;
        v.takePeerLimits(Json{{"t", "limits"}, {"down", row.peerDown}, {"up", row.peerUp}});
        EXPECT_DOUBLE_EQ(v.limits.uploadCap, row.uploadCap);
        EXPECT_DOUBLE_EQ(v.limits.incomingLimit, row.incoming);
        EXPECT_EQ(v.voiceCeiling(), std::make_pair(row.ceiling, std::string(row.reason)));
        if (row.observing) {
            EXPECT_EQ(v.limitsMessage()["down"], v.observationCap());
        }
    }
    (void)defaults.remove("dataLimitUp");
    (void)defaults.remove("dataLimitDown");
}

TEST_F(Connect, OutgoingBitrateTakesTheLargestNominatedPair) {
    auto pair = [](Json nominated, Json available) {
        webrtc::StatsEntry e{.id = "p", .type = "candidate-pair", .timestampUs = 0, .values = Json::object()};
        if (!nominated.is_null()) e.values["nominated"] = nominated;
        if (!available.is_null()) e.values["availableOutgoingBitrate"] = available;
        return e;
    };
    webrtc::StatsReport none{{pair(false, 5e6), pair(nullptr, 5e6)}};
    EXPECT_EQ(ViewerController::outgoingBitrate(none), std::nullopt);
    webrtc::StatsReport some{{pair(true, 2'500'000), pair(1, 0), pair(true, nullptr), pair(true, 1'000'000),
                              webrtc::StatsEntry{.id = "t", .type = "transport", .timestampUs = 0,
                                                 .values = Json{{"nominated", true}, {"availableOutgoingBitrate", 9e9}}}}};
    EXPECT_EQ(ViewerController::outgoingBitrate(some), 2500.0);
}

TEST_F(Connect, EndingSendsOneByeWithTheFiguresAndSetsThePhaseLast) {
    auto& v = start();
    v.setPhase({Kind::connected});
    v.connect.route = "direct";
    v.connect.relayKind = "team";  // only sent for relayed sessions
    fx.figures->running.quality = Json{{"q", 1}};
    fx.links->cid = "client-1";
    v.connect.figuresSid = "sid-1";
    int completions = 0;
    std::vector<std::string> order;
    v.onChange = [&](const std::string& p) {
        if (p == "phase") order.push_back("phase");
    };
    fx.half->ended.clear();
    v.endSession("Bye.", "technician-ended", [&] {
        ++completions;
        order.push_back("bye");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"bye", "phase"}));
    ASSERT_EQ(fx.links->reported.size(), 1u);
    const auto& bye = fx.links->reported[0].at(0);
    EXPECT_EQ(bye.t, "bye");
    EXPECT_EQ(bye.stats->endReason, "technician-ended");
    EXPECT_FALSE(bye.stats->relayKind);
    EXPECT_EQ(bye.stats->quality, (Json{{"q", 1}}));
    EXPECT_TRUE(fx.figures->pending.empty());  // taken by the server
    EXPECT_EQ(v.session.phase, ViewerController::Phase::ended("Bye."));
    EXPECT_EQ(fx.half->drops, 1);

    v.endSession("Again.", "x", [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(fx.links->reported.size(), 1u);
    EXPECT_EQ(fx.half->ended.size(), 1u);
    EXPECT_EQ(v.session.phase.endText, "Bye.");
}

TEST_F(Connect, ConnectionFiguresGoOncePerClientAndComeBackWhenNotTaken) {
    auto& v = start();
    link->open();
    fx.links->cid = "client-1";
    v.connect.figuresOwed = "client-1";
    v.connect.route = "relay";
    v.connect.relayKind = "team";
    fx.figures->running.quality = Json{{"q", 2}};
    fx.links->serverTakes = false;
    v.sendConnectionFigures();
    clock.runUntilIdle();
    ASSERT_EQ(fx.links->reported.size(), 1u);
    EXPECT_EQ(fx.links->reported[0][0].t, "stats");
    EXPECT_EQ(fx.links->reported[0][0].stats->relayKind, "team");
    EXPECT_EQ(fx.links->reported[0][0].stats->endReason, "network");
    EXPECT_EQ(fx.figures->putBacks, 1);
    EXPECT_EQ(fx.figures->running.quality, (Json{{"q", 2}}));  // folded back for the next report

    link->open();
    v.sendConnectionFigures();  // a second drop under the same client sends nothing
    EXPECT_EQ(fx.links->reported.size(), 1u);

    // Nothing to report: nothing sent, and the debt is paid.
    v.connect.figuresOwed = "client-1";
    fx.figures->running = {};
    v.sendConnectionFigures();
    EXPECT_EQ(fx.links->reported.size(), 1u);
    EXPECT_FALSE(v.connect.figuresOwed);
}

}  // namespace
}  // namespace kn::test
