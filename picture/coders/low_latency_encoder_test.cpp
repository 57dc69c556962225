#include "picture/coders/low_latency_encoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "picture/coders/video_markers.h"
#include "platform/log/log.h"
#include "platform/video/test_decoder.h"
#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

// A session that records what it is asked and completes only when the test says so.
struct FakeSessions {
    struct Submitted {
        std::uint32_t rtp;
        bool forceKey;
        std::int64_t pts;
        video::OutputHandler handler;
    };
    std::vector<Submitted> submitted;
    std::vector<video::RateSettings> rates;
    std::vector<std::int64_t> ptsSeen;
    std::vector<video::SessionSettings> made;
    int invalidated = 0;
    int nextStatus = video::statusOK;

    struct Session : video::CompressionSession {
        FakeSessions* owner;
        explicit Session(FakeSessions* o) : owner(o) {}
        int encode(video::Picture picture, std::int64_t pts, int, bool forceKey, video::OutputHandler handler) override {
            if (owner->nextStatus != video::statusOK) return owner->nextStatus;
            owner->ptsSeen.push_back(pts);
            owner->submitted.push_back({picture.i420.empty() ? 0u : picture.i420[0], forceKey, pts, std::move(handler)});
            return video::statusOK;
        }
        Result<void> setRates(const video::RateSettings& r) override {
            owner->rates.push_back(r);
            return {};
        }
        void completeFrames() override {}
        void invalidate() override { owner->invalidated += 1; }
        std::optional<bool> usingHardwareEncoder() const override { return false; }
    };

    // Completes the oldest pending submission with a small delta picture (or nothing).
    void completeOldest(bool withSample = true) {
        auto s = std::move(submitted.front());
        submitted.erase(submitted.begin());
        std::optional<video::Sample> sample;
        if (withSample) sample = video::Sample{.data = {0, 0, 0, 2, 0x41, std::uint8_t(s.rtp)}, .notSync = true};
        s.handler(video::statusOK, std::move(sample));
    }
};

std::shared_ptr<EncoderEnvironment> fakeEnvironment(FakeSessions& fake, int limit, bool apple = false) {
    auto env = std::make_shared<EncoderEnvironment>();
    env->isAppleSilicon = apple;
    env->defaultInFlightLimit = limit;
    env->setting = [](const std::string&) { return std::nullopt; };
    env->dataLimit = [] { return false; };
    env->detailedLogging = [] { return true; };
    env->capturedFrames = [] { return std::int64_t{0}; };
    env->makeSession = [&fake](const video::SessionSettings& s, const video::RateSettings&)
        -> Result<std::unique_ptr<video::CompressionSession>> {
        fake.made.push_back(s);
        return std::make_unique<FakeSessions::Session>(&fake);
    };
    return env;
}

// A frame whose first luma byte names it.
webrtc::VideoFrame frame(int id, int w = 64, int h = 64) {
    webrtc::VideoFrame f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3 / 2, 128)};
    f.i420[0] = static_cast<std::uint8_t>(id);
    f.rtpTimestamp = static_cast<std::uint32_t>(id);
    f.captureTimeNs = std::int64_t{id} * 16'000'000;
    return f;
}

webrtc::EncoderSettings settings(int w, int h, int kbit) {
    return {.codec = {"H264", 90000, {{"profile-level-id", "42e01f"}}}, .width = w, .height = h,
            .startBitrateKbps = kbit, .maxFramerate = 30};
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    Lines() {
        log::setObserver([this](std::string_view l) {
            std::lock_guard guard(mutex);
            lines.emplace_back(l);
        });
    }
    ~Lines() { log::setObserver(nullptr); }
    bool has(const std::string& text) {
        std::lock_guard guard(mutex);
        return std::ranges::any_of(lines, [&](auto& l) { return l.find(text) != std::string::npos; });
    }
};

TEST(LowLatencyEncoder, AWaitingFrameIsReplacedAndCarriesItsKeyRequest) {
    dispatch::ManualClock clock;
    FakeSessions fake;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, fakeEnvironment(fake, 2));
    std::vector<webrtc::EncodedImage> out;
    encoder->setCallback([&](webrtc::EncodedImage image) { out.push_back(std::move(image)); });
    encoder->start(settings(64, 64, 1000));
    encoder->offer(frame(1), false);
    encoder->offer(frame(2), false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.submitted.size(), 2u);
    encoder->offer(frame(3), true);   // waits, asking for a key
    encoder->offer(frame(4), false);  // replaces it
    auto c = encoder->counters();
    EXPECT_EQ(c.inFlight, 2);
    EXPECT_EQ(c.replaced, 1);
    EXPECT_EQ(c.windowWaited, 1);
    EXPECT_TRUE(c.waitingKey);
    const auto replacedBefore = LowLatencyEncoder::replacedWhileBusy();

    fake.completeOldest();
    clock.runUntilIdle();
    ASSERT_EQ(fake.submitted.size(), 2u);
    EXPECT_EQ(fake.submitted.back().rtp, 4u);  // the newest one
    EXPECT_TRUE(fake.submitted.back().forceKey);
    EXPECT_EQ(fake.made.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rtpTimestamp, 1u);
    EXPECT_EQ(out[0].data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 1}));
    EXPECT_FALSE(out[0].keyFrame);
    EXPECT_EQ(LowLatencyEncoder::replacedWhileBusy(), replacedBefore);
    // Intel: presentation times are capture milliseconds.
    EXPECT_EQ(fake.submitted.back().pts, 64);
}

