// The dispatcher and the host's link, security and end messages on fakes, the status reader, and the
// connection's timers on the manual clock.

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "platform/log/log.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

struct OtherMessages final : ChannelMessageHandlers {
    void handle(ViewerController&, const std::string& type, const Json&) override { got.push_back(type); }
    std::vector<std::string> got;
};

struct Dispatch : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<OtherMessages> others = std::make_shared<OtherMessages>();
    std::vector<std::string> lines;
    bool wanted = false;

    ViewerController& start(Mode mode = Mode::screen) {
        auto& v = make(mode);
        v.services.otherMessages = others;
        v.services.ownTransportWanted = [this](bool, bool, bool) { return wanted; };
        connected();
        return v;
    }
    void take(const char* json) { viewer->handleChannelMessage(Json::parse(json)); }
    std::vector<std::string> sentTypes() {
        std::vector<std::string> types;
        for (auto& b : input->taken()) types.push_back(parsed(b).value("t", ""));
        return types;
    }
    void SetUp() override {
        log::setObserver([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { log::setObserver(nullptr); }
};

TEST_F(Dispatch, TypesCompareExactlyInTableOrder) {
    EXPECT_EQ(ViewerController::channelMessageOrder("speedtest"), 1);
    EXPECT_EQ(ViewerController::channelMessageOrder("lane-go"), 4);
    EXPECT_EQ(ViewerController::channelMessageOrder("chat"), 10);
    EXPECT_EQ(ViewerController::channelMessageOrder("auth"), 36);
    EXPECT_EQ(ViewerController::channelMessageOrder("limits"), 44);
    EXPECT_EQ(ViewerController::channelMessageOrder("restart-refused"), 53);
    EXPECT_EQ(ViewerController::channelMessageOrder("permissions"), 68);
    EXPECT_EQ(ViewerController::channelMessageOrder("conn-report"), 98);
    EXPECT_EQ(ViewerController::channelMessageOrder("clipboard"), 110);
    EXPECT_EQ(ViewerController::channelMessageOrder("Chat"), 0);
    EXPECT_EQ(ViewerController::channelMessageOrder("speed-pong"), 0);

    auto& v = start();
    // Messages that are no message, and unknown types, change nothing and reach nobody.
    for (const char* bad : {"[1,2]", "{}", R"({"t":5})", R"({"t":"Chat"})", R"({"t":"nothing-known"})", "null"})
        take(bad);
    EXPECT_TRUE(others->got.empty());
    EXPECT_TRUE(input->taken().empty());
    // Rows of other parts go to them, in arrival order; this half's own rows do not.
    take(R"({"t":"cursor"})");
    take(R"({"t":"resume","token":"x"})");
    take(R"({"t":"chat"})");
    EXPECT_EQ(others->got, (std::vector<std::string>{"cursor", "chat"}));
    EXPECT_EQ(v.connect.resumeToken, "x");
}

TEST_F(Dispatch, NumbersAreReadByOneRule) {
    struct Case {
        const char* json;
        double number;
        std::int64_t count;
    };
    for (auto c : std::initializer_list<Case>{{R"({"n":25000})", 25000, 10000},
                                             {R"({"n":0})", 0, 0},
                                             {R"({"n":-3})", -3, 0},
                                             {R"({"n":7.9})", 7.9, 7},
                                             {R"({"n":1e300})", 1e300, 10000},
                                             {R"({"n":"3"})", 0, 0},
                                             {R"({"m":3})", 0, 0},
                                             {R"({"n":18446744073709551615})", 18446744073709551615.0, 10000}}) {
        auto m = Json::parse(c.json);
        EXPECT_EQ(ViewerController::messageNumber(m, "n"), c.number) << c.json;
        EXPECT_EQ(ViewerController::messageCount(m, "n"), c.count) << c.json;
    }
}

TEST_F(Dispatch, LimitsReadEachKeyByItsShape) {
    auto& v = start();
    struct Case {
        const char* json;
        double down;
        bool longSound, binary, ownLink, ownHold, farRelay;
    };
    for (auto c : std::initializer_list<Case>{
             {R"({"t":"limits","down":0})", 0, false, false, false, false, false},
             {R"({"t":"limits","down":-5})", 0, false, false, false, false, false},
             {R"({"t":"limits","down":"1000"})", 0, false, false, false, false, false},
             {R"({"t":"limits","down":50000000000})", 1e10, false, false, false, false, false},
             {R"({"t":"limits","down":1e300,"farRelay":1e300})", 1e10, false, false, false, false, true},
             {R"({"t":"limits","longMs":59,"binPointer":"true"})", 0, false, false, false, false, false},
             {R"({"t":"limits","longMs":60,"binPointer":1})", 0, true, true, false, false, false},
             {R"({"t":"limits","longMs":60.9,"binPointer":2})", 0, true, false, false, false, false},
             {R"({"t":"limits","ownLink":1,"ownHold":2})", 0, false, false, false, false, false},
             {R"({"t":"limits","ownLink":2,"ownHold":1})", 0, false, false, true, true, false},
             {R"({"t":"limits","ownLink":2.5,"ownHold":1.0})", 0, false, false, false, true, false},
             {R"({"t":"limits","farRelay":0.9})", 0, false, false, false, false, false}}) {
        take(c.json);
        EXPECT_EQ(v.limits.peerDownLimit, c.down) << c.json;
        EXPECT_EQ(v.hostFacts.takesLongSound, c.longSound) << c.json;
        EXPECT_EQ(v.channels.remoteReadsBinaryPointer, c.binary) << c.json;
        EXPECT_EQ(v.own.remoteOwnTransport, c.ownLink) << c.json;
        EXPECT_EQ(v.hostFacts.ownHold, c.ownHold) << c.json;
        EXPECT_EQ(v.hostFacts.farRelay, c.farRelay) << c.json;
    }
    // With nothing to decide, no limits go back (only the voice rate asked of the host).
    for (const auto& sent : input->taken()) EXPECT_EQ(test::parsed(sent).value("t", ""), "voice-kbps");
}

TEST_F(Dispatch, TheOwnTransportDecision) {
    struct Case {
        bool ownWanted, onHere, offHere, wanted;
        const char* limits;
        bool after, limitsSent;
    };
    for (auto c : std::initializer_list<Case>{
             // The host's app would take over at once and the rollout does not ask for it: back to WebRTC.
             {true, false, false, false, R"({"t":"limits","ownLink":2})", false, true},
             // The technician switched it on here: kept.
             {true, true, false, false, R"({"t":"limits","ownLink":2})", true, false},
             // The host holds: kept.
             {true, false, false, false, R"({"t":"limits","ownLink":2,"ownHold":1})", true, false},
             // Wanted and the host takes it: on.
             {false, false, false, true, R"({"t":"limits","ownLink":2})", true, true},
             // Switched off here: stays off.
             {false, false, true, true, R"({"t":"limits","ownLink":2})", false, false},
             // The host does not take it: stays off.
             {false, false, false, true, R"({"t":"limits","ownLink":1})", false, false},
             // Already what the decision says: nothing is sent again.
             {true, false, false, true, R"({"t":"limits","ownLink":2})", true, false}}) {
        auto& v = start();
        v.own.ownWanted = c.ownWanted;
        v.own.ownTurnedOnHere = c.onHere;
        v.own.ownTurnedOffHere = c.offHere;
        wanted = c.wanted;
        take(c.limits);
        EXPECT_EQ(v.own.ownWanted, c.after) << c.limits << " " << c.ownWanted << c.wanted;
        auto sent = sentTypes();
        EXPECT_EQ(std::ranges::count(sent, "limits"), c.limitsSent ? 1 : 0) << c.limits << " " << c.ownWanted << c.wanted;
    }
}

TEST_F(Dispatch, PermissionsKeepTheFlagsAndChooseThePictureOnce) {
    auto& v = start();
    v.hostFacts.filesAsk = "forbidden";
    v.hostFacts.deviceMicOn = true;
    v.hostFacts.annotating = true;
    v.connect.picture = "editing";
    take(R"({"t":"permissions","control":true,"files":0,"deviceMic":true,"annotate":false,"note":"x","screenCodec":true})");
    EXPECT_EQ(v.session.remotePermissions,
              (std::map<std::string, bool>{{"control", true}, {"deviceMic", true}, {"annotate", false}, {"screenCodec", true}}));
    EXPECT_FALSE(v.hostFacts.filesAsk);  // "forbidden" goes without "files"
    EXPECT_FALSE(v.hostFacts.annotating);
    // Editing starts the sync clock, which the host learns from the sound settings.
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"device-mic", "audio"}));
    EXPECT_NE(v.remoteSound.syncClock, nullptr);
    EXPECT_TRUE(v.hostFacts.pictureTaken);
    EXPECT_TRUE(std::ranges::count(lines, "Kestrelon viewer: remote allows control, deviceMic, screenCodec"));
    EXPECT_TRUE(std::ranges::count(lines, "Kestrelon viewer: drawing not allowed there – stopped"));

    v.hostFacts.filesAsk = "asking";
    take(R"({"t":"permissions"})");
    EXPECT_EQ(v.hostFacts.filesAsk, "asking");  // any other answer stays
    EXPECT_TRUE(v.session.remotePermissions.empty());

    // A wall of observed computers never chooses a picture kind.
    auto& w = start();
    w.connect.observing = true;
    take(R"({"t":"permissions","screenCodec":true,"uplinkSlow":true})");
    EXPECT_FALSE(w.hostFacts.pictureTaken);
    EXPECT_FALSE(w.picture.screenCodec);
}

