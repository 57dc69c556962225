// The diagnostics line: the first request switches the gathering on and answers nothing, each later one
// answers the figures of the period since the one before.
#include <gtest/gtest.h>

#include <string>

#include "picture/codec/codec_parts.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

std::string ask(dispatch::ManualClock& clock, ScreenCodecEncoder& encoder) {
    std::string line = "not answered";
    encoder.diagnostics([&](std::string l) { line = std::move(l); });
    clock.runUntilIdle();
    return line;
}

TEST(EncoderDiagnostics, FirstRequestIsEmptyAndASecondRightAfterIsZeros) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    encoder->hooks.send = [](CodecBytes) {};
    encoder->setPaused(true);
    encoder->setLAN(true);
    encoder->setRateCap(500'000);
    encoder->takeFrame(makePicture(2'800, 1'500), std::nullopt, std::nullopt);  // above 4,096,000 pixels
    clock.runUntilIdle();
    EXPECT_EQ(ask(clock, *encoder), "");
    EXPECT_EQ(ask(clock, *encoder),
              "encoder: took 0 frames (passed over 0), 0.0 ms each; 0 passes, 0 at the faster pace (up to 30 a second); "
              "each 0.0 ms (thread CPU 0.0; finding moves 0.0, scrolls 0.0), sending alongside 0.0 ms, most 0; average "
              "0.0 (faster under 11); held by: rate 0, frames 0, bytes 0, buffer 0, quiet 0, pace 0, limit 0; in flight "
              "at most 0; arrived after 0.0 ms, shown after 0.0; sent 0 tiles, 0 window moves, 0 scrolls, 0 KB; the list "
              "moved 0 windows (too plain 0, not found 0); 2800x1500, LAN, data limit");
}

// Frame 1 leaves at t0, and the frame-rate slot is set half an interval back, to t0 - 8.3 ms; a change
// 5 ms later waits for the next slot and leaves as frame 2 at t0 + 8.3 ms. Frame 1 arrives at t0 + 20 ms;
// frame 2 is shown at t0 + 30 ms (21.7 ms after it left), which also settles frame 1 without counting it.
TEST(EncoderDiagnostics, APeriodsPicturesPassesHoldsAndTimes) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    encoder->hooks.send = [](CodecBytes) {};
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(ask(clock, *encoder), "");
    auto first = makePicture(256, 128);
    drawText(first, {0, 0, 256, 128}, 1);
    encoder->takeFrame(first, std::nullopt, std::nullopt);
    clock.runUntilIdle();
    clock.advance(std::chrono::milliseconds(5));
    auto second = copyOf(first);
    drawText(second, {10, 10, 20, 20}, 2);
    encoder->takeFrame(second, std::vector<ScreenCodec::Rect>{{10, 10, 20, 20}}, std::nullopt);
    clock.runUntilIdle();
    clock.advance(std::chrono::milliseconds(15));
    const std::uint8_t generation = encoder->state().generation;
    ASSERT_EQ(encoder->state().frame, 2u);
    encoder->receiveViewerMessage(ScreenCodec::arrivalMessage(generation, 1));
    clock.runUntilIdle();
    clock.advance(std::chrono::milliseconds(10));
    encoder->receiveViewerMessage(ScreenCodec::confirmationMessage(generation, 2));
    clock.runUntilIdle();
    const std::string line = ask(clock, *encoder);
    for (const char* piece :
         {"took 2 frames (passed over 0)", "; 2 passes, 2 at the faster pace (up to 60 a second)",
          "held by: rate 1, frames 0, bytes 0, buffer 0, quiet 0, pace 0, limit 0; in flight at most 1;",
          "arrived after 20.0 ms, shown after 21.7;", "sent 9 tiles, 0 window moves, 0 scrolls,", "; 256x128"})
        EXPECT_NE(line.find(piece), std::string::npos) << piece << "\n" << line;
    EXPECT_TRUE(encoder->state().diagSent.empty());
    // The next period starts from zero.
    EXPECT_NE(ask(clock, *encoder).find("took 0 frames (passed over 0), 0.0 ms each; 0 passes"), std::string::npos);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// Loads of 0.95 and 0.9 over two windows start a busy period; with no pass after it the timer's zero
// reports close calm windows each 3 s, and the second calm window ends the period 6 s later. The lag
// sample divides by at least 0.1 s and never reads above 1.
TEST(EncoderLoad, ABusyPeriodOnAScreenThatStopsChangingEndsThroughTheTimer) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    std::vector<bool> told;
    encoder->hooks.onBusy = [&](bool busy) { told.push_back(busy); };
    clock.advance(std::chrono::seconds(10));
    auto work = [&](double seconds) {
        encoder->queue().async([&, seconds] { encoder->reportWork(seconds); });
        clock.runUntilIdle();
    };
    work(9.5);  // the first window, 10 s long: 0.95
    clock.advance(std::chrono::seconds(3));
    work(2.7);  // 0.9
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(encoder->state().busy);
    EXPECT_EQ(encoder->state().load.calmNeeded, 2);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(told, std::vector<bool>{true});
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(encoder->state().busy);
    clock.advance(std::chrono::seconds(10));  // the timer is gone: nothing more
    EXPECT_EQ(told.size(), 2u);

    encoder->takeLag();
    work(0.05);
    EXPECT_DOUBLE_EQ(encoder->takeLag().second, 0.5);  // 0.05 s over at least 0.1 s
    work(0.5);
    EXPECT_DOUBLE_EQ(encoder->takeLag().second, 1.0);
}

}  // namespace
}  // namespace kn
