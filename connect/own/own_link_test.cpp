#include "connect/own/own_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "connect/engine/rtc_session.h"
#include "connect/own/own_link_pair.h"
#include "platform/crypto/crypto.h"
#include "platform/ice/ice_agent.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {

struct OwnLinkTestAccess {
    static void recordInput(OwnLink& l, std::uint32_t sequence, crypto::Bytes m, bool binary) {
        l.recordInput(sequence, std::move(m), binary);
    }
    static void acked(OwnLink& l, std::uint32_t id, std::uint32_t kind, std::uint32_t tag) { l.acked(id, kind, tag); }
    static void dropped(OwnLink& l, std::uint32_t id, std::uint32_t kind, std::uint32_t tag) { l.ackInput(id, kind, tag); }
    static void signalOut(OwnLink& l, Json m) { l.sendSignal(std::move(m)); }
};

namespace {

using namespace std::chrono_literals;
using own_test::LinkPair;
using testing::runUntil;

crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

bool bothReady(LinkPair& p) { return p.host.link->canSend() && p.viewer.link->canSend(); }

TEST(OwnLinkPair, ReadyFiresOnceWhateverOrderEventReadyAndCarryComeIn) {
    // The host's link holds; the viewer's "own-ready" and "own-carry" are delivered by the test.
    enum Step { engine, peerReady, carry };
    const std::vector<std::vector<Step>> orders = {
        {engine, peerReady, carry}, {engine, carry, peerReady}, {peerReady, engine, carry},
        {peerReady, carry, engine}, {carry, engine, peerReady}, {carry, peerReady, engine},
    };
    for (const auto& order : orders) {
        LinkPair pair(own_test::tempFolder("ready"));
        pair.forwardReady = false;
        pair.forwardCarry = false;
        ASSERT_TRUE(pair.start({}, false, false, /*hostHolds=*/true));
        auto engineReady = [&] {
            std::lock_guard g(pair.viewer.mutex);
            for (auto& m : pair.viewer.sent)
                if (m["t"] == "own-ready") return true;
            return false;
        };
        auto hostEngineReady = [&] {
            std::lock_guard g(pair.host.mutex);
            for (auto& m : pair.host.sent)
                if (m["t"] == "own-ready") return true;
            return false;
        };
        for (Step step : order) {
            if (step == engine) {
                ASSERT_TRUE(runUntil([&] { return hostEngineReady() && engineReady(); }, 15s));
            }
            if (step == peerReady) pair.host.link->markPeerReady();
            if (step == carry) pair.host.link->carry();
            EXPECT_FALSE(pair.host.link->canSend() && pair.host.ready == 0);
        }
        testing::runFor(50ms);
        EXPECT_EQ(pair.host.ready, 1);
        EXPECT_TRUE(pair.host.link->canSend());
        // A second carry changes nothing; a repeated "own-ready" gives onLook and onReady again.
        pair.host.link->carry();
        EXPECT_EQ(pair.host.ready, 1);
        int looks = pair.host.looks;
        pair.host.link->markPeerReady();
        EXPECT_EQ(pair.host.ready, 2);
        EXPECT_EQ(pair.host.looks, looks + 1);
    }
}

TEST(OwnLinkPair, CarriesEveryKindWithItsFlagByteAndRefusesTooLongMessages) {
    LinkPair pair(own_test::tempFolder("kinds"));
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(runUntil([&] { return bothReady(pair); }, 15s));
    {
        auto o = pair.host.outcomesNow();
        ASSERT_FALSE(o.empty());
        EXPECT_EQ(o.front(), "direct");
    }
    auto& v = *pair.viewer.link;
    auto& h = *pair.host.link;
    EXPECT_TRUE(v.sendInput(bytesOf("{\"t\":\"key\"}"), false, 0, true));
    EXPECT_TRUE(v.sendInput(bytesOf("pointer"), true, 1, false));
    EXPECT_TRUE(v.sendInput(bytesOf("screen"), true, 2, false));
    EXPECT_TRUE(h.sendInput(bytesOf("probe"), false, 4, false));
    crypto::Bytes longest(1023, 'x'), tooLong(1024, 'x');
    EXPECT_TRUE(v.sendInput(longest, true, 0, false));
    EXPECT_FALSE(v.sendInput(tooLong, true, 0, false));
    EXPECT_TRUE(h.sendPicture(bytesOf("picture")));
    crypto::Bytes frame(50'000, 7);
    EXPECT_TRUE(v.sendFileFrame(frame, true));

    ASSERT_TRUE(runUntil([&] { return pair.host.inputCount() == 4 && pair.viewer.inputCount() == 1; }, 10s));
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard g(pair.viewer.mutex);
        std::lock_guard g2(pair.host.mutex);
        return pair.viewer.pictures.size() == 1 && pair.host.frames.size() == 1;
    }, 10s));
    std::lock_guard g(pair.host.mutex);
    auto withFlag = [](std::uint8_t flag, std::string_view text) {
        crypto::Bytes b(text.size() + 1);
        b[0] = flag;
        std::copy(text.begin(), text.end(), b.begin() + 1);
        return b;
    };
    // Each kind keeps its own order; kinds may overtake each other.
    auto& in = pair.host.inputs;
    auto has = [&](std::uint32_t kind, const crypto::Bytes& b) {
        return std::ranges::find(in, std::make_pair(kind, b)) != in.end();
    };
    EXPECT_TRUE(has(0, withFlag(0, "{\"t\":\"key\"}")));
    EXPECT_TRUE(has(1, withFlag(1, "pointer")));
    EXPECT_TRUE(has(2, withFlag(1, "screen")));
    crypto::Bytes full(1024, 'x');
    full[0] = 1;
    EXPECT_TRUE(has(0, full));
    std::lock_guard g2(pair.viewer.mutex);
    EXPECT_EQ(pair.viewer.inputs[0], std::make_pair(2u, withFlag(0, "probe")));  // kind 4 arrives as 2
    EXPECT_EQ(pair.viewer.pictures[0], bytesOf("picture"));
    EXPECT_TRUE(pair.viewer.pictureOnArrivals);
    EXPECT_EQ(pair.host.frames[0], frame);
    // Numbered input that was acknowledged is no longer held.
    EXPECT_TRUE(runUntil([&] { return v.takeUnackedInput().empty(); }, 5s));
}