TEST_F(Dispatch, ClipboardAccessNoticeOncePerChange) {
    auto& v = start();
    take(R"({"t":"permissions","clipboard":true,"clipboardAccess":"deny"})");
    ASSERT_TRUE(v.session.notice);
    EXPECT_TRUE(v.session.notice->starts_with("The remote Mac doesn't let Kestrelon read its clipboard"));
    v.setNotice(std::nullopt);
    take(R"({"t":"permissions","clipboard":true,"clipboardAccess":"deny"})");
    EXPECT_FALSE(v.session.notice);  // the same setting again: no second notice
    take(R"({"t":"permissions","clipboard":true,"clipboardAccess":"ask"})");
    ASSERT_TRUE(v.session.notice);
    clock.advance(12s);
    EXPECT_FALSE(v.session.notice);
    take(R"({"t":"permissions","clipboard":true})");  // "allow" by default: no notice, one log line
    EXPECT_FALSE(v.session.notice);
    take(R"({"t":"permissions","clipboard":false,"clipboardAccess":"deny"})");
    EXPECT_FALSE(v.session.notice);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("clipboard access for Kestrelon") != std::string::npos; }), 3);
}

TEST_F(Dispatch, SecurityRestartAndEndMessages) {
    auto& v = start();
    take(R"({"t":"resume","token":"abc"})");
    EXPECT_EQ(v.connect.resumeToken, "abc");
    take(R"({"t":"resume","token":42})");
    EXPECT_FALSE(v.connect.resumeToken);

    struct Case {
        const char* json;
        bool windows;
        const char* text;
    };
    for (auto c : std::initializer_list<Case>{
             {R"({"t":"restart-refused","reason":"cancelled"})", true,
              "Not restarted: nobody confirmed Windows' administrator prompt on the remote computer."},
             {R"({"t":"restart-refused","reason":"failed"})", false, "The remote computer could not be restarted."},
             {R"({"t":"restart-refused"})", false, "The permissions on the remote Mac don't allow restarting it."},
             {R"({"t":"restart-refused","reason":7})", true,
              "The permissions on the remote computer don't allow restarting it."}}) {
        RemoteInfo info;
        info.os = c.windows ? "Windows 11" : "macOS 15";
        v.session.remoteInfo = info;
        v.connect.restarting = v.connect.hostOffline = v.connect.triedReconnecting = true;
        v.connect.reconnectDeadline = dispatch::now() + 900s;
        take(c.json);
        EXPECT_EQ(v.session.notice, c.text) << c.json;
        EXPECT_FALSE(v.connect.restarting || v.connect.hostOffline || v.connect.triedReconnecting);
        EXPECT_FALSE(v.connect.reconnectDeadline);
        clock.advance(7s);
        v.setNotice("something else");
        clock.advance(1s);
        EXPECT_FALSE(v.session.notice) << "cleared after 8 s whatever it shows";
    }
}