TEST(LowLatencyEncoder, SkipBusyDropsWithoutWaiting) {
    dispatch::ManualClock clock;
    FakeSessions fake;
    auto env = fakeEnvironment(fake, 2);
    env->skipBusy = true;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, env);
    encoder->start(settings(64, 64, 1000));
    for (int i = 1; i <= 3; ++i) encoder->offer(frame(i), false);
    clock.runUntilIdle();
    auto c = encoder->counters();
    EXPECT_EQ(c.offered, 3);
    EXPECT_EQ(c.windowWaited, 0);
    EXPECT_FALSE(c.waiting);
    EXPECT_EQ(fake.submitted.size(), 2u);
}

TEST(LowLatencyEncoder, RefreshKeyFramesOnIntelOnly) {
    for (bool apple : {false, true}) {
        dispatch::ManualClock clock;
        FakeSessions fake;
        auto encoder = std::make_shared<LowLatencyEncoder>(settings(640, 360, 1500).codec,
                                                           fakeEnvironment(fake, 3, apple));
        encoder->start(settings(640, 360, 1500));
        encoder->offer(frame(1, 640, 360), true);  // a key at 1500 kbit/s
        clock.runUntilIdle();
        fake.completeOldest();
        encoder->setRate(4000);
        clock.advance(2s);
        encoder->offer(frame(2, 640, 360), false);
        clock.runUntilIdle();
        ASSERT_EQ(fake.submitted.size(), 1u);
        EXPECT_EQ(fake.submitted.back().forceKey, !apple) << apple;
    }
}

TEST(LowLatencyEncoder, RatesAreAppliedOnTheSubmitQueueAndOnlyPast15Percent) {
    dispatch::ManualClock clock;
    FakeSessions fake;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(640, 360, 8000).codec, fakeEnvironment(fake, 3));
    encoder->start(settings(640, 360, 8000));
    encoder->offer(frame(1, 640, 360), false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.rates.size(), 1u);
    EXPECT_EQ(fake.rates[0].averageBitrate, 8'000'000u);
    EXPECT_EQ(fake.rates[0].dataRateLimit, 1'500'000);  // the ceiling is always on here
    EXPECT_EQ(fake.rates[0].expectedFrameRate, 30u);

    encoder->setRate(9200);  // exactly 15 %: recorded, not applied
    clock.runUntilIdle();
    EXPECT_EQ(fake.rates.size(), 1u);
    EXPECT_EQ(encoder->counters().bitrateKbit, 9200u);

    encoder->setRate(4000);
    // The caller's thread never touches the session: the rate waits for the queue.
    EXPECT_EQ(fake.rates.size(), 1u);
    clock.runUntilIdle();
    ASSERT_EQ(fake.rates.size(), 2u);
    EXPECT_EQ(fake.rates[1].averageBitrate, 4'000'000u);
    EXPECT_EQ(encoder->counters().appliedKbit, 4000u);

    encoder->setRate(10);  // the floor of a picture of 230400 pixels
    EXPECT_EQ(encoder->counters().bitrateKbit, 60u);
}

TEST(LowLatencyEncoder, NewSizeRebuildsAndFailuresAreCounted) {
    dispatch::ManualClock clock;
    Lines lines;
    FakeSessions fake;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, fakeEnvironment(fake, 3));
    encoder->start(settings(64, 64, 1000));
    encoder->offer(frame(1), false);
    clock.runUntilIdle();
    fake.completeOldest(false);  // the coder dropped the picture: a failure with status 0
    EXPECT_TRUE(lines.has("Kestrelon encoder: H264 64x64 frame failed (0), 1 failures"));
    encoder->offer(frame(2, 128, 64), false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.made.size(), 2u);
    EXPECT_EQ(fake.made[1].width, 128);
    EXPECT_EQ(fake.invalidated, 1);
    EXPECT_EQ(fake.made[0].profile, video::Profile::constrainedBaseline);
    fake.completeOldest();

    // The invalid-session answer tears the sessions down; the next frame builds new ones.
    fake.nextStatus = video::statusInvalidSession;
    encoder->offer(frame(3, 128, 64), false);
    clock.runUntilIdle();
    fake.nextStatus = video::statusOK;
    encoder->offer(frame(4, 128, 64), false);
    clock.runUntilIdle();
    EXPECT_EQ(fake.made.size(), 3u);
    EXPECT_EQ(encoder->counters().inFlight, 1);
    // A frame that does not hold its size is dropped and gives its slot back.
    auto bad = frame(5, 128, 64);
    bad.i420.resize(10);
    encoder->offer(bad, false);
    clock.runUntilIdle();
    EXPECT_EQ(encoder->counters().inFlight, 1);
}