TEST(OwnLinkPair, UnackedInputComesBackInSequenceOrder) {
    LinkPair pair(own_test::tempFolder("unacked"));
    auto& link = *pair.viewer.link;
    using A = OwnLinkTestAccess;
    A::recordInput(link, 7, bytesOf("seven"), false);
    A::recordInput(link, 3, bytesOf("three"), true);
    A::acked(link, 9, 0, OwnLink::numberedTag);  // before its record: never recorded
    A::recordInput(link, 9, bytesOf("nine"), false);
    A::recordInput(link, 5, bytesOf("five"), false);
    A::recordInput(link, 6, bytesOf("six"), false);
    A::dropped(link, 6, 0, OwnLink::numberedTag);  // given up: forgotten like an acknowledged one
    A::acked(link, 5, 1, OwnLink::numberedTag);    // another kind: not ours
    auto left = link.takeUnackedInput();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], std::make_pair(bytesOf("three"), true));
    EXPECT_EQ(left[1], std::make_pair(bytesOf("five"), false));
    EXPECT_EQ(left[2], std::make_pair(bytesOf("seven"), false));
    A::acked(link, 5, 0, OwnLink::numberedTag);
    A::recordInput(link, 11, bytesOf("eleven"), false);  // no longer tracked
    EXPECT_TRUE(link.takeUnackedInput().empty());
}

TEST(OwnLinkPair, SilencedLinkKeepsNumberedInputAndDrainsForAboutThreeSeconds) {
    ice_agent_shim silent{};
    silent.silent = 1;
    LinkPair pair(own_test::tempFolder("drain"));
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(runUntil([&] { return bothReady(pair); }, 15s));
    // Nothing queued: the drain finishes in its first step.
    std::atomic<int> done{0};
    auto t0 = std::chrono::steady_clock::now();
    pair.host.link->drainAndStop([&] { ++done; });
    ASSERT_TRUE(runUntil([&] { return done == 1; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

    pair.viewer.link->connection().withSession([&](rtc_session* s) { rtc_session_set_ice_shim(s, &silent); });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair.viewer.link->sendInput(bytesOf("m" + std::to_string(i)), false, 0, true));
    t0 = std::chrono::steady_clock::now();
    pair.viewer.link->drainAndStop([&] { ++done; });
    ASSERT_TRUE(runUntil([&] { return done == 2; }, 6s));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(took, 2500ms);
    EXPECT_LT(took, 4500ms);
    testing::runFor(100ms);
    EXPECT_EQ(done, 2);
    auto left = pair.viewer.link->takeUnackedInput();
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0].first, bytesOf("m0"));
    EXPECT_EQ(left[4].first, bytesOf("m4"));
    EXPECT_FALSE(pair.viewer.link->sendInput(bytesOf("late"), false, 0, true));
}

