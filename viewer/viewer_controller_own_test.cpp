// The viewer's decisions about the own link on a fake link and the manual clock: the retry ladder, the
// early signalling, moving the session onto a link that holds, and the host's carry confirmation.

#include <gtest/gtest.h>

#include "connect/own/own_session_link.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

struct OwnOnFakes : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::vector<std::string> lines;

    void SetUp() override { log::setObserver([this](std::string_view l) { lines.emplace_back(l); }); }
    void TearDown() override { log::setObserver(nullptr); }

    ViewerController& wanted() {
        auto& v = make();
        connected();
        v.own.ownWanted = true;
        v.own.remoteOwnTransport = true;
        v.security.hostProved = true;
        return v;
    }
    // The limits that asked for a new link since the last look.
    int restartAsks() {
        int n = 0;
        for (auto& b : input->taken()) {
            auto m = parsed(b);
            n += m.value("t", "") == "limits" && m.value("restartOwn", false);
        }
        return n;
    }
    bool logged(std::string_view part) {
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST_F(OwnOnFakes, AFailedLinkIsAskedForAgainOnTheLadderWhileConnected) {
    auto& v = wanted();
    v.own.ownLink = fx.own;
    v.ownLinkFailed();
    EXPECT_FALSE(v.own.ownLink);
    EXPECT_EQ(v.own.ownOutcome, "failed");
    EXPECT_TRUE(logged("the KestrelonRTC connection failed; asked for again in 4 s"));
    for (int delay : {4, 8, 16, 32, 60, 60}) {
        clock.advance(std::chrono::seconds(delay) - 1ms);
        EXPECT_EQ(restartAsks(), 0) << delay;
        clock.advance(1ms);
        EXPECT_EQ(restartAsks(), 1) << delay;
    }
    // The ladder stops by itself once the session is no longer connected.
    v.setPhase({Kind::reconnecting});
    clock.advance(5min);
    EXPECT_EQ(restartAsks(), 0);
}

TEST_F(OwnOnFakes, EarlySignallingIsKeptUpToThirtyTwoMessagesOnlyWhileWanted) {
    auto& v = wanted();
    v.own.ownWanted = false;
    v.takeOwnSignal({{"t", "own"}, {"d", "ignored"}});
    EXPECT_TRUE(!v.own.keeper || v.own.keeper->earlyCount() == 0);
    v.own.ownWanted = true;
    for (int i = 0; i < 33; ++i) v.takeOwnSignal({{"t", "own-cand"}, {"c", std::to_string(i)}});
    ASSERT_TRUE(v.own.keeper);
    EXPECT_EQ(v.own.keeper->earlyCount(), 32u);
    // A session in another mode never starts a link.
    auto& files = make(ViewerController::Mode::files);
    files.own.ownWanted = files.own.remoteOwnTransport = files.security.hostProved = true;
    files.startOwnLink({});
    EXPECT_FALSE(files.own.ownLink);
}

TEST_F(OwnOnFakes, AHoldingLinkTakesTheSessionOverByThePathAndTheNetwork) {
    struct Case {
        const char* what;
        std::string path;
        bool farRelay, hostRestricted;
        std::optional<dispatch::Duration> relayedFor;
        std::optional<std::string> reason;  // none: the link keeps standing by
    } cases[] = {
        {"a direct path", "direct", false, false, std::nullopt, "its path is direct"},
        {"a relayed path and nothing else", "relay", false, false, std::nullopt, std::nullopt},
        {"the host's network lets no UDP out", "relay", false, true, std::nullopt, "no UDP gets out"},
        {"WebRTC relayed for 2.9 s", "tunnel", false, false, 2900ms, std::nullopt},
        {"WebRTC relayed for 3 s", "tunnel", false, false, 3s, "WebRTC goes through a relay too"},
        {"the far relay with WebRTC up", "direct", true, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto& v = wanted();
        auto link = std::make_shared<fakes::Own>();
        link->state = {.ready = true, .peerReady = true, .holds = true, .carrying = false};
        link->path = c.path;
        v.own.ownLink = link;
        v.rtc.farRelayOn = c.farRelay;
        v.hostFacts.ownRestricted = c.hostRestricted;
        if (c.relayedFor) v.rtc.webrtcRelayedSince = dispatch::now() - *c.relayedFor;
        input->taken();
        lines.clear();
        v.moveToOwnLink();
        EXPECT_EQ(link->state.carrying, c.reason.has_value()) << c.what;
        auto sent = input->taken();
        if (c.reason) {
            EXPECT_TRUE(logged("carries the session now (" + *c.reason + "; path " + c.path)) << c.what;
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(parsed(sent[0]), (Json{{"t", "own-carry"}})) << c.what;
            EXPECT_EQ(link->carryAsks.size(), 1u) << c.what;
            EXPECT_FALSE(link->confirm) << c.what;  // taken over at once: no confirmation waited for
        } else {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_TRUE(link->carryAsks.empty()) << c.what;
        }
    }
}

TEST_F(OwnOnFakes, TheHostsCarryConfirmationSendsTheLastFifteenSecondsAgain) {
    auto& v = wanted();
    fx.own->state = {.ready = true, .peerReady = true, .holds = true, .carrying = false};
    v.own.ownLink = fx.own;
    const auto now = dispatch::now();
    v.own.recentChannelInput = {{now - 16s, R"({"t":"key","q":1})", false},
                                {now - 15s, R"({"t":"key","q":2})", false},
                                {now - 1s, std::string(1024, 'x'), false},
                                {now, "\x01\x02", true}};
    v.setPhase({Kind::reconnecting});
    v.ownCarryConfirmed();
    EXPECT_TRUE(fx.own->state.carrying);
    ASSERT_EQ(fx.own->sent.size(), 2u);
    EXPECT_EQ(fx.own->sent[0].bytes, R"({"t":"key","q":2})");
    EXPECT_TRUE(fx.own->sent[0].wantsAck);
    EXPECT_EQ(fx.own->sent[1].bytes, "\x01\x02");
    EXPECT_TRUE(fx.own->sent[1].binary);
    EXPECT_TRUE(v.own.recentChannelInput.empty());
    EXPECT_EQ(v.session.phase.kind, Kind::connected);
    // Once carrying, a second confirmation changes nothing.
    v.ownCarryConfirmed();
    EXPECT_EQ(fx.own->sent.size(), 2u);
}

}  // namespace
}  // namespace kn::test