TEST(LowLatencyEncoder, ProfilesAndNames) {
    FakeSessions fake;
    struct Case {
        std::map<std::string, std::string> parameters;
        video::Profile profile;
        std::string key;
    } cases[] = {
        {{{"profile-level-id", "640c1f"}}, video::Profile::constrainedHigh, "H264/64"},
        {{{"profile-level-id", "4D001f"}}, video::Profile::main, "H264/4d"},
        {{}, video::Profile::constrainedBaseline, "H264-"},
    };
    for (const auto& c : cases) {
        dispatch::ManualClock clock;
        auto encoder = std::make_shared<LowLatencyEncoder>(webrtc::Codec{"h264", 90000, c.parameters},
                                                           fakeEnvironment(fake, 3));
        EXPECT_EQ(encoder->sharingKey(), c.key);
        EXPECT_EQ(encoder->implementationName(), "Kestrelon VideoToolbox H264");
        encoder->start(settings(64, 64, 1000));
        encoder->offer(frame(1), false);
        clock.runUntilIdle();
        EXPECT_EQ(fake.made.back().profile, c.profile) << c.key;
        fake.submitted.clear();
    }
}

TEST(LowLatencyEncoder, LargeDeltaFramesBringAKeyFrameOnceThePictureSettles) {
    for (std::size_t size : {8000u, 8001u}) {
        dispatch::ManualClock clock;
        FakeSessions fake;
        auto encoder = std::make_shared<LowLatencyEncoder>(settings(640, 360, 3000).codec, fakeEnvironment(fake, 3));
        encoder->start(settings(640, 360, 3000));
        encoder->offer(frame(1, 640, 360), false);  // the first frame at 3000 kbit/s is a refresh key
        clock.runUntilIdle();
        ASSERT_TRUE(fake.submitted.back().forceKey);
        clock.advance(3s);
        encoder->offer(frame(2, 640, 360), false);
        clock.runUntilIdle();
        ASSERT_FALSE(fake.submitted.back().forceKey);
        // Complete it with a delta picture of `size` bytes.
        const std::size_t unit = size - 4;
        video::Sample big{.data = {std::uint8_t(unit >> 24), std::uint8_t(unit >> 16), std::uint8_t(unit >> 8),
                                   std::uint8_t(unit), 0x41}, .notSync = true};
        big.data.resize(size, 0);
        fake.submitted.back().handler(video::statusOK, std::move(big));
        clock.advance(1s);
        encoder->offer(frame(3, 640, 360), false);
        clock.runUntilIdle();
        EXPECT_EQ(fake.submitted.back().forceKey, size > 8000) << size;
    }
}

TEST(LowLatencyEncoder, AppleSiliconTimelineStepsAreClamped) {
    dispatch::ManualClock clock;
    FakeSessions fake;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, fakeEnvironment(fake, 3, true));
    encoder->start(settings(64, 64, 1000));
    const std::int64_t captures[] = {1'000'000'000, 1'001'000'000, 2'001'000'000, 2'051'000'000, 3'051'000'000};
    for (int i = 0; i < 5; ++i) {
        auto f = frame(i + 1);
        f.captureTimeNs = captures[i];
        f.repeatedPicture = i == 4;
        encoder->offer(f, false);
        clock.runUntilIdle();
        fake.completeOldest();
    }
    // 1/60 s for the first, 1/240 for 1 ms, 0.1 s for a 1 s gap, the true 50 ms otherwise, and 0.25 s
    // for a 1 s gap before a repeated picture (90 kHz).
    EXPECT_EQ(fake.ptsSeen, (std::vector<std::int64_t>{1500, 1875, 10875, 15375, 37875}));
}

TEST(LowLatencyEncoder, CeilingCrossingsRebuildTheSessions) {
    dispatch::ManualClock clock;
    Lines lines;
    FakeSessions fake;
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(1280, 720, 30000).codec, fakeEnvironment(fake, 2, true));
    encoder->start(settings(1280, 720, 30000));
    auto next = [&, id = 0]() mutable {
        encoder->offer(frame(++id, 1280, 720), false);
        clock.runUntilIdle();
        fake.completeOldest();
    };
    next();
    EXPECT_TRUE(lines.has("Kestrelon encoder: H264 1280x720, no rate ceiling, hardware: no"));
    EXPECT_FALSE(fake.rates.back().dataRateLimit);
    encoder->setRate(10000);
    next();  // the first change comes at once
    ASSERT_EQ(fake.made.size(), 2u);
    EXPECT_EQ(fake.rates.back().dataRateLimit, 10'000'000 * 3 / 2 / 8);
    EXPECT_TRUE(encoder->counters().ceiling);
    encoder->setRate(30000);
    clock.advance(1s);
    next();  // wish begins; 3 s to wait
    clock.advance(2s);
    next();
    EXPECT_EQ(fake.made.size(), 2u);
    clock.advance(1s);
    next();
    EXPECT_EQ(fake.made.size(), 2u);  // 3 s of wish, but not yet 5 s since the last change
    clock.advance(1s);
    next();
    EXPECT_EQ(fake.made.size(), 3u);
    EXPECT_FALSE(encoder->counters().ceiling);
}

