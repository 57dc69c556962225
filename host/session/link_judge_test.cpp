#include "host/session/link_judge.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(LinkJudge, EstimateAtItsStartMovesNothing) {
    LinkJudge judge;
    LinkFacts link;
    EXPECT_FALSE(judge.updateInternetFloor(link, 2'520'000, 2'500'000, false, false, 1));
    EXPECT_TRUE(judge.estimateHistory.empty());
    EXPECT_FALSE(judge.updateInternetFloor(link, 20'000'000, 2'500'000, false, false, 1));  // on LAN nothing
    link.onLAN = true;
    EXPECT_FALSE(judge.updateInternetFloor(link, 20'000'000, 2'500'000, false, false, 2));
    EXPECT_EQ(judge.estimateHistory.size(), 1u);
}

TEST(LinkJudge, HeldEstimateRaisesTheFloorAndAPinnedOneResetsIt) {
    LinkJudge judge;
    LinkFacts link;
    std::optional<FloorChange> change;
    double t = 20;
    for (int i = 0; i < 5; ++i) change = judge.updateInternetFloor(link, 12'000'000, 2'500'000, false, false, t++);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->value, 2'400'000);
    EXPECT_EQ(change->reason, "the link held 12000 kbit/s");
    EXPECT_TRUE(link.floorSeen);
    link.internetFloor = change->value;
    judge.floorChangedAt = t - 1;
    // Within 10 s of the change a higher target waits; a third lower falls at once.
    for (int i = 0; i < 5; ++i) change = judge.updateInternetFloor(link, 20'000'000, 2'500'000, false, false, t++);
    EXPECT_FALSE(change);
    // Eight samples in a row at or below 1.1 x the floor: the eighth resets, the seventh does not.
    for (int i = 1; i <= 8; ++i) {
        change = judge.updateInternetFloor(link, 2'600'000, 2'500'000, false, false, 200 + i * 10);
        if (i < 8) {
            EXPECT_FALSE(change && change->reason == "the estimate sat at it") << i;
        }
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(change->reason, "the estimate sat at it");
    EXPECT_EQ(change->value, 1'500'000);
    EXPECT_FALSE(link.floorSeen);
    EXPECT_TRUE(judge.estimateHistory.empty());
}

TEST(LinkJudge, SlowLinkFromTheFifthSample) {
    LinkJudge judge;
    LinkFacts link;
    double total = 0, count = 0;
    auto sample = [&](double rtt) {
        total += rtt;
        count += 1;
        return judge.noteRoundTrips(link, {{"RTT1", total, count, 0, false}});
    };
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(sample(0.5)) << "samples one to four never count";
    EXPECT_FALSE(sample(0.5));
    EXPECT_FALSE(sample(0.5));
    EXPECT_FALSE(sample(0.1));  // a good sample restarts the count
    EXPECT_FALSE(sample(0.5));
    EXPECT_FALSE(sample(0.5));
    EXPECT_TRUE(sample(0.5));
    EXPECT_TRUE(link.slowLink);
    EXPECT_FALSE(sample(0.5)) << "declared once";
    EXPECT_NEAR(*judge.shortestRTT, 0.1, 1e-9);
    // A stalled entry (count not grown) gives no round trip.
    int before = judge.linkSamples;
    EXPECT_FALSE(judge.noteRoundTrips(link, {{"RTT1", total, count, 0, false}}));
    EXPECT_EQ(judge.linkSamples, before);
}

TEST(LinkJudge, AreaFactorAndUplink) {
    EXPECT_DOUBLE_EQ(pictureAreaFactor(1920, 1080), 0.5625);
    EXPECT_DOUBLE_EQ(pictureAreaFactor(1280, 720), 0.25);
    EXPECT_DOUBLE_EQ(pictureAreaFactor(3840, 2160), 2);
    EXPECT_DOUBLE_EQ(pictureAreaFactor(0, 900), 1);
    EXPECT_EQ(uplinkFromEstimate(2400), true);
    EXPECT_EQ(uplinkFromEstimate(6100), false);
    EXPECT_EQ(uplinkFromEstimate(4000), std::nullopt);
}

TEST(LinkJudge, PictureScaleRules) {
    LinkJudge judge;
    LinkFacts link;
    PictureFacts facts;
    facts.areaFactor = 0.5625;  // 1920 x 1080: "slow link" under 1,687,500 bit/s
    double bytes = 0, frames = 0, now = 100;
    std::optional<ScaleChange> change;
    // A busy, slow link: the sender uses the whole estimate while frames are held back.
    auto second = [&](double available) {
        bytes += available / 8;
        frames += 5;
        facts.changedTotal += 30;
        facts.capturedTotal += 30;
        return judge.judgePictureScale(link, facts, available, bytes, frames, now++);
    };
    for (int i = 0; i < 9 && !change; ++i) change = second(1'600'000);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->reason, "slow link");
    EXPECT_EQ(change->scale, 1);
    EXPECT_EQ(judge.videoSeconds, 8);
    judge.scaleSet(1, change->reason, now - 1);
    // Nothing within 10 s of the change, even on a fast link.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(second(17'000'000));
    // Not for this picture: back to 2 at once.
    facts.pixelScale = 1;
    change = second(1'600'000);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->reason, "not for this picture");
    EXPECT_EQ(change->scale, 2);
}

TEST(LinkJudge, ReadsTheReport) {
    webrtc::StatsReport report;
    report.entries.push_back({"CP1", "candidate-pair", 0, {{"nominated", true}, {"availableOutgoingBitrate", 3e6},
                                                           {"totalRoundTripTime", 0.2}, {"responsesReceived", 4}}});
    report.entries.push_back({"CP2", "candidate-pair", 0, {{"nominated", false}, {"availableOutgoingBitrate", 9e6}}});
    report.entries.push_back({"OT1", "outbound-rtp", 0, {{"kind", "video"}, {"bytesSent", 1000}, {"framesSent", 10},
                                                         {"frameWidth", 1920}, {"frameHeight", 1080},
                                                         {"framesEncoded", 11}, {"encoderImplementation", "libvpx"}}});
    report.entries.push_back({"OA1", "outbound-rtp", 0, {{"kind", "audio"}, {"bytesSent", 500}}});
    report.entries.push_back({"RI1", "remote-inbound-rtp", 0, {{"kind", "video"}, {"fractionLost", "x"}}});
    auto sample = readLinkSample(report);
    EXPECT_EQ(sample.available, 3e6);
    EXPECT_EQ(sample.bytesSent, 1000);
    EXPECT_EQ(sample.framesSent, 10);
    ASSERT_TRUE(sample.encoder);
    EXPECT_EQ(sample.encoder->name, "libvpx");
    EXPECT_EQ(sample.encoder->width, 1920);
    ASSERT_EQ(sample.roundTrips.size(), 2u);
    EXPECT_TRUE(sample.roundTrips[0].pair);
    EXPECT_EQ(sample.roundTrips[1].fractionLost, 0);
}

}  // namespace
}  // namespace kn
