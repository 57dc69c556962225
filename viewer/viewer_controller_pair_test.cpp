// The controller on real data channels: the router on the library's thread, and a whole session against
// a real host session on loopback (offer and answer, the channels, the identity check, a message each
// way).

#include <gtest/gtest.h>

#include <thread>

#include "connect/rtc/peer_connection_factory.h"
#include "host/session/host_session_pair_fixture.h"
#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;
using Kind = ViewerController::Phase::Kind;

class LoopbackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        viewerTestHome();
        useLoopbackFactoriesForTesting();
    }
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new LoopbackEnvironment);

struct RouterOnChannels : webrtc::test::LoopbackPair, ViewerParts {
    // The host's side (a) opens the channels; the viewer adopts them on b.
    std::shared_ptr<webrtc::DataChannel> open(const std::string& label) {
        auto made = a.pc->createDataChannel(label);
        EXPECT_TRUE(made);
        return made ? *made : nullptr;
    }
    void adopt(const std::vector<std::string>& labels) {
        for (auto& label : labels) {
            auto channel = b.remoteChannel(label);
            ASSERT_TRUE(channel) << label;
            viewer->adoptChannel(channel);
        }
    }
};

TEST_F(RouterOnChannels, AnswersProbesOnTheirChannelAndHandsTheRestToTheMainQueueInOrder) {
    ViewerParts::make();
    auto input = open("input");
    auto audio = open("audio");
    connect();
    adopt({"input", "audio"});
    ASSERT_TRUE(runUntil([&] { return input->state() == webrtc::DataChannelState::open; }, 10s));
    webrtc::test::Inbox hostInbox(*input);

    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(input->send({Json{{"t", "note"}, {"i", i}}.dump(), false}));
        if (i == 100) {
            ASSERT_TRUE(input->send({R"({"t":"screen-probe","ts":1234.5})", false}));
        }
    }
    ASSERT_TRUE(input->send({R"({"t":"screen-probe"})", false}));  // no "ts": no answer
    ASSERT_TRUE(input->send({"not json", false}));
    ASSERT_TRUE(audio->send({std::string(40, '\x01'), true}));
    ASSERT_TRUE(runUntil([&] { return fx.half->handled.size() == kMessages && fx.audio->count() == 1; }, 10s));
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(fx.half->handled[i].second["i"], i);
    {
        std::lock_guard lock(fx.audio->mutex);
        EXPECT_NE(fx.audio->thread, std::this_thread::get_id());  // sound never waits for the main queue
    }
    ASSERT_TRUE(runUntil([&] { return !hostInbox.messages.empty(); }, 10s));
    kn::testing::runFor(100ms);
    ASSERT_EQ(hostInbox.messages.size(), 1u);
    EXPECT_EQ(parsed(hostInbox.messages[0]), (Json{{"t", "screen-probe-ack"}, {"ts", 1234.5}}));
}

TEST_F(RouterOnChannels, CallModeDropsItsTypes) {
    ViewerParts::make(ViewerController::Mode::call);
    auto input = open("input");
    connect();
    adopt({"input"});
    ASSERT_TRUE(runUntil([&] { return input->state() == webrtc::DataChannelState::open; }, 10s));
    ASSERT_TRUE(input->send({R"({"t":"clipboard","text":"x"})", false}));
    ASSERT_TRUE(input->send({R"({"t":"wallpaper"})", false}));
    ASSERT_TRUE(input->send({R"({"t":"limits","down":1})", false}));
    ASSERT_TRUE(runUntil([&] { return !fx.half->handled.empty(); }, 10s));
    kn::testing::runFor(100ms);
    ASSERT_EQ(fx.half->handled.size(), 1u);
    EXPECT_EQ(fx.half->handled[0].first, "limits");
}

// A whole session against the real host: the host offers, the technician's side answers, the viewer
// adopts the channels the host opened, both sides prove themselves, and a message goes each way.
struct ViewerAgainstHost : HostSessionPair, ViewerParts {
    // The host's message dispatch hands "auth" to the session; here the test does, as it arrives.
    bool hostTakesAuth() {
        return runUntil([&] {
            for (auto& m : technician->handled)
                if (m.value("t", "") == "auth") {
                    auto auth = m;
                    technician->handled.clear();
                    session->handleAuth(auth);
                    return true;
                }
            return false;
        }, 10s);
    }
};

TEST_F(ViewerAgainstHost, ChecksTheHostThenSendsAndReceives) {
    auto& v = ViewerParts::make();
    v.setPeerConnection(std::make_shared<WebRtcSessionPeer>(technician->pc));
    connected();
    for (const char* label : {"pointer", "screen", "input"}) {
        auto channel = technician->channel(label);
        ASSERT_TRUE(channel) << label;
        v.adoptChannel(channel);
    }
    EXPECT_TRUE(v.security.securityCode);
    EXPECT_EQ(v.security.securityCode, session->securityCode);  // both ends show the same code

    // The host answers the viewer's "auth" with its own; a first contact pins the host's key.
    ASSERT_TRUE(hostTakesAuth());
    ASSERT_TRUE(runUntil([&] { return v.security.hostProved; }, 10s));
    EXPECT_TRUE(fx.half->ended.empty());
    EXPECT_EQ(v.security.verification, PeerVerification::firstContact());
    EXPECT_TRUE(PeerVerification::knownKey("host", "123456789"));
    ASSERT_TRUE(runUntil([&] { return session->verification() != PeerVerification::checking(); }, 10s));

    v.sendToRemote({{"t", "viewer-hello"}, {"n", 1}});
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(technician->handled, [](const Json& m) { return m.value("t", "") == "viewer-hello"; });
    }, 10s));
    session->sendControl({{"t", "host-hello"}, {"n", 2}});
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(fx.half->handled, [](const auto& h) { return h.first == "host-hello"; });
    }, 10s));

    // A new check on the same connection against the now pinned key: the host is a known computer.
    session->beginAuth();
    v.checkHostIdentity(*v.channels.input);
    ASSERT_TRUE(hostTakesAuth());
    ASSERT_TRUE(runUntil([&] { return v.security.hostProved; }, 10s));
    EXPECT_EQ(v.security.verification, PeerVerification::verified("known computer"));
}

TEST_F(ViewerAgainstHost, HostWithAnotherKeyThanThePinnedOneEndsTheSessionBeforeTypingLeaves) {
    auto& v = ViewerParts::make();
    pinHost("123456789", crypto::P256PrivateKey::generate()->publicKey().x963());
    v.setPeerConnection(std::make_shared<WebRtcSessionPeer>(technician->pc));
    connected();
    v.adoptChannel(technician->channel("input"));
    v.sendToRemote({{"t", "text"}, {"text", "secret"}});
    EXPECT_EQ(v.security.heldInput.size(), 1u);
    ASSERT_TRUE(hostTakesAuth());
    ASSERT_TRUE(runUntil([&] { return !fx.half->ended.empty(); }, 10s));
    EXPECT_TRUE(fx.half->ended[0].first.starts_with("Security warning: the identity of 123 456 789 has changed."));
    EXPECT_EQ(v.session.phase.kind, Kind::ended);
    kn::testing::runFor(200ms);
    EXPECT_FALSE(std::ranges::any_of(technician->handled, [](const Json& m) { return m.value("t", "") == "text"; }));
}

}  // namespace
}  // namespace kn::test
