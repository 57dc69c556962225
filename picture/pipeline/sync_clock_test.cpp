#include "picture/pipeline/sync_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "picture/capture/screen_capturer.h"
#include "picture/coders/low_latency_encoder.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct SyncClockTest : ::testing::Test {
    dispatch::ManualClock clock;
    void advance(double seconds) { clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds))); }
};

TEST_F(SyncClockTest, OffsetIsTheUpperMedianOfTheLastFifty) {
    SyncClock sync("viewer");
    double now = SyncClock::mediaNow();
    for (double d : {10.0, 30.0, 20.0}) sync.noteSound(now, now + d, 0);
    EXPECT_EQ(sync.offset(), 20.0);
    sync.noteSound(now, now + 40, 0);
    EXPECT_EQ(sync.offset(), 30.0);
    // 50 more reports of 1: the four above are gone.
    for (int i = 0; i < 50; ++i) sync.noteSound(now, now + 1, 0);
    EXPECT_EQ(sync.offset(), 1.0);
}

TEST_F(SyncClockTest, AppliedOffsetSlewsOrJumps) {
    SyncClock sync("viewer");
    double now = SyncClock::mediaNow();
    sync.noteSound(0, 0.090, 0);
    ASSERT_TRUE(sync.presentationTime(now, 0));  // applied = 0.090
    sync.noteSound(0, 0.100, 0);                  // samples 0.090, 0.100: offset 0.100
    sync.noteSound(0, 0.100, 0);
    sync.noteSound(now, now + 0.1, 0);  // keeps the sound recent
    auto t = sync.presentationTime(10, 0.025);
    ASSERT_TRUE(t);
    EXPECT_NEAR(*sync.applied(), 0.092, 1e-9);
    EXPECT_NEAR(*t, 10 + 0.092 - 0.025, 1e-9);

    SyncClock far("viewer");
    far.noteSound(0, 0.5, 0);
    far.presentationTime(0, 0);
    for (int i = 0; i < 3; ++i) far.noteSound(now, now + 0.1, 0);  // offset 0.1, 0.4 from applied
    far.presentationTime(0, 0);
    EXPECT_NEAR(*far.applied(), 0.1, 1e-9);
}

TEST_F(SyncClockTest, SilenceMakesFramesUntimedAndTheReportCountsThem) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    detailedLogging = true;
    SyncClock sync("viewer");
    EXPECT_FALSE(sync.presentationTime(0, 0));  // no sound yet
    double now = SyncClock::mediaNow();
    sync.noteSound(now - 1, now, 0);
    advance(2.0);
    EXPECT_TRUE(sync.presentationTime(0, 0));
    advance(0.01);
    EXPECT_FALSE(sync.presentationTime(0, 0));
    sync.noteFrame(0, true);   // quiet
    sync.noteFrame(0, true);   // untimed
    sync.noteFrame(-0.040, false);
    EXPECT_NEAR(*sync.slackValue(), -0.040, 1e-12);
    sync.noteFrame(0.060, false);
    EXPECT_NEAR(*sync.slackValue(), -0.035, 1e-12);
    advance(30);
    sync.noteFrame(0.020, false);
    advance(30);
    sync.noteFrame(-0.01, false);  // a report with no held frame
    detailedLogging = false;
    log::setObserver(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Kestrelon viewer sync: 2 frames held 40 ms on average, 1 late (up to 40 ms), 1 without a time, "
                            "1 at once (no sound), the sound's delay +0 ms, the output's 0 ms"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("0 frames held 0 ms on average, 1 late (up to 10 ms), 0 without"), std::string::npos) << lines[1];
}

TEST_F(SyncClockTest, HooksFireOnTheMainQueue) {
    SyncClock sync("viewer");
    int sounds = 0;
    std::vector<double> delays;
    sync.onSound = [&] { ++sounds; };
    sync.onOutputDelay = [&](double d) { delays.push_back(d); };
    sync.noteSound(0, 1, 0.015);  // 0.015 from the stored 0: nothing
    sync.noteSound(0, 1, 0.030);
    sync.noteSound(0, 1, 0.045);  // 0.015 from 0.030
    sync.noteSound(0, 1, 0.050);
    clock.runUntilIdle();
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(delays, (std::vector<double>{0.030, 0.050}));
}

