#include "picture/coders/encoder_rates.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(EncoderRates, CeilingRuleWithHysteresis) {
    struct Case {
        std::optional<bool> forced;
        bool apple, dataLimit, strips;
        std::optional<bool> current;
        std::uint32_t kbit;
        bool want;
    } cases[] = {
        {std::nullopt, false, false, false, false, 50000, true},  // elsewhere always on
        {false, false, false, false, std::nullopt, 1000, false},  // unless the setting says otherwise
        {true, true, false, false, false, 50000, true},
        {std::nullopt, true, true, false, false, 50000, true},  // a data limit keeps it
        {std::nullopt, true, false, true, false, 50000, true},  // so do strips
        {std::nullopt, true, false, false, std::nullopt, 22000, true},
        {std::nullopt, true, false, false, std::nullopt, 25000, false},
        {std::nullopt, true, false, false, true, 29999, true},
        {std::nullopt, true, false, false, true, 30000, false},
        {std::nullopt, true, false, false, false, 20000, false},
        {std::nullopt, true, false, false, false, 19999, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wantsCeiling(c.forced, c.apple, c.dataLimit, c.strips, c.current, c.kbit), c.want) << c.kbit;
}

TEST(EncoderRates, CeilingChangesWaitAndTheirGapDoubles) {
    CeilingPacer pacer;
    // The first change comes with the frame that finds it wanted.
    EXPECT_TRUE(pacer.step(100, true, 30000, false));
    pacer.ceiling = false;
    EXPECT_EQ(pacer.crossGap, 5);
    // Back on at 10 Mbit/s: the wish must hold 10 s.
    EXPECT_FALSE(pacer.step(101, true, 10000, false));
    EXPECT_FALSE(pacer.step(110.9, true, 10000, false));
    EXPECT_TRUE(pacer.step(111, true, 10000, false));
    EXPECT_EQ(pacer.crossGap, 10);  // less than 60 s after the last: doubled
    pacer.ceiling = true;
    // Off again: 3 s of wish, and the gap of 10 s since the last change.
    EXPECT_FALSE(pacer.step(112, true, 30000, false));
    EXPECT_FALSE(pacer.step(120, true, 30000, false));
    EXPECT_TRUE(pacer.step(121, true, 30000, false));
    EXPECT_EQ(pacer.crossGap, 20);
    pacer.ceiling = false;
    // On again below 8 Mbit/s waits only 2 s, but the gap has grown to 20 s.
    EXPECT_FALSE(pacer.step(122, true, 4000, false));
    EXPECT_FALSE(pacer.step(140, true, 4000, false));
    EXPECT_TRUE(pacer.step(141, true, 4000, false));
    EXPECT_EQ(pacer.crossGap, 40);
    // A wish that goes away forgets its start.
    EXPECT_FALSE(pacer.step(150, true, 30000, false));
    EXPECT_FALSE(pacer.step(151, false, 30000, false));
    EXPECT_FALSE(pacer.acrossSince);
    // The gap stops at 80 s; after a quiet minute it starts again at 5 s.
    pacer.crossGap = 40;
    EXPECT_FALSE(pacer.step(190, true, 30000, false));
    EXPECT_TRUE(pacer.step(200, true, 30000, false));  // 59 s after the last change
    EXPECT_EQ(pacer.crossGap, 80);
    EXPECT_FALSE(pacer.step(210, true, 30000, false));
    EXPECT_FALSE(pacer.step(279, true, 30000, false));
    EXPECT_TRUE(pacer.step(281, true, 30000, false));
    EXPECT_EQ(pacer.crossGap, 5);
    // With "encCrossAtOnce": no wait, but still 5 s apart.
    CeilingPacer atOnce{.ceiling = true, .ceilingCrossed = 100, .crossGap = 5};
    EXPECT_FALSE(atOnce.step(104, true, 30000, true));
    EXPECT_TRUE(atOnce.step(105, true, 30000, true));
}

TEST(EncoderRates, FloorAndSessionRates) {
    EXPECT_EQ(leastKbit(false, 1280, 720, false), 300u);
    EXPECT_EQ(leastKbit(false, 640, 360, false), 60u);  // 230400 pixels is not above
    EXPECT_EQ(leastKbit(false, 640, 360, true), 300u);
    EXPECT_EQ(leastKbit(true, 1920, 1080, true), 20u);

    auto rates = sessionRates(8'000'000, true, false, 60);
    EXPECT_EQ(rates.averageBitrate, 8'000'000u);
    EXPECT_EQ(rates.dataRateLimit, 1'500'000);
    EXPECT_EQ(rates.expectedFrameRate, 60u);
    EXPECT_EQ(sessionRates(8'000'000, true, true, 60).dataRateLimit, 1'200'000);
    EXPECT_FALSE(sessionRates(8'000'000, false, false, 60).dataRateLimit);
}

TEST(EncoderRates, InFlightLimitFollowsTheMeasuredRate) {
    InFlightAdapter adapter{.inFlightLimit = 2, .measuring = false, .mark = 5};
    EXPECT_FALSE(adapter.completed(1, true));
    EXPECT_FALSE(adapter.measuring);
    adapter.completed(10, true);  // settled time passed: measure with two
    ASSERT_TRUE(adapter.measuring);
    EXPECT_EQ(adapter.mark, 10);
    // 90 frames in 3 s with two in flight, 30 of them waited: 30 fps with two, then measure one.
    adapter.windowWaited = 30;
    for (int i = 0; i < 89; ++i) adapter.completed(11, true);
    EXPECT_FALSE(adapter.completed(13, true));
    EXPECT_EQ(adapter.inFlightLimit, 1);
    EXPECT_DOUBLE_EQ(adapter.fpsAt[2], 30);
    // 60 frames in 3 s with one, 20 waited: 20 fps; two is better.
    adapter.windowWaited = 20;
    for (int i = 0; i < 59; ++i) adapter.completed(14, true);
    auto line = adapter.completed(16, true);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "2 in flight (30 fps with two, 20 with one)");
    EXPECT_EQ(adapter.inFlightLimit, 2);
    EXPECT_FALSE(adapter.measuring);
    EXPECT_EQ(adapter.mark, 46);

    // Few frames waited: two stays, no second window.
    InFlightAdapter calm{.inFlightLimit = 2, .measuring = true, .mark = 0};
    calm.windowWaited = 2;
    for (int i = 0; i < 19; ++i) calm.completed(1, true);
    calm.completed(3, true);
    EXPECT_EQ(calm.inFlightLimit, 2);
    EXPECT_FALSE(calm.measuring);
    EXPECT_EQ(calm.mark, 13);

    // The ceiling going off resets to two, settled 5 s.
    calm.inFlightLimit = 1;
    calm.completed(20, false);
    EXPECT_EQ(calm.inFlightLimit, 2);
    EXPECT_EQ(calm.mark, 25);
}

}  // namespace
}  // namespace kn