TEST(LowLatencyEncoder, DeliveryStatisticsEveryFiveSeconds) {
    dispatch::ManualClock clock;
    Lines lines;
    FakeSessions fake;
    auto env = fakeEnvironment(fake, 2);
    std::int64_t captured = 100;
    env->capturedFrames = [&] { return captured; };
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, env);
    encoder->start(settings(64, 64, 1000));
    // Offered before the start has reached the submit queue: its queued tear-down must not take the
    // waiting frame with it.
    for (int i = 1; i <= 4; ++i) encoder->offer(frame(i), i == 1);  // the fourth replaces the third
    clock.runUntilIdle();
    fake.completeOldest();
    fake.completeOldest();
    clock.runUntilIdle();
    captured = 130;
    clock.advance(5s);
    fake.completeOldest();
    EXPECT_TRUE(lines.has("Kestrelon encoder: H264 64x64 sent 3 frames (0 key, 0 KB) in 5 s at 1000 kbit/s; "
                          "offered 4 (1 replaced while busy), captured 30"));
    EXPECT_FALSE(lines.has("Kestrelon encoder out:"));  // no frame-log budget
}

// --- with the real coder ---

// ffmpeg's header trace of the images as one stream: the unit types in order and the VUI colour fields.
struct Trace {
    std::vector<int> types;
    std::map<std::string, int> vui;
};
Trace traceHeaders(const std::vector<webrtc::EncodedImage>& images, const std::string& format) {
    Trace out;
    auto dir = std::filesystem::temp_directory_path() / ("kn_encoder_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto stream = dir / ("stream." + format);
    {
        std::ofstream file(stream, std::ios::binary);
        for (const auto& image : images) file.write(reinterpret_cast<const char*>(image.data.data()), std::streamsize(image.data.size()));
    }
    const std::string command = "ffmpeg -hide_banner -nostdin -f " + format + " -i '" + stream.string() +
                                "' -c copy -bsf:v trace_headers -f null - 2>'" + (dir / "trace.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream trace(dir / "trace.txt");
    // Lines read "[trace_headers @ 0x...] <bit position>  <name>  <bits> = <value>".
    auto valueOf = [](const std::string& line, const std::string& name) -> std::optional<int> {
        auto at = line.find(" " + name + " ");
        auto eq = line.rfind("= ");
        if (at == std::string::npos || eq == std::string::npos || eq < at) return std::nullopt;
        return std::stoi(line.substr(eq + 2));
    };
    for (std::string line; std::getline(trace, line);) {
        if (auto type = valueOf(line, "nal_unit_type")) out.types.push_back(*type);
        for (const char* name : {"video_full_range_flag", "colour_primaries", "transfer_characteristics", "matrix_coefficients"})
            if (auto value = valueOf(line, name)) out.vui[name] = *value;
    }
    std::filesystem::remove_all(dir);
    return out;
}

TEST(LowLatencyEncoder, RealPicturesDecodeInTheReferenceDecoder) {
    KestrelonEncoderFactory factory;
    EXPECT_EQ(factory.createEncoder({"VP8", 90000, {}}), nullptr);
    auto encoder = factory.createEncoder({"H264", 90000, {{"profile-level-id", "42e01f"}}});
    ASSERT_TRUE(encoder);
    std::mutex mutex;
    std::vector<webrtc::EncodedImage> images;
    const int w = 320, h = 192;
    ASSERT_TRUE(encoder->init(settings(w, h, 1500), [&](webrtc::EncodedImage image) {
        std::lock_guard guard(mutex);
        images.push_back(std::move(image));
    }));
    for (int i = 0; i < 10; ++i) {
        webrtc::VideoFrame f{w, h, video::testing::movingPicture(w, h, i)};
        f.rtpTimestamp = static_cast<std::uint32_t>(1000 + i * 3000);
        f.captureTimeNs = std::int64_t{i} * 33'000'000;
        ASSERT_TRUE(encoder->encode(f, i == 0));
        // One at a time, so that no frame waits and is replaced.
        ASSERT_TRUE(kn::testing::runUntil([&] {
            std::lock_guard guard(mutex);
            return images.size() == static_cast<std::size_t>(i + 1);
        }, 5s));
    }
    encoder.reset();
    ASSERT_EQ(images.size(), 10u);
    // A key frame: SPS, PPS, then the IDR slices, each behind a start code.
    const auto& first = images[0].data;
    ASSERT_GT(first.size(), 20u);
    EXPECT_TRUE(images[0].keyFrame);
    EXPECT_EQ((std::vector<std::uint8_t>(first.begin(), first.begin() + 5)), (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67}));
    video::testing::ReferenceDecoder decoder;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(images[i].rtpTimestamp, static_cast<std::uint32_t>(1000 + i * 3000));
        EXPECT_EQ(images[i].width, w);
        auto pictures = decoder.decode(images[i].data);
        ASSERT_EQ(pictures.size(), 1u) << i;
        EXPECT_EQ(pictures[0].keyFrame, images[i].keyFrame);
        EXPECT_GT(video::testing::lumaPSNR(pictures[0].i420, video::testing::movingPicture(w, h, i), w, h), 30.0) << i;
    }

    // ffmpeg's header trace reads the stream as the peer will: parameter sets, then the IDR slices; the
    // coder's own SEI stays out; the colours are full-range BT.709 with the sRGB transfer.
    auto [types, vui] = traceHeaders(images, "h264");
    // The trace begins with the parameter sets the demuxer lifted out as the stream's extradata, then
    // the first picture: its parameter sets and its IDR slices; then plain slices only (the number of
    // slices a picture has follows the coder's threads).
    ASSERT_GE(types.size(), 14u);
    EXPECT_EQ((std::vector<int>(types.begin(), types.begin() + 5)), (std::vector<int>{7, 8, 7, 8, 5}));
    auto firstPlain = std::ranges::find(types, 1);
    EXPECT_TRUE(std::all_of(types.begin() + 4, firstPlain, [](int t) { return t == 5; }));
    EXPECT_TRUE(std::all_of(firstPlain, types.end(), [](int t) { return t == 1; }));
    EXPECT_EQ(vui, (std::map<std::string, int>{{"colour_primaries", 1}, {"matrix_coefficients", 1},
                                               {"transfer_characteristics", 13}, {"video_full_range_flag", 1}}));
}

