#include "picture/codec/encoder/codec_pacer.h"

#include <gtest/gtest.h>

#include <string>

namespace kn {
namespace {

TEST(CodecPacer, WindowFromRateAndRoundTrip) {
    struct Case {
        std::string name;
        double rate, rtt;
        bool own;
        std::int64_t window;
    };
    const std::vector<Case> cases = {
        {"round trip counts as at least 20 ms", 1'000'000, 0.010, false, 50'000},
        {"floor of 32,000", 400'000, 0.02, false, 32'000},
        {"own connection caps at 2,000,000", 1'000'000, 1.2, true, 2'000'000},
        {"8,000,000 at most", 3'600'000, 1.0, false, 8'000'000},
        {"plain product", 2'000'000, 0.125, false, 625'000},
    };
    for (const Case& c : cases) {
        CodecPacer pacer;
        pacer.ownConnection = c.own;
        pacer.rates = {{1.0, c.rate}};
        pacer.roundTripSample(10.0, 10.0 + c.rtt);
        EXPECT_EQ(pacer.window, c.window) << c.name;
    }
}

TEST(CodecPacer, NoWindowBeforeTheFirstRoundTrip) {
    CodecPacer pacer;
    pacer.deliverySample(100'000, {0, 1.0}, false, 1.1);
    pacer.deliverySample(100'000, {100'000, 1.1}, false, 1.2);
    EXPECT_FALSE(pacer.rates.empty());
    EXPECT_EQ(pacer.window, 128'000);
    EXPECT_FALSE(pacer.active);
}

TEST(CodecPacer, OldMaximumAgesOutOnlyAfterThreeLimitedSeconds) {
    for (const bool limited : {true, false}) {
        CodecPacer pacer;
        pacer.roundTripSample(0.9, 1.0);
        pacer.deliverySample(1'000'000, {0, 1.0}, limited, 2.0);  // 1,000,000 B/s
        double t = 2.0;
        std::int64_t delivered = pacer.delivered;
        while (t < 12) {  // then 100,000 B/s for ten seconds
            pacer.deliverySample(10'000, {delivered, t}, limited, t + 0.1);
            delivered = pacer.delivered;
            t += 0.1;
        }
        EXPECT_EQ(pacer.largestRate() > 500'000, !limited) << limited;
    }
}

TEST(CodecPacer, BrakesOnAStandingQueueOncePerRoundTrip) {
    CodecPacer pacer;
    pacer.rates = {{0.5, 1'000'000}};
    pacer.roundTripSample(1.0, 1.02);  // m = 0.02
    pacer.boost = 4;
    EXPECT_FALSE(pacer.roundTripSample(2.0, 2.2).has_value());  // the first long sample: d is the min of two
    auto braked = pacer.roundTripSample(2.1, 2.3);
    ASSERT_TRUE(braked.has_value());
    EXPECT_NEAR(*braked, 0.18, 1e-9);
    ASSERT_EQ(pacer.rates.size(), 1u);
    EXPECT_DOUBLE_EQ(pacer.rates[0].second, 700'000);
    EXPECT_EQ(pacer.boost, 1.0);
    EXPECT_FALSE(pacer.roundTripSample(2.2, 2.4).has_value());  // within m + 0.1 s
    EXPECT_FALSE(pacer.roundTripSample(0.0, 12.0).has_value());  // 12 s: ignored
}

TEST(CodecPacer, BoostsOnlyAfterTheWindowHeldAndAtMostSoOften) {
    CodecPacer pacer;
    pacer.roundTripSample(1.0, 1.005);
    pacer.roundTripSample(1.1, 1.105);
    EXPECT_EQ(pacer.boost, 1.0);  // not held by the window
    pacer.windowBound = true;
    pacer.roundTripSample(1.2, 1.205);
    EXPECT_EQ(pacer.boost, 2.0);
    pacer.windowBound = true;
    pacer.roundTripSample(1.21, 1.215);  // sooner than 1.5 m + 0.02 s
    EXPECT_EQ(pacer.boost, 2.0);
    for (int i = 0; i < 10; ++i) {
        pacer.windowBound = true;
        pacer.roundTripSample(2.0 + i, 2.005 + i);
    }
    EXPECT_EQ(pacer.boost, 64.0);
    EXPECT_EQ(pacer.window, std::min<std::int64_t>(8'000'000, 64 * 128'000));
}

}  // namespace
}  // namespace kn
