// Pacing and probe trains on the manual clock, with the worked numbers of each rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

struct Paced {
    dispatch::ManualClock clock;
    std::shared_ptr<ScreenCodecEncoder> encoder = ScreenCodecEncoder::make();
    int probes = 0;
    Paced() {
        encoder->hooks.send = [this](CodecBytes m) {
            if (!m.empty() && m[0] == 9) ++probes;
        };
        clock.advance(std::chrono::seconds(10));
    }
    void on(const std::function<void(ScreenCodecEncoder&, ScreenCodecEncoder::State&)>& f) {
        encoder->queue().async([&] { f(*encoder, encoder->mutableState()); });
        clock.runUntilIdle();
    }
    const ScreenCodecEncoder::State& s() const { return encoder->state(); }
};

TEST(EncoderPacing, ANewPictureStartsFromACautiousRate) {
    struct Case {
        std::string name;
        std::function<void(ScreenCodecEncoder::State&, double)> set;
        double pace;  // 0: not paced
    };
    const std::vector<Case> cases = {
        {"nothing known", [](auto&, double) {}, 125'000},
        {"a short round trip", [](auto& s, double t) { s.pacer.roundTrips = {{t, 0.01}}; }, 0},
        {"a short round trip on a slow link", [](auto& s, double t) { s.pacer.roundTrips = {{t, 0.01}}, s.slow = true; }, 62'500},
        {"a slow link", [](auto& s, double) { s.slow = true, s.rate = 400'000; }, 62'500},
        {"a measured rate", [](auto& s, double) { s.rate = 400'000; }, 400'000},
        {"a hint", [](auto& s, double) { s.bandwidthHint = 500'000; }, 400'000},
        {"a fast link", [](auto& s, double) { s.rate = 1'500'000; }, 0},
        {"the LAN", [](auto& s, double) { s.lan = true; }, 0},
        {"a start from a burst", [](auto& s, double) { s.paceStartFromBurst = 1'400'000; }, 1'400'000},
    };
    for (const Case& c : cases) {
        Paced p;
        p.on([&](ScreenCodecEncoder& e, auto& s) {
            c.set(s, seconds());
            e.paceNewPicture();
        });
        EXPECT_DOUBLE_EQ(p.s().paceRate, c.pace) << c.name;
        EXPECT_EQ(p.s().paceRamping, c.pace > 0) << c.name;
    }
    // A hint with no rate measured also gives the pacer a first rate and the frame a budget.
    Paced p;
    p.on([](ScreenCodecEncoder& e, auto& s) {
        s.bandwidthHint = 500'000;
        e.paceNewPicture();
    });
    EXPECT_EQ(p.s().frameBudget, 160'000);
    ASSERT_EQ(p.s().pacer.rates.size(), 1u);
    EXPECT_DOUBLE_EQ(p.s().pacer.rates[0].second, 400'000);
}

TEST(EncoderPacing, TheRampClimbsWhileThePaceHoldsAndEndsAtAQueue) {
    Paced p;
    p.on([](ScreenCodecEncoder& e, auto& s) {
        s.pacer.roundTrips = {{seconds(), 0.02}};
        s.slow = true;  // paced although the round trip is short
        e.startPacing(100'000);
    });
    // Flat round trips of 20 ms with the pace the limit: x 2^(0.025 / 0.07) a probe, about 1.28.
    double expected = 100'000;
    for (int i = 0; i < 3; ++i) {
        p.clock.advance(std::chrono::milliseconds(30));
        p.on([](ScreenCodecEncoder& e, auto& s) {
            s.paceHeld = true;
            e.probeAnswered(seconds() - 0.02, seconds());
        });
        expected *= std::pow(2.0, 0.025 / 0.07);
        EXPECT_NEAR(p.s().paceRate, expected, 1) << i;
        EXPECT_TRUE(p.s().paceRamping);
    }
    EXPECT_EQ(p.s().paceClimb.size(), 4u);
    // Parts waited in the outbox and the round trip grew by 60 ms: a queue ends the ramp, the pace
    // backs off to 0.8 of a rate the ramp had before the queue began.
    for (int i = 0; i < 2; ++i) {  // the smaller of the last two round trips must show it
        p.clock.advance(std::chrono::milliseconds(30));
        p.on([](ScreenCodecEncoder& e, auto& s) {
            s.paceFirstOut = seconds() - 1;
            e.probeAnswered(seconds() - 0.08, seconds());
        });
    }
    EXPECT_FALSE(p.s().paceRamping);
    EXPECT_LT(p.s().paceRate, expected * 0.75 + 1);
    EXPECT_GE(p.s().paceRate, 16'000);
    EXPECT_DOUBLE_EQ(p.s().rate, p.s().paceRate);  // after the ramp the pace is the rate

}

// A base round trip of 100 ms: the ramp climbs x 2^(0.025 / 0.15), about 1.1225, a probe. A queue ends
// it; a later queue eases the pace by 10 % at most once per 0.12 s (round trip + 0.02 s); a top below
// 150,000 bytes a second makes the link slow ("pacing"), but only 1.5 s after the ramp ended.
TEST(EncoderPacing, AfterTheRampQueuesEaseAndALowTopMakesTheLinkSlow) {
    Paced p;
    int slowCalls = 0;
    p.encoder->hooks.onSlowLink = [&](bool slow) { slowCalls += slow ? 1 : 0; };
    auto probe = [&](double rtt, bool held) {
        p.on([&](ScreenCodecEncoder& e, auto& s) {
            s.paceHeld = held;
            e.probeAnswered(seconds() - rtt, seconds());
        });
    };
    p.on([](ScreenCodecEncoder& e, auto&) { e.startPacing(60'000); });
    double expected = 60'000;
    for (int i = 0; i < 3; ++i) {
        p.clock.advance(std::chrono::milliseconds(30));
        probe(0.1, true);
        expected *= std::pow(2.0, 0.025 / 0.15);
        EXPECT_NEAR(p.s().paceRate, expected, 1) << i;
    }
    p.on([](ScreenCodecEncoder&, auto& s) { s.paceFirstOut = seconds() - 1; });
    for (int i = 0; i < 2; ++i) {  // the smaller of the last two round trips shows the queue
        p.clock.advance(std::chrono::milliseconds(30));
        probe(0.2, false);
    }
    ASSERT_FALSE(p.s().paceRamping);
    const double afterRamp = p.s().paceRate;
    EXPECT_LE(afterRamp, 0.75 * expected + 1);
    // Not ramping, the smallest of the last three round trips must show the queue.
    p.clock.advance(std::chrono::milliseconds(130));
    probe(0.2, false);
    EXPECT_NEAR(p.s().paceRate, 0.9 * afterRamp, 1);
    p.clock.advance(std::chrono::milliseconds(20));
    probe(0.2, false);
    EXPECT_NEAR(p.s().paceRate, 0.9 * afterRamp, 1);  // within a round trip + 0.02 s: no second ease
    EXPECT_EQ(p.s().paceProbes.size(), 3u);
    // No queue any more; 1.4 s after the ramp the link is not yet slow, past 1.5 s it is, once.
    p.clock.advance(std::chrono::milliseconds(1'200));
    probe(0.1, false);
    EXPECT_FALSE(p.s().slow);
    p.clock.advance(std::chrono::milliseconds(200));
    probe(0.1, false);
    EXPECT_TRUE(p.s().slow);
    p.clock.advance(std::chrono::milliseconds(200));
    probe(0.1, false);
    p.clock.runUntilIdle();
    EXPECT_EQ(slowCalls, 1);
    EXPECT_EQ(p.s().paceRampEndedAt, 0);
}

TEST(EncoderPacing, APaceThatReaches100MbitsStops) {
    Paced fast;
    fast.on([](ScreenCodecEncoder& e, auto& s) {
        s.slow = true;
        e.startPacing(12'400'000);
        s.paceHeld = true;
        e.probeAnswered(seconds() - 0.05, seconds());
    });
    EXPECT_EQ(fast.s().paceRate, 0);
    EXPECT_EQ(fast.s().lastStopReason, "over 100 Mbit/s");
}

TEST(EncoderTrains, ABurstSetsThePaceAndChecksFollow) {
    // A burst of 6 probes (12,000 bytes) over 10 ms: 1,200,000 bytes a second.
    Paced p;
    p.encoder->setTrains(true);
    p.encoder->setPaused(true);
    p.encoder->takeFrame(makePicture(128, 64), std::nullopt, std::nullopt);
    p.clock.runUntilIdle();
    EXPECT_EQ(p.probes, 6);
    EXPECT_GT(p.s().trainWaitUntil, 0);
    const std::uint8_t g = p.s().generation;
    auto report = [&](std::uint32_t bytes, std::uint32_t micros) {
        CodecBytes m{10, g, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            m[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(bytes >> (8 * i));
            m[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(micros >> (8 * i));
        }
        p.encoder->receiveViewerMessage(m);
        p.clock.runUntilIdle();
    };
    report(12'000, 10'000);
    EXPECT_DOUBLE_EQ(p.s().paceRate, 1'140'000);
    EXPECT_FALSE(p.s().paceRamping);
    EXPECT_DOUBLE_EQ(p.s().bandwidthHint, 1'200'000);
    EXPECT_EQ(p.s().frameBudget, 456'000);
    EXPECT_EQ(p.s().trainWaitUntil, 0);
    // The first check is due at once: 4 probes more.
    EXPECT_EQ(p.probes, 10);
    EXPECT_TRUE(p.s().trainChecking);
    // A slow check backs the checks off to 4 s; a fast one needs a second to confirm it.
    report(4'000, 10'000);
    EXPECT_DOUBLE_EQ(p.s().linkCheckEvery, 4);
    p.clock.advance(std::chrono::seconds(5));
    p.on([](ScreenCodecEncoder& e, auto&) { e.checkLinkAgain(); });
    EXPECT_EQ(p.probes, 14);
    report(8'000, 1'000);
    EXPECT_TRUE(p.s().linkReadFast);
    EXPECT_EQ(p.probes, 18);
    EXPECT_DOUBLE_EQ(p.s().bandwidthHint, 1'200'000);
    report(8'000, 1'000);
    EXPECT_DOUBLE_EQ(p.s().bandwidthHint, 0);  // faster than it read: the rates start over
    EXPECT_DOUBLE_EQ(p.s().paceStartFromBurst, 1'400'000);
}

TEST(EncoderTrains, FastBurstsAndReportsOfAnotherPicture) {
    for (auto [bytes, hint, start] : {std::tuple{20'000u, 0.0, 1'400'000.0}, std::tuple{80'000u, 8'000'000.0, 0.0}}) {
        Paced q;
        q.on([](ScreenCodecEncoder&, auto& s) { s.trainWaitUntil = seconds() + 1; });
        q.on([&](ScreenCodecEncoder& e, auto& s) {
            e.trainReport(10'000, bytes + 0, s.generation + 1);
            EXPECT_GT(s.trainWaitUntil, 0);
            e.trainReport(10'000, bytes, s.generation);
        });
        EXPECT_DOUBLE_EQ(q.s().bandwidthHint, hint);
        EXPECT_DOUBLE_EQ(q.s().paceStartFromBurst, start);
    }
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(EncoderPacing, SessionSwitchesOfTheLink) {
    Paced p;
    p.encoder->setRateCap(100'000);
    p.encoder->setLinkBits(8'000'000);
    p.encoder->setLaneThreads(true);
    p.encoder->setRoundTripSource([] { return std::optional<std::pair<double, double>>{{0.03, 0.02}}; });
    p.encoder->setOwnConnection(true);
    p.clock.runUntilIdle();
    EXPECT_DOUBLE_EQ(p.s().rateCap, 100'000);
    EXPECT_DOUBLE_EQ(p.s().bandwidthHint, 1'000'000);
    {
        std::lock_guard lock(p.encoder->aside().lock);
        EXPECT_GE(p.encoder->aside().level, 60'000'000);
    }
    // With its own connection pacing, a probe's round trip is the connection's smoothed one.
    p.on([](ScreenCodecEncoder& e, auto& s) {
        e.probeAnswered(seconds() - 0.5, seconds());
        ASSERT_FALSE(s.pacer.roundTrips.empty());
        EXPECT_NEAR(s.pacer.roundTrips.back().second, 0.03, 1e-9);
    });
    p.encoder->setRateCap(-5);
    p.clock.runUntilIdle();
    EXPECT_DOUBLE_EQ(p.s().rateCap, 0);
}

}  // namespace
}  // namespace kn
