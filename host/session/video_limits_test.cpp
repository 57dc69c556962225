#include "host/session/video_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kn {
namespace {

using namespace VideoLimits;

TEST(VideoLimits, UploadLimitAndEffectiveLimit) {
    EXPECT_EQ(uploadLimit(std::nullopt), 0);
    for (Json bad : {Json(0), Json(-5), Json("500000"), Json(nullptr), Json(true)}) EXPECT_EQ(uploadLimit(bad), 0) << bad;
    EXPECT_EQ(uploadLimit(Json(std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(uploadLimit(Json(std::nan(""))), 0);
    EXPECT_EQ(uploadLimit(Json(20'000'000'000.0)), 10'000'000'000.0);
    EXPECT_EQ(uploadLimit(Json(500'000)), 500'000);
    EXPECT_EQ(effectiveLimit(500'000, 300'000), 300'000);
    EXPECT_EQ(effectiveLimit(500'000, 0), 500'000);
    EXPECT_EQ(effectiveLimit(0, 300'000), 300'000);
    EXPECT_EQ(effectiveLimit(0, 0), 0);
}

TEST(VideoLimits, SoundCostsAndBudget) {
    EXPECT_DOUBLE_EQ(streamCost(0, 480), 73'600);
    EXPECT_DOUBLE_EQ(streamCost(0, 1024), 34'500);
    EXPECT_NEAR(streamCost(0, 2880), 12'267, 0.5);
    EXPECT_DOUBLE_EQ(streamCost(0, 60), streamCost(0, 120));  // never shorter than 120 samples in the count
    // The worked example: 1 Mbit/s, Opus at 64 kbit/s in 480-sample packets, no voice.
    double budget = videoBudget(1'000'000, VoiceSettings{AudioCodec::opus, 64, 480}, 0);
    EXPECT_DOUBLE_EQ(budget, 862'400);
    webrtc::SenderParameters p{{webrtc::Encoding{}}, std::nullopt};
    setSenderParameters(p, {.bitrate = 5'000'000}, {}, 1'000'000, budget, 30);
    EXPECT_EQ(p.encodings[0].maxBitrateBps, 776'160);
    EXPECT_EQ(videoBudget(0, std::nullopt, 0), 0);
    EXPECT_DOUBLE_EQ(videoBudget(250'000, std::nullopt, 0), 242'000);  // 8,000 less at or below 250,000
    EXPECT_DOUBLE_EQ(videoBudget(100'000, VoiceSettings{AudioCodec::aac, 128, 1024}, 0), 30'000);  // never below 0.3 L
}

TEST(VideoLimits, EstimateBounds) {
    struct Case {
        double limit, budget;
        bool fast;
        EstimateBounds bounds;
    } cases[] = {
        {0, 0, false, {300'000, 2'500'000, 100'000'000}},
        {0, 0, true, {300'000, 6'000'000, 100'000'000}},
        {1'000'000, 862'400, false, {300'000, 1'000'000, 1'000'000}},
        {10'000'000, 0, true, {300'000, 6'000'000, 10'000'000}},
        {250'000, 242'000, false, {108'900, 217'800, 217'800}},
        {40'000, 12'000, false, {15'000, 30'000, 30'000}},
    };
    for (auto& c : cases) EXPECT_EQ(estimateBounds(c.limit, c.budget, c.fast), c.bounds) << c.limit;
}

TEST(VideoLimits, FrameRateCeilings) {
    struct Case {
        double limit;
        int fps;
    } cases[] = {{0, 60}, {80'000, 3}, {80'001, 5}, {160'000, 5}, {160'001, 10}, {600'000, 10},
                 {1'200'000, 15}, {3'000'000, 30}, {3'000'001, 60}};
    for (auto& c : cases) EXPECT_EQ(frameRate(60, c.limit), c.fps) << c.limit;
    EXPECT_EQ(frameRate(2, 80'000), 2);
}

TEST(VideoLimits, SenderParametersByRoute) {
    const CapturePreset preset{webrtc::DegradationPreference::maintainResolution, 30, 1920, 1080, 12'000'000};
    struct Case {
        const char* what;
        LinkFacts link;
        double limit, budget;
        int max, min;
        bool high;
    } cases[] = {
        {"LAN", {.onLAN = true}, 0, 0, 24'000'000, 8'000'000, true},
        {"LAN, slow", {.onLAN = true, .slowLink = true}, 0, 0, 12'000'000, 100'000, true},
        {"Internet, unproven", {}, 0, 0, 12'000'000, 300'000, false},
        {"Internet, proven", {.floorSeen = true}, 0, 0, 12'000'000, 1'500'000, true},
        {"Internet, fast estimate", {.lastOutgoingBitrate = 2'250'000}, 0, 0, 12'000'000, 1'500'000, true},
        {"tiny limit", {.floorSeen = true}, 20'000, 6'000, 30'000, 30'000, true},
    };
    for (auto& c : cases) {
        webrtc::SenderParameters p{{webrtc::Encoding{}, webrtc::Encoding{}}, std::nullopt};
        auto high = setSenderParameters(p, preset, c.link, c.limit, c.budget, 30);
        EXPECT_EQ(p.encodings[0].maxBitrateBps, c.max) << c.what;
        EXPECT_EQ(p.encodings[0].minBitrateBps, c.min) << c.what;
        EXPECT_EQ(high, c.high) << c.what;
        EXPECT_EQ(p.encodings[0].networkPriority, webrtc::Priority::high);
        EXPECT_EQ(p.encodings[0].bitratePriority, 4.0);
        EXPECT_EQ(p.encodings[1], webrtc::Encoding{}) << "only the first encoding changes";
        EXPECT_EQ(p.degradationPreference, preset.degradation);
    }
    webrtc::SenderParameters none;
    EXPECT_EQ(setSenderParameters(none, preset, {}, 0, 0, 30), std::nullopt);
    EXPECT_EQ(none.degradationPreference, preset.degradation);
}

TEST(VideoLimits, SoundSettingsAndScale) {
    EXPECT_EQ(voiceSettings(AudioCodec::opus, 64, 480, true, 250'000), (VoiceSettings{AudioCodec::opus, 48, 2880}));
    EXPECT_EQ(voiceSettings(AudioCodec::opus, 64, 480, true, 250'001).frames, 480u);
    EXPECT_EQ(voiceSettings(AudioCodec::aac, 128, 480, true, 100'000), (VoiceSettings{AudioCodec::aac, 64, 1024}));
    EXPECT_EQ(voiceSettings(AudioCodec::opus, 96, 960, false, 0), (VoiceSettings{AudioCodec::opus, 96, 960}));
    EXPECT_EQ(limitedAudioKbps(128, true, 50'000), 16);   // 10 kbit/s raised to Opus's 16
    EXPECT_EQ(limitedAudioKbps(128, true, 300'000), 48);  // 60 down to the step 48
    EXPECT_EQ(limitedAudioKbps(32, true, 10'000'000), 32);
    EXPECT_EQ(videoScale(2, 2, 250'000), 0.5);
    EXPECT_EQ(videoScale(2, 1, 250'001), 1);
    EXPECT_EQ(videoScale(0.4, 2, 100'000), 0.4);
}

}  // namespace
}  // namespace kn