TEST_F(Dispatch, NetworkReportWritesOnlyWholeEvents) {
    start();
    take(R"({"t":"conn-report","network":"wifi","events":[["10:00","link down"],["10:01"],["a",1],"x"]})");
    take(R"({"t":"conn-report","events":5})");
    EXPECT_TRUE(std::ranges::count(lines, "Kestrelon viewer: the remote Mac's network: wifi"));
    EXPECT_TRUE(std::ranges::count(lines, "Kestrelon viewer: the remote Mac's network: ?"));
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("saw at") != std::string::npos; }), 1);
}

TEST(StatusAnswer, ReadsOnlineThenReachable) {
    using A = ViewerController::StatusAnswer;
    struct Case {
        std::optional<std::string> body;
        A answer;
    };
    for (const auto& c : std::vector<Case>{{R"({"online":[],"reachable":["123456789"]})", A::reachable},
                                           {R"({"online":["123456789"]})", A::reachable},
                                           {R"({"reachable":["123456789"]})", A::unknown},
                                           {R"({"online":["987654321"]})", A::unreachable},
                                           {R"({"online":["987654321"],"reachable":"123456789"})", A::unreachable},
                                           {R"({"online":[123456789]})", A::unknown},
                                           {R"(["123456789"])", A::unknown},
                                           {"not json", A::unknown},
                                           {std::nullopt, A::unknown},
                                           {R"({"online":["1234567890"]})", A::unreachable}}) {
        EXPECT_EQ(ViewerController::readStatusAnswer(c.body, "123456789"), c.answer) << c.body.value_or("(none)");
    }
}