// HEVC from the factory on x265: pictures decode in libavcodec, and ffmpeg's trace reads VPS, SPS, PPS,
// then IDR slices for the key picture and plain slices after it, with full-range BT.709 colours.
TEST(LowLatencyEncoder, RealHEVCPicturesReadAsThePeerWill) {
    KestrelonEncoderFactory factory;
    auto encoder = factory.createEncoder({"H265", 90000, {}});
    ASSERT_TRUE(encoder);
    std::mutex mutex;
    std::vector<webrtc::EncodedImage> images;
    const int w = 320, h = 192;
    ASSERT_TRUE(encoder->init({.codec = {"H265", 90000, {}}, .width = w, .height = h, .startBitrateKbps = 1500, .maxFramerate = 30},
                              [&](webrtc::EncodedImage image) {
                                  std::lock_guard guard(mutex);
                                  images.push_back(std::move(image));
                              }));
    for (int i = 0; i < 6; ++i) {
        webrtc::VideoFrame f{w, h, video::testing::movingPicture(w, h, i)};
        f.captureTimeNs = std::int64_t{i} * 33'000'000;
        ASSERT_TRUE(encoder->encode(f, i == 0));
        ASSERT_TRUE(kn::testing::runUntil([&] {
            std::lock_guard guard(mutex);
            return images.size() == static_cast<std::size_t>(i + 1);
        }, 5s));
    }
    encoder.reset();
    video::testing::ReferenceDecoder decoder(AV_CODEC_ID_HEVC);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(images[i].keyFrame, i == 0);
        auto pictures = decoder.decode(images[i].data);
        ASSERT_EQ(pictures.size(), 1u) << i;
        EXPECT_GT(video::testing::lumaPSNR(pictures[0].i420, video::testing::movingPicture(w, h, i), w, h), 30.0) << i;
    }
    auto [types, vui] = traceHeaders(images, "hevc");
    ASSERT_GE(types.size(), 9u);
    EXPECT_EQ((std::vector<int>(types.begin(), types.begin() + 6)), (std::vector<int>{32, 33, 34, 32, 33, 34}));
    auto firstPlain = std::ranges::find(types, 1);
    EXPECT_TRUE(std::all_of(types.begin() + 6, firstPlain, [](int t) { return t == 19 || t == 20; }));
    EXPECT_TRUE(std::all_of(firstPlain, types.end(), [](int t) { return t == 1; }));
    EXPECT_EQ(vui, (std::map<std::string, int>{{"colour_primaries", 1}, {"matrix_coefficients", 1},
                                               {"transfer_characteristics", 13}, {"video_full_range_flag", 1}}));
}

