#include "picture/codec/encoder/send_path.h"

#include <gtest/gtest.h>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

TEST(SendPath, SendRateRisesWhileStarvedAndFallsOnOverflow) {
    AsideWork aside;
    EXPECT_EQ(aside.sendRate(true, 2'000'000, 1.0), 30'000'000);  // not adaptive: the level stays
    aside.adaptive = true;
    EXPECT_DOUBLE_EQ(aside.sendRate(true, 1'000'000, 1.0), 33'000'000);
    EXPECT_DOUBLE_EQ(aside.sendRate(true, 1'000'000, 1.05), 33'000'000);  // less than 0.1 s later
    EXPECT_DOUBLE_EQ(aside.sendRate(false, 1'000'000, 2.0), 33'000'000);  // not starved
    EXPECT_DOUBLE_EQ(aside.overflowed(3.0), 23'100'000);
    EXPECT_DOUBLE_EQ(aside.top, 135'000'000);
    for (int i = 0; i < 10; ++i) aside.overflowed(4.0);
    EXPECT_DOUBLE_EQ(aside.level, 12'000'000);
    const double top = aside.top;
    EXPECT_GT(top, 12'000'000);
    // A minute after the overflow the top may grow again by a quarter.
    aside.sendRate(true, 10, 60.0);
    EXPECT_DOUBLE_EQ(aside.top, top);
    aside.sendRate(true, 10, 64.1);
    EXPECT_DOUBLE_EQ(aside.top, 1.25 * top);
    EXPECT_DOUBLE_EQ(aside.overflowAt, 64.1);
}

TEST(SendPath, TokenBuckets) {
    SendTokens send;
    EXPECT_EQ(send.take(200'000, 1'000'000, 10.0), 0);
    EXPECT_DOUBLE_EQ(send.take(100'000, 1'000'000, 10.0), 0.044);  // 44,000 bytes of debt at 1 MB/s
    EXPECT_EQ(send.take(0, 1'000'000, 20.0), 0);
    EXPECT_DOUBLE_EQ(send.tokens, 256'000);  // never more than 256,000 saved up

    PaceTokens pace;
    pace.refillAt(100'000, 1.0);
    EXPECT_DOUBLE_EQ(pace.tokens, 4'000);  // 20 ms of 100,000 is below the 4,000 floor
    pace.tokens = -1'000;
    EXPECT_DOUBLE_EQ(pace.waitFor(100'000), 0.01);
    pace.tokens = -1'000'000;
    EXPECT_DOUBLE_EQ(pace.waitFor(100'000), 0.1);
    pace.tokens = -1;
    EXPECT_DOUBLE_EQ(pace.waitFor(100'000), 0.001);
}

TEST(SendPath, PacedPartsLeaveTheOutboxAtThePace) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    std::vector<double> sentAt;
    auto seconds = [] { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); };
    encoder->hooks.send = [&](CodecBytes) { sentAt.push_back(seconds()); };
    clock.advance(std::chrono::seconds(1));
    // A pace of 200,000 bytes a second: parts of 4,000 bytes leave 20 ms apart.
    encoder->queue().async([&] {
        auto& s = encoder->mutableState();
        s.paceRate = 200'000;
        s.paceTokens.refill = seconds();
        for (int i = 0; i < 10; ++i) {
            s.outboxBytes += 4'000;
            s.outbox.push_back(CodecBytes(4'000, 1));
        }
        encoder->drainOutbox();
    });
    clock.runUntilIdle();
    EXPECT_TRUE(sentAt.empty());
    for (int i = 0; i < 250; ++i) clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(sentAt.size(), 10u);
    for (std::size_t i = 1; i < sentAt.size(); ++i) EXPECT_NEAR(sentAt[i] - sentAt[i - 1], 0.02, 0.0015) << i;
    EXPECT_EQ(encoder->state().outboxBytes, 0);
    EXPECT_TRUE(encoder->state().outbox.empty());
}

}  // namespace
}  // namespace kn