// The connection's time-outs on the manual clock, on a real (unconnected) peer connection.
struct Timeline : Dispatch {
    ViewerController& startConnected() {
        useLoopbackFactoriesForTesting();
        auto& v = start();
        v.services.half = std::make_shared<ViewerFeatures>();
        v.connect.resumeToken = "resume";  // a loss reconnects instead of ending
        v.startConnection({});
        EXPECT_TRUE(v.rtc.pc);
        return v;
    }
};

TEST_F(Timeline, DisconnectedStallsAfterThreeSecondsUnlessItComesBack) {
    auto& v = startConnected();
    auto pc = v.rtc.pc;
    v.connectionStateChanged(pc, webrtc::ConnectionState::disconnected);
    clock.advance(2900ms);
    v.connectionStateChanged(pc, webrtc::ConnectionState::connected);
    clock.advance(30s);
    EXPECT_EQ(v.session.phase.kind, Kind::connected);

    v.connectionStateChanged(pc, webrtc::ConnectionState::disconnected);
    clock.advance(3s);
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    EXPECT_EQ(v.rtc.pc, pc);
    // 20 s after the drop the connection counts as lost: it is dropped and the link asked again.
    clock.advance(17s);
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    EXPECT_FALSE(v.rtc.pc);
}

TEST_F(Timeline, FailedReconnectsAtOnceUnlessTheOwnLinkCarries) {
    auto& v = startConnected();
    auto pc = v.rtc.pc;
    fx.own->state = {.ready = true, .peerReady = true, .holds = true, .carrying = true};
    v.own.ownLink = fx.own;
    v.connectionStateChanged(pc, webrtc::ConnectionState::failed);
    EXPECT_EQ(v.session.phase.kind, Kind::connected);
    clock.advance(500ms);
    EXPECT_EQ(v.rtc.pc, pc);  // the own link carries: checked again every 2 s
    clock.advance(10s);
    EXPECT_EQ(v.rtc.pc, pc);

    fx.own->state = {};  // a link that is not up carries nothing
    v.connectionStateChanged(pc, webrtc::ConnectionState::failed);
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    clock.advance(499ms);
    EXPECT_EQ(v.rtc.pc, pc);
    clock.advance(1ms);
    EXPECT_FALSE(v.rtc.pc);
}