// The sync marker sits after a key frame's parameter sets and before its pictures; a picture tagged
// Display P3 rebuilds the sessions with P3 primaries; the standard environment takes its markers from
// the source the sync clock installs.
TEST(LowLatencyEncoder, SyncMarkerPlacementAndWideColours) {
    dispatch::ManualClock clock;
    Lines lines;
    FakeSessions fake;
    auto env = fakeEnvironment(fake, 3);
    std::vector<std::int64_t> asked;
    env->syncMarker = [&](bool hevc, std::int64_t ns) {
        asked.push_back(ns);
        return std::vector<std::uint8_t>{0, 0, 0, 1, std::uint8_t(hevc ? 0x4E : 0x06), 0xAA};
    };
    auto encoder = std::make_shared<LowLatencyEncoder>(settings(64, 64, 1000).codec, env);
    std::vector<webrtc::EncodedImage> images;
    encoder->setCallback([&](webrtc::EncodedImage image) { images.push_back(std::move(image)); });
    encoder->start(settings(64, 64, 1000));
    encoder->offer(frame(1), true);
    clock.runUntilIdle();
    fake.submitted.front().handler(video::statusOK, video::Sample{.parameterSets = {{0x67, 1}, {0x68, 2}},
                                                                  .data = {0, 0, 0, 2, 0x65, 9}});
    fake.submitted.clear();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].data, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x06, 0xAA,
                                                         0, 0, 0, 1, 0x65, 9}));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{16'000'000}));
    EXPECT_FALSE(fake.made.back().displayP3);

    auto wide = frame(2);
    wide.colorSpace = webrtc::ColorSpace{.primaries = webrtc::ColorSpace::Primaries::smpte432};
    encoder->offer(wide, false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.made.size(), 2u);
    EXPECT_TRUE(fake.made.back().displayP3);
    EXPECT_TRUE(lines.has("Kestrelon encoder: H264 64x64 in Display P3, hardware: no"));
    fake.completeOldest();
    encoder->offer(wide, false);
    clock.runUntilIdle();
    EXPECT_EQ(fake.made.size(), 2u) << "the same tagging keeps the sessions";
    fake.completeOldest();

    auto standard = EncoderEnvironment::standard();
    EXPECT_TRUE(standard->syncMarker(false, 5).empty());
    EncoderEnvironment::setSyncMarkerSource([](bool hevc, std::int64_t ns) {
        return std::vector<std::uint8_t>{std::uint8_t(hevc), std::uint8_t(ns)};
    });
    EXPECT_EQ(standard->syncMarker(true, 7), (std::vector<std::uint8_t>{1, 7}));
    EncoderEnvironment::setSyncMarkerSource(nullptr);
}

// Strips: when a frame is cut, at which rows, and for which encoders.
TEST(LowLatencyEncoder, StripRowsTable) {
    struct Case {
        const char* codec;
        int width, height;
        bool marked;
        std::optional<int> encStrips;
        int tier;
        int rows;
    };
    const Case cases[] = {
        {"H265", 3840, 2160, true, 2, 1, 1080},    {"H265", 2560, 1440, true, 2, 1, 720},
        {"H265", 256, 2234, true, 2, 1, 1118},     {"H265", 256, 255, true, 2, 4, 0},
        {"H264", 3840, 2160, true, 2, 4, 0},       {"H265", 3840, 2160, false, 2, 4, 0},
        {"H265", 6016, 3384, true, 1, 4, 0},       {"H265", 256, 256, true, 2, 1, 128},
        {"H265", 3840, 2160, true, std::nullopt, 2, 1080}, {"H265", 3840, 2160, true, std::nullopt, 1, 0},
        {"H265", 2560, 1600, true, std::nullopt, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        FakeSessions fake;
        auto env = fakeEnvironment(fake, 3);
        env->processorTier = c.tier;
        env->setting = [&c](const std::string& key) -> std::optional<Json> {
            if (key == "encStrips" && c.encStrips) return Json(*c.encStrips);
            return std::nullopt;
        };
        LowLatencyEncoder encoder({c.codec, 90000, {}}, env);
        webrtc::VideoFrame f{c.width, c.height, {}};
        f.videoStrips = c.marked;
        EXPECT_EQ(encoder.stripRows(f), c.rows);
    }
}

// An HEVC sample of one unit of the given type.
video::Sample hevcSample(int type, std::size_t size) {
    video::Sample sample;
    sample.data = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size),
                   std::uint8_t(type << 1), 1};
    sample.data.resize(4 + size, 0x55);
    sample.notSync = type < 16;
    if (!sample.notSync) sample.parameterSets = {{0x40, 1}, {0x42, 1}, {0x44, 1}};
    return sample;
}

