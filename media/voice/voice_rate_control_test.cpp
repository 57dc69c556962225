#include "media/voice/voice_rate_control.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Second = VoiceRateControl::Second;
using Counts = VoiceReception::Counts;

// Seconds of one kind, one a second from the time reached.
struct Stretch {
    int seconds;
    Second second;  // its `now` is set by the run
    int kbps;       // after the stretch
    const char* reason = nullptr;  // after the stretch, when given
    int ceiling = -1;              // after the stretch: -1 not looked at, 0 none
};

Second second(int limit, std::optional<Counts> counts, int rtt, bool lossHigh = false, double now = 0) {
    Second s;
    s.limit = limit;
    s.counts = counts;
    s.rtt = rtt;
    s.lossHigh = lossHigh;
    s.now = now;
    return s;
}
Counts counts(std::int64_t got, std::int64_t lost, std::int64_t late = 0, std::int64_t ranOut = 0) {
    return {got, lost, late, ranOut};
}
Second good(int limit = 128) { return second(limit, std::nullopt, 40); }
Second struggling(int limit = 128) { return second(limit, std::nullopt, 40, true); }
Second counted(Counts c, int limit = 128) { return second(limit, c, 40); }
Second roundTrip(int ms) { return second(128, std::nullopt, ms); }
Second unmeasured() {
    auto s = second(128, std::nullopt, 0);
    s.noRoundTrip = true;
    return s;
}

struct Case {
    const char* name;
    int startKbps;
    std::vector<Stretch> stretches;
};

TEST(VoiceRateControl, FollowsTheSecondsItIsGiven) {
    const std::vector<Case> cases{
        {"two good seconds climb to the limit", 32, {{1, good(), 32, "start"}, {1, good(), 128, "the most allowed", 0}}},
        {"a fifth lost steps down to 32",
         128,
         {{1, counted(counts(32, 8)), 32, "20 % lost, 0 late, ran out 0×, round trips 0 ms longer"}}},
        {"a little loss is neither good nor bad", 128, {{1, counted(counts(38, 2)), 128, "start"}}},
        {"late packets and a run-out step down to 64",
         128,
         {{1, counted(counts(40, 0, 2)), 64, "0 % lost, 2 late, ran out 0×, round trips 0 ms longer"},
          {1, counted(counts(40, 0, 0, 1)), 64}}},
        {"a struggling connection steps down to 24, 16 and 8, and no lower",
         128,
         {{1, struggling(), 24, "the connection is struggling"}, {1, struggling(), 16}, {1, struggling(), 8},
          {1, struggling(), 8}}},
        {"a limit below 8 holds whatever the verdict", 32, {{2, good(6), 6, "the most allowed"}, {1, struggling(6), 6}}},
        {"a round trip 250 ms above the smallest is struggling",
         128,
         {{1, roundTrip(50), 128}, {1, roundTrip(300), 24, "round trips 250 ms longer"}}},
        {"a round trip 249 ms longer is only trouble",
         128,
         {{1, roundTrip(50), 128}, {1, roundTrip(299), 64, "round trips 249 ms longer"}}},
        {"round trips of the last 10 s count",
         128,
         {{1, roundTrip(50), 128}, {8, unmeasured(), 128}, {1, roundTrip(300), 24, "round trips 250 ms longer"}}},
        {"older round trips are forgotten",
         128,
         {{1, roundTrip(50), 128}, {9, unmeasured(), 128}, {1, roundTrip(300), 128, "start"}}},
        {"fewer than 5 packets say nothing, a lower limit still holds",
         128,
         {{3, counted(counts(3, 1)), 128, "start"}, {1, counted(counts(1, 3), 64), 64}}},
        {"trouble right after a raise falls back, then the path's ceiling is probed later",
         32,
         {{2, good(), 128},
          {1, good(), 128},
          {1, struggling(), 32, "the connection is struggling, right after going up: back", 80},
          {2, good(), 80, "good, up to what the way carried", 80},
          {17, good(), 80},  // the fall-back was confirmed: 20 s at the ceiling before the probe
          {1, good(), 100, "good, up to what the way carried", 100}}},
        {"trouble that stays at the lower rate restores the ceiling before the raise",
         32,
         {{2, good(), 128},
          {1, struggling(), 32, nullptr, 80},
          {2, counted(counts(40, 0, 0, 1)), 32, "the connection is struggling, right after going up: back", 80},
          {1, counted(counts(40, 0, 0, 1)), 32, nullptr, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRateControl control;
        control.kbps = c.startKbps;
        double now = 0;
        for (std::size_t i = 0; i < c.stretches.size(); ++i) {
            SCOPED_TRACE("stretch " + std::to_string(i));
            const auto& stretch = c.stretches[i];
            for (int n = 0; n < stretch.seconds; ++n) {
                auto second = stretch.second;
                second.now = ++now;
                control.update(second);
            }
            EXPECT_EQ(control.kbps, stretch.kbps);
            if (stretch.reason) {
                EXPECT_EQ(control.reason, stretch.reason);
            }
            if (stretch.ceiling >= 0) {
                EXPECT_EQ(control.ceiling.value_or(0), stretch.ceiling);
            }
        }
    }
}

// The encoder's expected loss follows the smoothed loss, rounded half away from zero, at least 1 once any.
TEST(VoiceRateControl, ExpectedLossFollowsTheSmoothedLoss) {
    VoiceRateControl control;
    control.kbps = 128;
    EXPECT_FALSE(control.update(second(128, counts(38, 2), 40, false, 1)));
    EXPECT_DOUBLE_EQ(control.loss, 0.015);
    EXPECT_EQ(control.lossPercent, 2);
    control.loss = 0.004;
    control.update(second(128, counts(100, 0), 40, false, 2));
    EXPECT_EQ(control.lossPercent, 0);
    control.loss = 0.01;
    control.update(second(128, counts(100, 0), 40, false, 3));
    EXPECT_EQ(control.lossPercent, 1);  // 0.7 %
}

TEST(VoiceRateControl, ALowerLimitForgetsTheRaise) {
    VoiceRateControl control;
    control.update(second(128, std::nullopt, 40, false, 1));
    EXPECT_TRUE(control.update(second(128, std::nullopt, 40, false, 2)));
    ASSERT_TRUE(control.raised);
    EXPECT_FALSE(control.limitTo(128));
    EXPECT_TRUE(control.limitTo(16));
    EXPECT_EQ(control.kbps, 16);
    EXPECT_FALSE(control.raised);
    EXPECT_EQ(control.reason, "the most allowed");
}

}  // namespace
}  // namespace kn