TEST(OwnLinkPair, PinsEachPeerUnderItsKindAndCountsCandidateLines) {
    LinkPair pair(own_test::tempFolder("pins"));
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(runUntil([&] { return bothReady(pair); }, 15s));
    // The viewer pins the host's key under "host", the host the viewer's under "technician".
    EXPECT_TRUE(pair.viewer.pins->knownKey("host", "123456789").has_value());
    EXPECT_TRUE(pair.host.pins->knownKey("technician", "987654321").has_value());
    EXPECT_FALSE(pair.viewer.pins->knownKey("technician", "123456789").has_value());

    auto d = pair.viewer.link->byeDiag("direct");
    EXPECT_GE(d.lh, 1);
    EXPECT_GE(d.rh, 1);
    EXPECT_EQ(d.lr + d.rr, 0);
    EXPECT_EQ(d.path, "direct");
    EXPECT_EQ(pair.viewer.link->byeDiag("trying").path, "none");
    ASSERT_TRUE(pair.viewer.link->sendInput(bytesOf("x"), false, 0, true));
    EXPECT_TRUE(runUntil([&] { return pair.viewer.link->stats().has_value(); }, 5s));
}

TEST(OwnLinkPair, CandidateSetsStopAtSixtyFourLines) {
    LinkPair pair(own_test::tempFolder("diag"));
    std::string lines;
    for (int i = 0; i < 70; ++i) lines += "a=candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 " + std::to_string(1000 + i) + " typ host\n";
    lines += "a=candidate:x 1 udp 1 10.0.0.2 9 typ srflx raddr 0.0.0.0\nnot a line\n";
    OwnLinkTestAccess::signalOut(*pair.viewer.link, {{"t", "own-cand"}, {"cand", lines}});
    auto d = pair.viewer.link->byeDiag("relay");
    EXPECT_EQ(d.lh + d.ls, 64);
    EXPECT_EQ(d.path, "relay");
}

TEST(OwnConnectionKeys, APinnedKeyMustMatchAndAnUndecodableEntryIsRefusedAsItStands) {
    auto dir = own_test::tempFolder("verify");
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "known-keys.json") << R"({"host":{"555":"not base64!"}})";
    }
    PinStore pins(dir / "known-keys.json");
    OwnConnection::Options options;
    options.pins = &pins;
    OwnConnection viewer(OwnConnection::Role::viewer, "111", "222", options);
    OwnConnection host(OwnConnection::Role::host, "222", "111", options);
    crypto::Bytes a(64, 1), b(64, 2);

    EXPECT_TRUE(viewer.verifyPeerKey("222", a));  // first seen: pinned under "host"
    EXPECT_TRUE(viewer.verifyPeerKey("222", a));
    EXPECT_FALSE(viewer.verifyPeerKey("222", b));  // a changed key
    EXPECT_TRUE(host.verifyPeerKey("111", b));     // "technician" is a table of its own
    EXPECT_EQ(pins.knownKey("technician", "111")->at(1), 2);

    EXPECT_FALSE(viewer.verifyPeerKey("555", a));  // an entry that does not decode stays and refuses
    EXPECT_EQ(pins.pin("host", "555").kind, PinStore::Pin::Kind::unreadable);
    EXPECT_TRUE(viewer.verifyPeerKey("", a));  // no ID: nothing to pin against
    EXPECT_EQ(pins.pinnedCount("host"), 2u);
}

TEST(OwnConnectionLifecycle, StopWithoutSessionAndOperationsWithoutOneDoNothing) {
    OwnConnection c(OwnConnection::Role::viewer, "111", "222");
    c.stop();
    EXPECT_EQ(c.send({}, 0, 0), 0u);
    EXPECT_FALSE(c.tunnelPair().has_value());
    EXPECT_EQ(c.applyRemoteDescription("x"), -1);
    OwnConnection bad(OwnConnection::Role::viewer, "", "222");
    EXPECT_FALSE(bad.start({}));  // the engine refuses an empty ID
    bad.stop();
    OwnConnection tooLong(OwnConnection::Role::host, std::string(33, '1'), "222");
    EXPECT_FALSE(tooLong.start({}));
}

TEST(OwnLinkPaths, BetterPathOnlyMovesUp) {
    EXPECT_EQ(OwnLink::betterPath("tunnel", 2), "relay");
    EXPECT_EQ(OwnLink::betterPath("tunnel", 1), "direct");
    EXPECT_EQ(OwnLink::betterPath("relay", 1), "direct");
    EXPECT_FALSE(OwnLink::betterPath("relay", 3));
    EXPECT_FALSE(OwnLink::betterPath("direct", 2));
    EXPECT_EQ(OwnLink::betterPath("none", 2), "relay");
}

TEST(OwnLinkSignals, EarlySignalsWaitForTheStart) {
    LinkPair pair(own_test::tempFolder("early"));
    auto& link = *pair.viewer.link;
    for (int i = 0; i < 40; ++i) link.handleSignal({{"t", "own-cand"}, {"cand", "a=candidate:" + std::to_string(i) + " 1 udp 1 1.2.3.4 5 typ host"}});
    link.handleSignal({{"t", "own"}, {"desc", 5}});  // not a text: ignored
    link.handleSignal(Json::array());
    EXPECT_EQ(link.byeDiag("direct").rh, 40);  // heard lines count whether or not they wait
}

}  // namespace
}  // namespace kn