// Two strips on fake sessions: both are made at the strip's size, each gets its share of the rate, the
// image carries both markers in order, a key in one strip only makes the frame a delta and forces a
// key next, a refused strip is one failure of the frame, and the share follows what the strips use.
TEST(LowLatencyEncoder, TwoStripsShareTheFrameAndTheRate) {
    dispatch::ManualClock clock;
    Lines lines;
    FakeSessions fake;
    auto env = fakeEnvironment(fake, 3);
    env->setting = [](const std::string& key) -> std::optional<Json> {
        if (key == "encStrips") return Json(2);
        return std::nullopt;
    };
    env->stripMarker = VideoMarkers::stripMarker;
    auto encoder = std::make_shared<LowLatencyEncoder>(webrtc::Codec{"H265", 90000, {}}, env);
    std::vector<webrtc::EncodedImage> images;
    encoder->setCallback([&](webrtc::EncodedImage image) { images.push_back(std::move(image)); });
    encoder->start({.codec = {"H265", 90000, {}}, .width = 256, .height = 512, .startBitrateKbps = 10000, .maxFramerate = 30});
    auto stripFrame = [](int id) {
        auto f = frame(id, 256, 512);
        f.videoStrips = true;
        return f;
    };
    encoder->offer(stripFrame(1), true);
    clock.runUntilIdle();
    ASSERT_EQ(fake.made.size(), 2u);
    EXPECT_EQ(std::tuple(fake.made[0].width, fake.made[0].height), std::tuple(256, 256));
    EXPECT_EQ(std::tuple(fake.made[1].width, fake.made[1].height), std::tuple(256, 256));
    ASSERT_EQ(fake.rates.size(), 2u);
    EXPECT_EQ(fake.rates[0].averageBitrate, 5'000'000u);
    EXPECT_EQ(fake.rates[1].averageBitrate, 5'000'000u);
    ASSERT_EQ(fake.submitted.size(), 2u);
    EXPECT_TRUE(fake.submitted[0].forceKey && fake.submitted[1].forceKey);
    EXPECT_EQ(fake.submitted[0].rtp, 1u);  // the upper strip starts at the picture's first row
    EXPECT_TRUE(lines.has("Kestrelon encoder: HEVC 256x512 in 2 strips of 256 rows, hardware: no"));

    // The upper strip a key picture, the lower a delta: one image, a delta, both markers in order.
    fake.submitted[1].handler(video::statusOK, hevcSample(1, 100));
    EXPECT_TRUE(images.empty()) << "the frame waits for its other strip";
    fake.submitted[0].handler(video::statusOK, hevcSample(19, 200));
    fake.submitted.clear();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(images[0].keyFrame);
    const auto upper = VideoMarkers::stripMarker(0, 256, 512, 256, {0, 256});
    const auto lower = VideoMarkers::stripMarker(1, 256, 512, 256, {0, 256});
    EXPECT_EQ(std::string(upper.begin() + 24, upper.end() - 1), "0200000002560025600512");
    const auto& bytes = images[0].data;
    auto at = [&](const std::vector<std::uint8_t>& needle) {
        return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) - bytes.begin();
    };
    EXPECT_EQ(at(upper), 0);
    EXPECT_GT(at(lower), at(upper));
    EXPECT_EQ(bytes.size(), 2 * upper.size() + 3 * 6 + 4 + 200 + 4 + 100);

    // The next frame is forced to be a key frame in both strips.
    encoder->offer(stripFrame(2), false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.submitted.size(), 2u);
    EXPECT_TRUE(fake.submitted[0].forceKey && fake.submitted[1].forceKey);
    // A strip that fails makes the frame one failure, and nothing goes out.
    fake.submitted[0].handler(video::statusOK, hevcSample(19, 200));
    fake.submitted[1].handler(video::statusEncodeFailed, std::nullopt);
    fake.submitted.clear();
    EXPECT_EQ(images.size(), 1u);
    EXPECT_TRUE(lines.has("Kestrelon encoder: HEVC 256x512 frame failed (-12900), 1 failures"));

    // Over a second the upper strip uses 4,500,000 bit/s of its 5,000,000 and the lower 2,000,000:
    // the upper gets 0.625 of the rate from the next frame on; without pressure the share comes back.
    clock.advance(1s);
    encoder->offer(stripFrame(3), false);
    clock.runUntilIdle();
    fake.submitted[0].handler(video::statusOK, hevcSample(1, 562'500 - 4));
    fake.submitted[1].handler(video::statusOK, hevcSample(1, 250'000 - 4));
    fake.submitted.clear();
    EXPECT_EQ(encoder->counters().upperShare, 0.625);
    encoder->offer(stripFrame(4), false);
    clock.runUntilIdle();
    ASSERT_EQ(fake.rates.size(), 4u);
    EXPECT_EQ(fake.rates[2].averageBitrate, 6'250'000u);
    EXPECT_EQ(fake.rates[3].averageBitrate, 3'750'000u);
    clock.advance(1s);
    fake.submitted[0].handler(video::statusOK, hevcSample(1, 100));
    fake.submitted[1].handler(video::statusOK, hevcSample(1, 100));
    fake.submitted.clear();
    EXPECT_EQ(encoder->counters().upperShare, 0.5);
}

// Real x265 sessions in strips: a 256 x 2234 picture goes as strips of 1118 rows at tops 0 and 1116;
// each strip, cut out of the image at its marker, decodes in libavcodec to the source's rows.
TEST(LowLatencyEncoder, RealStripsDecodeToTheirRows) {
    auto env = std::make_shared<EncoderEnvironment>();
    env->setting = [](const std::string& key) -> std::optional<Json> {
        if (key == "encStrips") return Json(2);
        return std::nullopt;
    };
    env->dataLimit = [] { return false; };
    env->detailedLogging = [] { return false; };
    env->capturedFrames = [] { return std::int64_t{0}; };
    env->stripMarker = VideoMarkers::stripMarker;
    env->makeSession = video::makeCompressionSession;
    auto encoder = std::make_shared<LowLatencyEncoder>(webrtc::Codec{"H265", 90000, {}}, env);
    std::mutex mutex;
    std::vector<webrtc::EncodedImage> images;
    encoder->setCallback([&](webrtc::EncodedImage image) {
        std::lock_guard guard(mutex);
        images.push_back(std::move(image));
    });
    const int w = 256, h = 2234;
    encoder->start({.codec = {"H265", 90000, {}}, .width = w, .height = h, .startBitrateKbps = 4000, .maxFramerate = 30});
    std::vector<std::vector<std::uint8_t>> sources;
    for (int i = 0; i < 3; ++i) {
        webrtc::VideoFrame f{w, h, video::testing::movingPicture(w, h, i)};
        f.videoStrips = true;
        f.captureTimeNs = std::int64_t{i} * 33'000'000;
        sources.push_back(f.i420);
        encoder->offer(f, i == 0);
        encoder->flush();
    }
    encoder->flush();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_TRUE(images[0].keyFrame);
    const int rows = 1118;
    const int tops[2] = {0, h - rows};
    EXPECT_EQ(tops[1], 1116);
    video::testing::ReferenceDecoder upperDecoder(AV_CODEC_ID_HEVC), lowerDecoder(AV_CODEC_ID_HEVC);
    video::testing::ReferenceDecoder* decoders[2] = {&upperDecoder, &lowerDecoder};
    for (std::size_t n = 0; n < images.size(); ++n) {
        const auto& bytes = images[n].data;
        const auto m0 = VideoMarkers::stripMarker(0, w, h, rows, {0, tops[1]});
        const auto m1 = VideoMarkers::stripMarker(1, w, h, rows, {0, tops[1]});
        auto p0 = std::search(bytes.begin(), bytes.end(), m0.begin(), m0.end());
        auto p1 = std::search(bytes.begin(), bytes.end(), m1.begin(), m1.end());
        ASSERT_EQ(p0, bytes.begin()) << n;
        ASSERT_NE(p1, bytes.end()) << n;
        const std::vector<std::uint8_t> strips[2] = {{p0 + std::ptrdiff_t(m0.size()), p1}, {p1 + std::ptrdiff_t(m1.size()), bytes.end()}};
        for (int i = 0; i < 2; ++i) {
            auto pictures = decoders[i]->decode(strips[i]);
            ASSERT_EQ(pictures.size(), 1u) << n << " strip " << i;
            ASSERT_EQ(std::tuple(pictures[0].width, pictures[0].height), std::tuple(w, rows));
            // The strip's luma against the source's rows.
            std::vector<std::uint8_t> expected(sources[n].begin() + std::ptrdiff_t(tops[i]) * w,
                                               sources[n].begin() + std::ptrdiff_t(tops[i] + rows) * w);
            std::vector<std::uint8_t> luma(pictures[0].i420.begin(), pictures[0].i420.begin() + std::ptrdiff_t(rows) * w);
            double sum = 0;
            for (std::size_t k = 0; k < luma.size(); ++k) sum += (double(luma[k]) - expected[k]) * (double(luma[k]) - expected[k]);
            const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / double(luma.size()), 1e-9));
            EXPECT_GT(psnr, 30.0) << n << " strip " << i;
        }
    }
    encoder.reset();
}

// The program's factory on a loopback pair: our encoder makes the H.264, the peer's library decodes it.
class EncoderOnAPair : public webrtc::test::LoopbackPair {
protected:
    struct Counting : webrtc::VideoEncoderFactory {
        KestrelonEncoderFactory inner;
        std::atomic<int> made{0};
        std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::Codec& codec) override {
            auto encoder = inner.createEncoder(codec);
            if (encoder) ++made;
            return encoder;
        }
    };
    webrtc::FactoryOptions factoryOptions() override {
        webrtc::FactoryOptions options;
        options.loopbackOnly = true;
        options.encoders = coders;
        return options;
    }
    std::shared_ptr<Counting> coders = std::make_shared<Counting>();
};

TEST_F(EncoderOnAPair, FramesArriveDecoded) {
    auto source = std::make_shared<webrtc::VideoSource>();
    auto sending = a.pc->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending);
    std::vector<webrtc::Codec> h264;
    for (const auto& codec : a.factory->videoCodecs())
        if (codec.name == "H264") h264.push_back(codec);
    ASSERT_FALSE(h264.empty());
    ASSERT_TRUE((*sending)->setCodecPreferences(h264));
    std::shared_ptr<webrtc::VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<webrtc::VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    std::vector<webrtc::VideoFrame> arrived;
    receiving->onFrame = [&](const webrtc::VideoFrame& f) { arrived.push_back(f); };
    const int w = 320, h = 192;
    for (int n = 0; n < 300 && arrived.size() < 5; ++n) {
        webrtc::VideoFrame f{w, h, video::testing::movingPicture(w, h, n % 50)};
        ASSERT_TRUE(source->push(f));
        kn::testing::runFor(33ms);
    }
    ASSERT_GE(arrived.size(), 5u);
    EXPECT_GE(coders->made.load(), 1);
    EXPECT_EQ(arrived.back().width, w);
    EXPECT_EQ(arrived.back().height, h);
}

}  // namespace
}  // namespace kn
