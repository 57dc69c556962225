#include "host/session/host_session.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct RecordingOwner : HostSessionOwner {
    void sendSignal(const SignalMessage& message) override { signals.push_back(message); }
    void handleControlMessage(const Json& message, HostSession&) override { handled.push_back(message); }
    void sessionBecameShown(HostSession&) override { ++shown; }
    void quietUpdateStarted(HostSession&) override { ++quietUpdates; }
    void endSession(HostSession&, const std::string& reason, const std::string& message) override {
        ended.push_back(reason + "|" + message);
    }
    bool remoteControlForbidden() const override { return forbidControl; }
    std::vector<SignalMessage> signals;
    std::vector<Json> handled;
    std::vector<std::string> ended;
    int shown = 0, quietUpdates = 0;
    bool forbidControl = false;
};

class HostSessionTest : public ::testing::Test {
protected:
    HostSessionTest() {
        log::setObserver([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logged.emplace_back(line);
        });
    }
    ~HostSessionTest() override { log::setObserver({}); }

    std::shared_ptr<HostSession> make(HostSession::Mode mode = HostSession::Mode::screen) {
        return HostSession::make("abcdef123456", mode, true, owner);
    }
    static webrtc::DataBuffer text(const Json& message) { return {message.dump(), false}; }
    std::vector<std::string> handledTypes() const {
        std::vector<std::string> types;
        for (auto& m : owner->handled) types.push_back(m.value("t", "?") + (m.contains("q") ? m["q"].dump() : ""));
        return types;
    }
    std::size_t countLogged(std::string_view part) {
        std::lock_guard lock(logMutex);
        return std::count_if(logged.begin(), logged.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
    }

    dispatch::ManualClock clock;
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(HostSessionTest, OrganisationForbidsControlOnlyOfScreenSessions) {
    owner->forbidControl = true;
    EXPECT_FALSE(make(HostSession::Mode::screen)->allowControl);
    EXPECT_TRUE(make(HostSession::Mode::files)->allowControl);
    EXPECT_FALSE(HostSession::make("x", HostSession::Mode::files, false, owner)->allowControlSnapshot);
}

TEST_F(HostSessionTest, PointerNumbersDropLateMovesOnly) {
    auto session = make();
    session->receive("pointer", text({{"t", "mm"}, {"n", 7}, {"x", 1}}));
    session->receive("pointer", text({{"t", "mm"}, {"n", 5}, {"x", 2}}));
    session->receive("input", text({{"t", "md"}, {"n", 3}}));
    session->receive("input", text({{"t", "wh"}, {"ph", 1}}));
    session->receive("input", text({{"t", "wh"}}));
    EXPECT_EQ(handledTypes(), (std::vector<std::string>{"mm", "md", "wh", "wh"}));
    EXPECT_EQ(session->lastPointerNumber, 7);
    EXPECT_EQ(session->pointerMoves.applied, 1);
    EXPECT_EQ(session->pointerMoves.late, 1);
    EXPECT_EQ(session->scrollSteps.all, 2);
    EXPECT_EQ(session->scrollSteps.phased, 1);
    EXPECT_TRUE(HostSession::lastTechnicianInput().has_value());
}

TEST_F(HostSessionTest, QuietSessionLetsItsOwnTypesThroughAndShowsOnTheRest) {
    auto session = make();
    session->noticeState = HostSession::Notice::held;
    session->receive("input", text({{"t", "quality"}}));
    session->receive("input", text({{"t", "health"}}));
    EXPECT_EQ(session->noticeState, HostSession::Notice::held);
    session->receive("input", text({{"t", "task-run"}, {"kind", "update"}, {"id", "run-1"}}));
    EXPECT_EQ(session->noticeState, HostSession::Notice::quietUpdate);
    EXPECT_EQ(session->updateRun, "run-1");
    session->receive("input", text({{"t", "script-cancel"}}));
    session->receive("input", text({{"t", "mods"}}));
    EXPECT_EQ(session->noticeState, HostSession::Notice::quietUpdate);
    session->receive("input", text({{"t", "key"}}));
    session->receive("input", text({{"t", "chat"}}));
    clock.runUntilIdle();
    EXPECT_EQ(session->noticeState, HostSession::Notice::shown);
    EXPECT_EQ(handledTypes(), (std::vector<std::string>{"quality", "task-run", "script-cancel", "key", "chat"}));
    EXPECT_EQ(owner->quietUpdates, 1);
    EXPECT_EQ(owner->shown, 1);
    EXPECT_EQ(countLogged("session abcdef shown from now on – the technician sent key"), 1u);
    EXPECT_EQ(countLogged("shown from now on"), 1u);
}

TEST_F(HostSessionTest, QuietUpdateFromQuietUpdateTellsNoOneAgain) {
    auto session = make();
    session->noticeState = HostSession::Notice::quietUpdate;
    session->receive("input", text({{"t", "task-run"}, {"kind", "update"}}));
    clock.runUntilIdle();
    EXPECT_EQ(owner->quietUpdates, 0);
    EXPECT_EQ(session->updateRun, std::nullopt);
}

TEST_F(HostSessionTest, NumberedInputReachesTheDispatcherInOrder) {
    auto session = make();
    for (int q : {1, 3, 2}) session->receive("input", text({{"t", "key"}, {"q", q}}));
    clock.runUntilIdle();
    EXPECT_EQ(handledTypes(), (std::vector<std::string>{"key1", "key2", "key3"}));

    owner->handled.clear();
    for (int q : {4, 6}) session->receive("input", text({{"t", "key"}, {"q", q}}));
    session->receive("input", text({{"t", "key"}, {"q", "x"}}));  // not a number: at once
    clock.runUntilIdle();
    EXPECT_EQ(handledTypes(), (std::vector<std::string>{"key4", "key\"x\""}));
    clock.advance(99ms);
    EXPECT_EQ(owner->handled.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(handledTypes(), (std::vector<std::string>{"key4", "key\"x\"", "key6"}));
    EXPECT_FALSE(session->inputFlushScheduled);
}

TEST_F(HostSessionTest, MalformedBuffersAreDropped) {
    auto session = make();
    const std::vector<webrtc::DataBuffer> buffers = {
        {"not json", false},
        {"[1,2]", false},
        {"", false},
        {"", true},
        {std::string("\x10\xff\xff\xff\xff", 5), true},
        {std::string("\x10\x05\x00\x00\x00zz", 7), true},
        {std::string("\x11\x07", 2), true},
        {std::string("\x01\x01", 2), true},
    };
    for (auto& b : buffers) session->receive("input", b);
    session->receiveOwn("", 0);
    session->receiveOwn("\x01{}", 3);
    session->receiveOwn("\x00{\"t\":\"key\"}", 0);  // no input channel yet: dropped
    clock.runUntilIdle();
    EXPECT_TRUE(owner->handled.empty());
}

TEST_F(HostSessionTest, AudioAndScreenGoToTheirReceivers) {
    auto session = make(HostSession::Mode::call);
    std::vector<std::string> got;
    session->voicePackets = [&](const webrtc::DataBuffer& b) { got.push_back("voice:" + b.data); return true; };
    session->receive("audio", {"text", false});
    session->receive("audio", {"p1", true});
    session->held = true;
    session->receive("audio", {"p2", true});
    session->receive("screen", {"s0", true});  // neither lanes nor codec: dropped
    session->screenLanes = [&](const webrtc::DataBuffer& b) { got.push_back("lanes:" + b.data); return b.data == "s1"; };
    session->screenCodec = [&](const webrtc::DataBuffer& b) { got.push_back("codec:" + b.data); return true; };
    session->receive("screen", {"s1", true});
    session->receive("screen", {"s2", true});
    EXPECT_EQ(got, (std::vector<std::string>{"voice:p1", "lanes:s1", "lanes:s2", "codec:s2"}));
    EXPECT_TRUE(owner->handled.empty());
}

TEST_F(HostSessionTest, MessagesBeforeTheInputChannelAreLost) {
    auto session = make();
    session->sendControl({{"t", "permissions"}});
    session->sendControl({{"t", "chat"}});
    EXPECT_EQ(countLogged("Kestrelon host: permissions not sent: the input channel is not there yet"), 1u);
    EXPECT_EQ(countLogged("not sent"), 1u);
}

TEST_F(HostSessionTest, GatesAndVideoFloor) {
    struct Case {
        HostSession::Mode mode;
        bool control, viewOnly, terminal, beyondFiles, manage;
    } cases[] = {
        {HostSession::Mode::screen, true, false, false, true, true},
        {HostSession::Mode::call, true, false, false, true, true},
        {HostSession::Mode::files, true, false, true, false, false},
        {HostSession::Mode::terminal, true, false, false, true, false},
        {HostSession::Mode::terminal, true, false, true, true, true},
        {HostSession::Mode::screen, true, true, true, false, false},
        {HostSession::Mode::screen, false, false, true, false, false},
    };
    for (auto& c : cases) {
        auto session = HostSession::make("gate", c.mode, c.control, owner);
        session->viewOnly = c.viewOnly;
        session->permissionsSnapshot.terminal = c.terminal;
        EXPECT_EQ(session->controlsBeyondFiles(), c.beyondFiles) << static_cast<int>(c.mode);
        EXPECT_EQ(session->mayManage(), c.manage) << static_cast<int>(c.mode);
    }
    auto session = make();
    session->setVideoFloor("steady", 1'500'000);
    EXPECT_EQ(countLogged("video floor"), 0u);
    session->setVideoFloor("steady", 2'000'000);
    EXPECT_EQ(countLogged("Kestrelon host: abcdef123456 video floor 2000 kbit/s (steady)"), 1u);
    EXPECT_EQ(session->link.internetFloor, 2'000'000);
}

TEST_F(HostSessionTest, EstimatesSetTheUplinkNote) {
    auto session = make();
    session->estimateStart = 2'500'000;
    auto report = [](double available) {
        webrtc::StatsReport r;
        r.entries.push_back({"CP", "candidate-pair", 0, {{"nominated", true}, {"availableOutgoingBitrate", available}}});
        r.entries.push_back({"OT", "outbound-rtp", 0, {{"kind", "video"}, {"bytesSent", 1000}, {"frameWidth", 1}, {"frameHeight", 1}}});
        return r;
    };
    (void)UserDefaults::standard().set("uplinkSlow", false);
    session->evaluateLink(report(2'400'000));  // within 2 s of the link's start: not yet
    EXPECT_EQ(countLogged("upload"), 0u);
    clock.advance(2s);
    session->evaluateLink(report(2'400'000));
    session->evaluateLink(report(2'300'000));
    session->evaluateLink(report(4'000'000));
    session->evaluateLink(report(6'100'000));
    EXPECT_EQ(countLogged("this computer's upload slow (video estimate, 2400 kbit/s)"), 1u);
    EXPECT_EQ(countLogged("this computer's upload fast (video estimate, 6100 kbit/s)"), 1u);
    EXPECT_EQ(countLogged("this computer's upload"), 2u);
    EXPECT_EQ(UserDefaults::standard().object("uplinkSlow"), Json(false));
    EXPECT_EQ(session->link.lastOutgoingBitrate, 6'100'000);
}

TEST_F(HostSessionTest, PrivateFastRouteIsLAN) {
    auto reading = [](double rtt) { return RouteReading{std::nullopt, true, true, "host udp 192.168.1.2 ↔ host udp 10.0.0.5", rtt}; };
    auto slow = make();
    slow->applyRoute(reading(0.03));
    EXPECT_FALSE(slow->link.onLAN);
    EXPECT_TRUE(slow->link.privateRoute);
    EXPECT_EQ(slow->route, "direct");
    auto fast = make();
    fast->applyRoute(reading(0.01));
    EXPECT_TRUE(fast->link.onLAN);
    EXPECT_EQ(countLogged("Kestrelon host: route LAN (8 to 2× preset Mbit/s)"), 1u);
    auto tiny = make();
    tiny->applyRoute(reading(0.0001));
    EXPECT_EQ(tiny->connectionRTT, 0.0005);
}

TEST_F(HostSessionTest, OfferedItemsOnlyWithAnOffer) {
    auto session = make();
    EXPECT_TRUE(session->acceptsOfferedItem("anything", 1'000'000'000));
    session->sendOffer = SendOffer{{{"a.txt", 10}}, 1, 10};
    EXPECT_TRUE(session->acceptsOfferedItem("a.txt", 10));
    EXPECT_FALSE(session->acceptsOfferedItem("b\u202e.txt", 1));
    EXPECT_EQ(countLogged("Kestrelon host: an item that wasn't offered refused (not offered): 5 characters"), 1u);
}

TEST_F(HostSessionTest, SpeakingFollowsTheVoice) {
    auto session = make(HostSession::Mode::call);
    int changes = 0;
    session->onSpeakingChange = [&] { ++changes; };
    for (int i = 0; i < 5; ++i) {
        session->voiceHeard();
        clock.advance(200ms);
        EXPECT_TRUE(session->speaking);
    }
    clock.advance(399ms);
    EXPECT_TRUE(session->speaking);
    clock.advance(1ms);
    EXPECT_FALSE(session->speaking);
    EXPECT_EQ(changes, 2);
}

TEST(LocalAddress, Table) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"", false},           {"127.0.0.1", true},      {"10.1.2.3", true},     {"172.15.0.1", false},
        {"172.16.0.1", true},  {"172.31.255.1", true},   {"172.32.0.1", false},  {"192.168.1.1", true},
        {"192.169.1.1", false}, {"169.254.3.4", true},   {"8.8.8.8", false},     {"10.1.2", false},
        {"10.1.2.3.4", false}, {"10.x.1.2.3", true},     {"FE80::1", true},      {"fd00::1", true},
        {"fc01::2", true},     {"2001:db8::1", false},
    };
    for (auto& c : cases) EXPECT_EQ(isLocalAddress(c.address), c.local) << c.address;
}

}  // namespace
}  // namespace kn