TEST_F(Timeline, NoOfferFortySecondsAfterAcceptanceEndsTheSession) {
    auto& v = start();
    v.services.half = std::make_shared<ViewerFeatures>();
    v.setPhase({Kind::waitingForConsent});
    SignalMessage accepted("accepted");
    v.handleServerMessage(accepted);
    EXPECT_TRUE(v.rtc.pc);
    clock.advance(39s);
    EXPECT_EQ(v.session.phase.kind, Kind::connecting);
    clock.advance(1s);
    EXPECT_EQ(v.session.phase.kind, Kind::ended);
    EXPECT_EQ(v.connect.endCode, "no-offer");

    // A newer attempt makes the old check do nothing.
    auto& w = start();
    w.services.half = std::make_shared<ViewerFeatures>();
    w.setPhase({Kind::waitingForConsent});
    w.handleServerMessage(accepted);
    clock.advance(20s);
    w.handleServerMessage(accepted);
    clock.advance(20s);
    EXPECT_EQ(w.session.phase.kind, Kind::connecting);
    clock.advance(20s);
    EXPECT_EQ(w.session.phase.kind, Kind::ended);
}

TEST_F(Timeline, HostCandidatesThatNeverReachTheConnection) {
    auto& v = startConnected();
    auto line = [](const char* address, const char* type) {
        return SignalData::Candidate{std::string("candidate:1 1 udp 2122260223 ") + address + " 50000 typ " + type, "0", 0};
    };
    EXPECT_FALSE(v.hostCandidate(line("100.77.3.4", "host")));
    EXPECT_TRUE(v.hostCandidate(line("100.78.3.4", "host")));
    EXPECT_TRUE(v.hostCandidate(line("192.0.2.1", "srflx")));
    v.rtc.farRelayOn = true;
    EXPECT_FALSE(v.hostCandidate(line("192.0.2.1", "srflx")));
    EXPECT_FALSE(v.hostCandidate(line("10.0.0.1", "host")));
    EXPECT_TRUE(v.hostCandidate(line("192.0.2.9", "relay")));
    EXPECT_FALSE(v.hostCandidate({"garbage", std::nullopt, std::nullopt}));
}

TEST_F(Timeline, TurnCredentialExpiry) {
    auto& v = start();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow().time_since_epoch()).count();
    struct Case {
        std::string user;
        bool expired;
    };
    for (const auto& c : std::vector<Case>{{std::to_string(now - 1) + ":tech", true},
                                           {std::to_string(now) + ":tech", true},
                                           {std::to_string(now + 60) + ":tech", false},
                                           {"::" + std::to_string(now - 1), true},
                                           {"tech:" + std::to_string(now - 1), false},
                                           {"99999999999999999999999:x", false}}) {
        v.rtc.sessionICE = {IceServerConfig{{"stun:s.example"}, std::nullopt, std::nullopt, std::nullopt},
                            IceServerConfig{{"turn:t.example:3478"}, c.user, "secret", std::nullopt}};
        EXPECT_EQ(v.relayCredentialExpired(), c.expired) << c.user;
    }
}

}  // namespace
}  // namespace kn::test
