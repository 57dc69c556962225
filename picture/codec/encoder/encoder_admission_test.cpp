// When a run may start: each hold of the admission on the manual clock, with its worked numbers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

using Hold = ScreenCodecEncoder::Hold;

std::uint8_t bit(Hold h) { return static_cast<std::uint8_t>(1u << static_cast<int>(h)); }

struct Case {
    std::string name;
    int width, height;
    std::function<void(ScreenCodecEncoder::State&, double now)> set;
    std::int64_t buffered;
    std::uint8_t holds;  // 0: the run starts
    double rateInterval = 0;  // checked when not 0
    std::string stopReason = {};  // the pacing stopped for this reason (checked when not empty)
};

double admissionSeconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

TEST(EncoderAdmission, HoldsAndTheirNumbers) {
    const std::vector<Case> cases = {
        {"frames window of 6 full", 256, 128, [](auto& s, double) { s.frame = 6, s.acked = 0; }, 0, bit(Hold::frames)},
        {"frames window judged across the wrap", 256, 128,
         [](auto& s, double) { s.frame = 4, s.acked = 0xFFFFFFFEu; }, 0, bit(Hold::frames)},
        {"5 frames out still run", 256, 128, [](auto& s, double) { s.frame = 5, s.acked = 0; }, 0, 0},
        {"bytes in flight at twice the frame budget", 256, 128,
         [](auto& s, double t) { s.inFlight = {{1, 128'000, t, {}}}, s.frame = 1; }, 0, bit(Hold::bytes)},
        // Unpaced at 2,000,000 bytes/s: a 150,000-byte first frame that left 50 ms ago is 90,000 bytes out, and the
        // 60,000 still on the way are under the limit of 128,000; 10 ms after it left only 18,000 are out.
        {"a big first frame partly out on a fast link", 256, 128,
         [](auto& s, double t) {
             s.paceRate = 0, s.rate = 2'000'000, s.pacer.window = 200'000, s.inFlight = {{1, 150'000, t - 0.05, {}}}, s.frame = 1;
         },
         0, 0},
        {"a big first frame just out", 256, 128,
         [](auto& s, double t) {
             s.paceRate = 0, s.rate = 2'000'000, s.pacer.window = 200'000, s.inFlight = {{1, 150'000, t - 0.01, {}}}, s.frame = 1;
         },
         0, bit(Hold::bytes)},
        {"no frame is taken as gone under 1,250,000 bytes/s", 256, 128,
         [](auto& s, double t) {
             s.paceRate = 0, s.rate = 1'200'000, s.pacer.window = 200'000, s.inFlight = {{1, 150'000, t - 0.5, {}}}, s.frame = 1;
         },
         0, bit(Hold::bytes)},
        {"two megabytes waiting below", 256, 128, [](auto&, double) {}, 2'000'000, bit(Hold::buffer)},
        {"rate cap without tokens", 256, 128,
         [](auto& s, double t) { s.rateCap = 100'000, s.capTokens = -10'000, s.capRefill = t; }, 0, bit(Hold::limit)},
        {"rate cap refills half a second at most", 256, 128,
         [](auto& s, double t) { s.rateCap = 100'000, s.capTokens = 0, s.capRefill = t - 10; }, 0, 0},
        {"pacing outbox above 5 % of the pace", 256, 128,
         [](auto& s, double t) {
             s.paceRate = 100'000, s.pacer.active = true, s.paceStartedAt = t, s.outboxBytes = 5'001;
         },
         0, bit(Hold::pace)},
        {"pacing stops on the LAN and the run goes on", 256, 128,
         [](auto& s, double t) { s.paceRate = 100'000, s.pacer.active = true, s.paceStartedAt = t, s.lan = true; }, 0, 0,
         0, "LAN"},
        {"pacing stops when probes go unanswered for 1 s", 256, 128,
         [](auto& s, double t) { s.paceRate = 100'000, s.paceStartedAt = t - 1.01, s.outboxBytes = 50'000; }, 0, 0, 0,
         "the viewer doesn't answer probes"},
        {"pacing outbox at the 4,000-byte floor", 256, 128,
         [](auto& s, double t) { s.paceRate = 10'000, s.pacer.active = true, s.paceStartedAt = t, s.outboxBytes = 4'000; },
         0, 0},
        {"quiet picture inside its gap", 256, 128,
         [](auto& s, double t) { s.quietFrames = 3, s.lastProcessed = t - 0.01, s.rateSlot = t - 1, s.lastViewerInputAt = t - 2; },
         0, bit(Hold::quiet)},
        {"quiet picture while the viewer types", 256, 128,
         [](auto& s, double t) { s.quietFrames = 3, s.lastProcessed = t - 0.02, s.rateSlot = t - 1, s.lastViewerInputAt = t - 0.5; },
         0, 0},
        {"frame-rate slot not come (60 fps)", 1920, 1080,
         [](auto& s, double t) { s.lastProcessed = t - 0.01, s.rateSlot = t - 0.01; }, 0, bit(Hold::rate), 1.0 / 60},
        {"frame-rate slot come (60 fps, 2 ms early is enough)", 1920, 1080,
         [](auto& s, double t) { s.lastProcessed = t - 0.015, s.rateSlot = t - 0.015; }, 0, 0, 1.0 / 60},
        {"above 4,096,000 pixels: 30 fps", 2800, 1500,
         [](auto& s, double t) { s.lastProcessed = t - 0.02, s.rateSlot = t - 0.02; }, 0, bit(Hold::rate), 1.0 / 30},
        {"slow work lowers the rate, never below 30", 1920, 1080,
         [](auto& s, double t) { s.workAverage = 0.05, s.lastProcessed = t - 0.02, s.rateSlot = t - 0.02; }, 0,
         bit(Hold::rate), 1.0 / 30},
        {"a run that continues skips the slot", 1920, 1080,
         [](auto& s, double t) { s.continuing = true, s.lastProcessed = t - 0.001, s.rateSlot = t; }, 0, 0},
    };
    for (const Case& c : cases) {
        dispatch::ManualClock clock;
        auto encoder = ScreenCodecEncoder::make();
        int sent = 0;
        encoder->hooks.send = [&](CodecBytes) { ++sent; };
        encoder->hooks.buffered = [&] { return c.buffered; };
        encoder->setPaused(true);
        encoder->takeFrame(makePicture(c.width, c.height), std::nullopt, std::nullopt);
        clock.advance(std::chrono::seconds(5));
        std::uint32_t framesBefore = 0, framesAfter = 0;
        double interval = 0;
        std::string stopReason;
        encoder->queue().async([&] {
            auto& s = encoder->mutableState();
            c.set(s, admissionSeconds());
            s.paused = false;
            framesBefore = s.frame;
            encoder->sendIfReady();
            framesAfter = s.frame;
            interval = s.rateInterval;
            stopReason = s.lastStopReason;
        });
        clock.runUntilIdle();
        EXPECT_EQ(encoder->lastHolds(), c.holds) << c.name;
        EXPECT_EQ(framesAfter != framesBefore, c.holds == 0) << c.name;
        if (c.rateInterval > 0) {
            EXPECT_DOUBLE_EQ(interval, c.rateInterval) << c.name;
        }
        if (!c.stopReason.empty()) {
            EXPECT_EQ(stopReason, c.stopReason) << c.name;
        }
    }
}

// The frame that was just out holds the run: 132,000 of its bytes count against the limit of 128,000,
// and at 1,800,000 bytes/s (0.9 of the rate) the 4,001 over it are gone 2.2 ms later, when the run starts.
TEST(EncoderAdmission, AHeldBigFrameLetsTheRunGoOnceEnoughIsOut) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    encoder->hooks.send = [](CodecBytes) {};
    encoder->setPaused(true);
    encoder->takeFrame(makePicture(256, 128), std::nullopt, std::nullopt);
    clock.advance(std::chrono::seconds(5));
    encoder->queue().async([&] {
        auto& s = encoder->mutableState();
        const double t = admissionSeconds();
        s.paceRate = 0, s.rate = 2'000'000, s.pacer.window = 200'000, s.inFlight = {{1, 150'000, t - 0.01, {}}}, s.frame = 1;
        s.paused = false;
        encoder->sendIfReady();
    });
    clock.runUntilIdle();
    EXPECT_EQ(encoder->lastHolds(), bit(Hold::bytes));
    auto frame = [&] {
        std::uint32_t f = 0;
        encoder->queue().async([&] { f = encoder->state().frame; });
        clock.runUntilIdle();
        return f;
    };
    clock.advance(std::chrono::microseconds(2'000));
    EXPECT_EQ(frame(), 1u);
    clock.advance(std::chrono::microseconds(300));
    EXPECT_EQ(frame(), 2u);
}

TEST(EncoderAdmission, NothingPendingReturnsAtOnceWithoutAProbe) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    int probes = 0;
    encoder->hooks.sendProbe = [&](double) { ++probes; };
    encoder->hooks.send = [](CodecBytes) {};
    auto picture = makePicture(128, 64);
    clock.advance(std::chrono::seconds(1));  // the media clock of a running machine is well past 0
    encoder->takeFrame(picture, std::nullopt, std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(probes, 1);  // the first run probes
    clock.advance(std::chrono::seconds(1));
    encoder->queue().async([&] { encoder->sendIfReady(); });
    clock.runUntilIdle();
    EXPECT_EQ(probes, 1);
}

TEST(EncoderAdmission, AHeldRunComesBackAtItsSlot) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    int parts = 0;
    encoder->hooks.send = [&](CodecBytes m) { parts += m[0] == 1; };
    auto picture = makePicture(256, 128);
    clock.advance(std::chrono::seconds(1));
    encoder->takeFrame(picture, std::nullopt, std::nullopt);
    clock.runUntilIdle();
    ASSERT_EQ(parts, 1);
    auto changed = copyOf(picture);
    drawText(changed, {0, 0, 10, 10}, 3);
    encoder->takeFrame(changed, std::vector<ScreenCodec::Rect>{{0, 0, 10, 10}}, std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(parts, 1);  // held by the 60-fps slot
    clock.advance(std::chrono::milliseconds(17));
    EXPECT_EQ(parts, 2);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// Confirmations measure the link: bytes that waited behind earlier data, over the time since the
// previous confirmation, in samples of at least a quarter second.
TEST(EncoderLink, ConfirmationsGiveTheRateTheBudgetAndTheSlowLink) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    encoder->hooks.send = [](CodecBytes) {};
    std::vector<bool> slowCalls;
    encoder->hooks.onSlowLink = [&](bool slow) { slowCalls.push_back(slow); };
    encoder->setPaused(true);
    encoder->setOwnConnection(true);  // no pace: the confirmations alone measure the link
    encoder->takeFrame(makePicture(128, 64), std::nullopt, std::nullopt);
    clock.advance(std::chrono::seconds(10));
    const double t0 = admissionSeconds();
    std::uint8_t generation = 0;
    auto confirm = [&](std::uint32_t frame, double at) {
        clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(at - admissionSeconds())));
        encoder->receiveViewerMessage(ScreenCodec::confirmationMessage(generation, frame));
        clock.runUntilIdle();
    };
    auto send = [&](std::uint32_t frame, std::int64_t bytes, double at, bool limited) {
        encoder->queue().async([&, frame, bytes, at, limited] {
            auto& s = encoder->mutableState();
            generation = s.generation;
            s.inFlight.push_back({frame, bytes, at, {}});
            s.frame = frame;
            s.linkLimited = limited;
        });
        clock.runUntilIdle();
    };
    // Frame 1 (40,000 bytes, big) confirmed after 0.1 s: too short a sample. Frame 2 left before that
    // confirmation: it waited, and 80,000 bytes over 0.4 s give 200,000 bytes a second.
    send(1, 40'000, t0, false);
    send(2, 40'000, t0 + 0.05, false);
    confirm(1, t0 + 0.1);
    EXPECT_EQ(encoder->state().rate, 0);
    confirm(2, t0 + 0.4);
    EXPECT_NEAR(encoder->state().rate, 200'000, 1e-6);
    EXPECT_NEAR(encoder->state().frameBudget, 80'000, 1);
    EXPECT_TRUE(encoder->state().inFlight.empty());

    // Limited samples of 100,000 bytes a second: the average falls to 170,000, 149,000, 134,300 and
    // 124,010; the third limited sample below 150,000 makes the link slow.
    double t = t0 + 0.4;
    for (std::uint32_t frame = 3; frame <= 6; ++frame) {
        send(frame, 50'000, t - 0.01, true);
        confirm(frame, t + 0.5);
        t += 0.5;
        EXPECT_EQ(encoder->state().slow, frame == 6) << frame;
    }
    clock.runUntilIdle();
    EXPECT_EQ(slowCalls, std::vector<bool>{true});
    // One sample of 1,250,000 bytes a second or more: fast again.
    send(7, 1'250'000, t - 0.01, false);
    confirm(7, t + 1.0);
    clock.runUntilIdle();
    EXPECT_FALSE(encoder->state().slow);
    EXPECT_EQ(slowCalls, (std::vector<bool>{true, false}));
    // Old, repeated and future confirmations change nothing.
    const auto acked = encoder->state().acked;
    confirm(3, t + 1.1);
    confirm(99, t + 1.2);
    EXPECT_EQ(encoder->state().acked, acked);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// The frames window: 6 below 50 ms of round trip on pictures up to 4,096,000 pixels, 7 at 50 ms, 32
// from 0.467 s; on larger pictures (30 a second) 6 below 100 ms and 32 from 0.934 s.
TEST(EncoderLink, FramesWindowFromTheShortestRoundTrip) {
    struct Row {
        std::int64_t width, height;
        std::optional<double> rtt;
        std::uint32_t window;
    };
    const std::vector<Row> rows = {
        {1920, 1080, std::nullopt, 6}, {1920, 1080, 0.049, 6}, {1920, 1080, 0.05, 7},   {1920, 1080, 0.2, 16},
        {1920, 1080, 0.466, 31},       {1920, 1080, 0.467, 32}, {1920, 1080, 3.0, 32},  {2800, 1500, 0.099, 6},
        {2800, 1500, 0.1, 7},          {2800, 1500, 0.933, 31}, {2800, 1500, 0.934, 32},
    };
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    for (const Row& r : rows) {
        auto& s = encoder->mutableState();
        s.width = r.width, s.height = r.height;
        s.pacer.roundTrips.clear();
        if (r.rtt) s.pacer.roundTrips = {{1.0, *r.rtt + 0.1}, {2.0, *r.rtt}};
        EXPECT_EQ(encoder->framesWindow(), r.window) << r.width << " " << r.rtt.value_or(-1);
    }
}

// With arrival reports the rate follows the arrivals alone; a pace that runs keeps the rate; on the LAN
// limited samples never make the link slow; a confirmation past the last frame is left out.
TEST(EncoderLink, ArrivalsPaceAndLANOnTheMeasurement) {
    struct Fixture {
        dispatch::ManualClock clock;
        std::shared_ptr<ScreenCodecEncoder> encoder = ScreenCodecEncoder::make();
        std::uint8_t generation = 0;
        Fixture() {
            encoder->hooks.send = [](CodecBytes) {};
            encoder->setPaused(true);
            encoder->setOwnConnection(true);
            encoder->takeFrame(makePicture(128, 64), std::nullopt, std::nullopt);
            clock.advance(std::chrono::seconds(10));
            clock.runUntilIdle();
            generation = encoder->state().generation;
        }
        void at(double t) {
            clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(t - admissionSeconds())));
        }
        void send(std::uint32_t frame, std::int64_t bytes, double sentAt, bool limited) {
            encoder->queue().async([&, frame, bytes, sentAt, limited] {
                auto& s = encoder->mutableState();
                s.inFlight.push_back({frame, bytes, sentAt, {}});
                s.frame = frame;
                s.linkLimited = limited;
            });
            clock.runUntilIdle();
        }
        void message(CodecBytes m) {
            encoder->receiveViewerMessage(m);
            clock.runUntilIdle();
        }
    };
    {
        SCOPED_TRACE("arrivals");
        Fixture f;
        const double t0 = admissionSeconds();
        f.send(1, 100'000, t0, false);
        f.at(t0 + 0.5);
        f.message(ScreenCodec::arrivalMessage(f.generation, 1));  // 100,000 bytes in 0.5 s
        EXPECT_NEAR(f.encoder->state().rate, 200'000, 1e-6);
        f.at(t0 + 2);
        f.message(ScreenCodec::confirmationMessage(f.generation, 1));  // acknowledged, not measured
        EXPECT_EQ(f.encoder->state().acked, 1u);
        EXPECT_NEAR(f.encoder->state().rate, 200'000, 1e-6);
    }
    {
        SCOPED_TRACE("paced");
        Fixture f;
        const double t0 = admissionSeconds();
        f.encoder->queue().async([&] { f.encoder->mutableState().rate = 400'000, f.encoder->mutableState().paceRate = 390'000; });
        f.send(1, 300'000, t0, true);
        f.at(t0 + 0.5);
        f.message(ScreenCodec::confirmationMessage(f.generation, 1));  // 600,000 a second
        EXPECT_EQ(f.encoder->state().rate, 400'000);
        EXPECT_EQ(f.encoder->state().fastSamples, 1);  // the kept rate is at 375,000 or more
    }
    {
        SCOPED_TRACE("LAN");
        Fixture f;
        f.encoder->setLAN(true);
        double t = admissionSeconds();
        for (std::uint32_t frame = 1; frame <= 4; ++frame) {
            f.send(frame, 50'000, t - 0.01, true);
            f.at(t + 0.5);
            f.message(ScreenCodec::confirmationMessage(f.generation, frame));
            t += 0.5;
        }
        EXPECT_LT(f.encoder->state().rate, 150'000);
        EXPECT_FALSE(f.encoder->state().slow);
    }
    {
        SCOPED_TRACE("past the last frame");
        Fixture f;
        f.send(4, 1'000, admissionSeconds(), false);
        f.message(ScreenCodec::confirmationMessage(f.generation, 5));
        EXPECT_EQ(f.encoder->state().acked, 0u);
        EXPECT_TRUE(f.encoder->state().pastSentNoted);
        f.message(ScreenCodec::confirmationMessage(f.generation, 4));
        EXPECT_EQ(f.encoder->state().acked, 4u);
    }
}

}  // namespace
}  // namespace kn