TEST_F(SyncClockTest, RegistryKeepsTheNewest256AndEmptiesWithTheLastUser) {
    SyncClock::retainShared();
    for (std::uint32_t ts = 0; ts < 257; ++ts) SyncClock::noteFrameTime(ts, ts);
    EXPECT_FALSE(SyncClock::frameTime(0));
    EXPECT_EQ(SyncClock::frameTime(1), 1.0);
    SyncClock::noteFrameTime(1, 7);  // replaces, no growth: 1 is still the oldest
    SyncClock::noteFrameTime(1000, 1);
    EXPECT_FALSE(SyncClock::frameTime(1));
    EXPECT_EQ(SyncClock::frameTime(2), 2.0);
    SyncClock::retainShared();
    SyncClock::retainShared();
    SyncClock::releaseShared();
    EXPECT_EQ(SyncClock::users(), 2);
    EXPECT_TRUE(SyncClock::frameTime(2));
    SyncClock::releaseShared();
    SyncClock::releaseShared();
    SyncClock::releaseShared();  // already 0: stays 0
    EXPECT_EQ(SyncClock::users(), 0);
    EXPECT_FALSE(SyncClock::frameTime(2));
}

TEST_F(SyncClockTest, CaptureTimesMatchWithinTwoMilliseconds) {
    SyncClock::noteCapture(1'000'000'000, 5);  // stamping off: not kept
    SyncClock::setStamping(true);
    SyncClock::noteCapture(1'000'000'000, 5);
    EXPECT_EQ(SyncClock::captureTime(1'001'500'000), 5.0);
    EXPECT_EQ(SyncClock::captureTime(1'002'000'000), 1.002);
    EXPECT_EQ(SyncClock::captureTime(INT64_MIN), static_cast<double>(INT64_MIN) / 1e9);
    // The program's encoders stamp their frames with the capture's time while stamping is on.
    auto encoders = EncoderEnvironment::standard();
    EXPECT_EQ(encoders->syncMarker(true, 1'001'000'000), SyncClock::stampNAL(true, 5));
    SyncClock::setStamping(false);
    EXPECT_EQ(SyncClock::captureTime(1'000'000'000), 1.0);
    EXPECT_TRUE(encoders->syncMarker(true, 1'001'000'000).empty());
}

TEST(SyncStamp, BytesOf1234_5SecondsAndReadBack) {
    auto h264 = SyncClock::stampNAL(false, 1234.5);
    std::vector<std::uint8_t> expected = {0, 0, 0, 1, 0x06, 5, 24};
    const std::uint8_t* id = SyncClock::stampID();
    expected.insert(expected.end(), id, id + 16);
    // 00 00 00 00 49 94 F9 A0: the third zero after two gets an 03 before it, 49 needs none.
    for (std::uint8_t b : {0x00, 0x00, 0x03, 0x00, 0x00, 0x49, 0x94, 0xF9, 0xA0, 0x80}) expected.push_back(b);
    EXPECT_EQ(h264, expected);
    auto hevc = SyncClock::stampNAL(true, 1234.5);
    EXPECT_EQ(hevc[4], 0x4E);
    EXPECT_EQ(hevc[5], 0x01);
    EXPECT_EQ(SyncClock::readStamp(h264, false), 1234.5);
    EXPECT_EQ(SyncClock::readStamp(hevc, true), 1234.5);
    EXPECT_EQ(SyncClock::readStamp(SyncClock::stampNAL(false, -3), false), 0.0);
}

TEST(SyncStamp, ReaderTable) {
    auto stamp264 = SyncClock::stampNAL(false, 2.0), stamp265 = SyncClock::stampNAL(true, 2.0);
    const std::vector<std::uint8_t> sps264 = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, slice264 = {0, 0, 1, 0x65, 0x88, 0x84};
    const std::vector<std::uint8_t> aud265 = {0, 0, 0, 1, 0x46, 0x01, 0x10}, vps265 = {0, 0, 0, 1, 0x40, 0x01, 0x0C},
                                    slice265 = {0, 0, 1, 0x26, 0x01, 0xAF};
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto badSize = stamp264;
    badSize[6] = 23;
    auto badID = stamp264;
    badID[10] ^= 1;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool hevc;
        std::optional<double> want;
    } cases[] = {
        {"after parameter sets", join({sps264, stamp264, slice264}), false, 2.0},
        {"after the slice", join({sps264, slice264, stamp264}), false, std::nullopt},
        {"hevc after delimiter and VPS", join({aud265, vps265, stamp265, slice265}), true, 2.0},
        {"hevc after the slice", join({slice265, stamp265}), true, std::nullopt},
        {"wrong size byte, then a good one", join({badSize, stamp264, slice264}), false, 2.0},
        {"wrong identifier only", join({badID, slice264}), false, std::nullopt},
        {"cut short", std::vector<std::uint8_t>(stamp264.begin(), stamp264.end() - 4), false, std::nullopt},
        {"three bytes", {0, 0, 1}, false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SyncClock::readStamp(c.bytes, c.hevc), c.want) << c.name;
}

}  // namespace
}  // namespace kn
