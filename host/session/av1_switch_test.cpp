#include "host/session/av1_switch.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

AV1Facts able() {
    AV1Facts f;
    f.viewerAV1 = 1;
    f.sendsAV1 = true;
    f.encodesAV1InHardware = true;
    f.negotiatedCodec = "H264";
    f.encodedFPS = 30;
    f.encodeMs = 4;
    f.encodedWidth = 2560;
    f.encodedHeight = 1440;
    f.presetFrameRate = 60;
    return f;
}

// Runs one evaluation a second from `from` and answers the first switch with its time.
std::optional<std::pair<double, AV1Step>> runUntilSwitch(AV1Switch& sw, const AV1Facts& f, double a, double from, double to) {
    for (double t = from; t <= to; ++t) {
        auto step = sw.evaluate(f, a, t);
        if (step.switchTo) return std::pair{t, step};
    }
    return std::nullopt;
}

TEST(AV1Switch, NeverWithoutBothFactsOrAViewerThatDecodesIt) {
    for (int which = 0; which < 3; ++which) {
        auto f = able();
        f.limit = 5'000'000;
        if (which == 0) f.viewerAV1 = 0;
        if (which == 1) f.sendsAV1 = false;
        if (which == 2) f.encodesAV1InHardware = false;  // this system: no AV1 encoder in hardware
        AV1Switch sw;
        EXPECT_FALSE(runUntilSwitch(sw, f, 8'000'000, 0, 600)) << which;
    }
}

TEST(AV1Switch, DataLimitAsksForAV1AfterFiveLimitedSeconds) {
    auto f = able();
    f.limit = 5'000'000;
    AV1Switch sw;
    auto on = runUntilSwitch(sw, f, 8'000'000, 0, 100);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->first, 4);  // the fifth limited second (the last change lies 1000 s back)
    EXPECT_EQ(on->second.switchTo, true);
    EXPECT_EQ(on->second.reason, "the link limits the picture (a data limit, 5000 kbit/s)");
    f.encodedWidth = 2880;
    f.encodedHeight = 1800;
    AV1Switch big;
    EXPECT_FALSE(runUntilSwitch(big, f, 8'000'000, 0, 100));
}

TEST(AV1Switch, ViewerAnsweringAnotherCodecGivesUp) {
    auto f = able();
    f.limit = 5'000'000;
    AV1Switch sw;
    sw.switched(true, 100, true);
    f.answeredAt = 101;
    EXPECT_FALSE(sw.evaluate(f, 8e6, 105).switchTo);
    auto step = sw.evaluate(f, 8e6, 105.5);
    EXPECT_EQ(step.switchTo, false);
    EXPECT_EQ(step.reason, "the viewer took another codec");
    EXPECT_EQ(step.declinedLog, "H264");
    EXPECT_TRUE(sw.av1GivenUp);
}

TEST(AV1Switch, FallingBehindSwitchesOffAndTheSecondTimeGivesUp) {
    auto f = able();
    f.negotiatedCodec = "AV1";
    f.encodeMs = 14;
    f.encodedFPS = 60;
    AV1Switch sw;
    sw.switched(true, 0, true);
    auto step = sw.evaluate(f, 8e6, 10);
    EXPECT_EQ(step.switchTo, false);
    EXPECT_EQ(step.reason, "this computer doesn't keep up (60 fps, 14.0 ms a frame, 8.7 at most)");
    sw.switched(false, 10, true);
    sw.switched(true, 200, true);
    step = sw.evaluate(f, 8e6, 210);
    EXPECT_EQ(step.reason, "this computer doesn't keep up (60 fps, 14.0 ms a frame, 8.7 at most) – not again");
    EXPECT_TRUE(sw.av1GivenUp);
}

TEST(AV1Switch, SharedVideoAndFastLinkSwitchOff) {
    auto f = able();
    f.negotiatedCodec = "AV1";
    f.otherVideoRuns = true;
    AV1Switch sw;
    sw.switched(true, 0, true);
    EXPECT_EQ(sw.evaluate(f, 8e6, 5).reason, "another technician takes the same video");
    f.otherVideoRuns = false;
    AV1Switch fast;
    fast.switched(true, 0, true);
    auto off = runUntilSwitch(fast, f, 50'000'000, 1, 100);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->first, 30);  // 20 fast seconds, and 30 s since the switch
    EXPECT_EQ(off->second.reason, "the link is fast again");
}

TEST(AV1Switch, OfferWaitsForStableSignalling) {
    AV1Switch sw;
    sw.switched(true, 0, false);
    AV1Facts f = able();
    f.stableSignalling = false;
    EXPECT_FALSE(sw.evaluate(f, 0, 1).makeOffer);
    f.stableSignalling = true;
    EXPECT_TRUE(sw.evaluate(f, 0, 2).makeOffer);
    EXPECT_FALSE(sw.evaluate(f, 0, 3).makeOffer);
}

}  // namespace
}  // namespace kn
