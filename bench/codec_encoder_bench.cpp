// The encoder's run for one 1920 x 1080 frame (taking the picture, hashing, coding, packing), with 10 %
// and with all tiles changed to content the viewer has not seen. The 11 ms mark is where the frame
// rate starts to fall below 60.
//
// Then the recorded screens (typing, scrolling, a desktop, a video region) through this encoder, through
// x264 (ultrafast, zerolatency, CRF 23, as many threads as the process may use; BGRA to I420 with libyuv
// timed apart) and, for each sequence's first frame, through lossless WebP of the whole frame.
#include <benchmark/benchmark.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdint>
#include <random>

#include "bench/recorded_references.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/encoder/screen_codec_encoder.h"

namespace {

using kn::ScreenCodec::Rect;

void paint(std::vector<std::uint32_t>& pixels, std::int64_t width, const Rect& r, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int64_t y = r.y; y < r.y + r.h; ++y)
        for (std::int64_t x = r.x; x < r.x + r.w; ++x)
            pixels[static_cast<std::size_t>(y * width + x)] = (random() % 6 == 0) ? 0xFF101010u : 0xFFF0F0F0u;
}

void encodeFrame(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    kn::dispatch::ManualClock clock;
    std::int64_t bytes = 0;
    std::vector<kn::CodecBytes> confirmations;
    auto encoder = kn::bench::benchTileEncoder(bytes, confirmations);
    const int w = 1920, h = 1080;
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h);
    paint(*pixels, w, {0, 0, w, h}, 1);
    auto picture = [&] {
        auto p = std::make_shared<kn::CapturedPicture>();
        auto copy = std::make_shared<std::vector<std::uint32_t>>(*pixels);
        p->image = {w, h, w * 4, reinterpret_cast<const std::uint8_t*>(copy->data()), copy};
        p->profile = std::vector<std::uint8_t>{};
        return p;
    };
    clock.advance(std::chrono::seconds(1));
    encoder->takeFrame(picture(), std::nullopt, std::nullopt);
    clock.runUntilIdle();
    // Changed tiles: the first `percent` % of the tile rows.
    const std::int64_t rows = (h + 63) / 64;
    const Rect changed{0, 0, w, std::min<std::int64_t>(h, std::max<std::int64_t>(1, rows * percent / 100) * 64)};
    std::uint32_t seed = 10;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& m : confirmations) encoder->receiveViewerMessage(m);
        confirmations.clear();
        clock.advance(std::chrono::milliseconds(50));
        paint(*pixels, w, changed, ++seed);
        auto next = picture();
        state.ResumeTiming();
        encoder->takeFrame(next, std::vector<Rect>{changed}, std::nullopt);
        clock.runUntilIdle();
    }
    state.counters["KB/frame"] = benchmark::Counter(static_cast<double>(bytes) / 1024, benchmark::Counter::kAvgIterations);
}
BENCHMARK(encodeFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

using namespace kn::bench;

// One sequence: the first frame (ours, x264's key frame, lossless WebP) and the mean of the frames after it.
void compareRecorded(benchmark::State& state) {
    const auto& all = kn::bench::recordedScreens();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= all.size()) {
        state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
        return;
    }
    const auto& seq = all[index];
    state.SetLabel(seq.name);
    Frames ours, x264;
    std::vector<double> convert;
    std::int64_t webpBytes = 0;
    double webpSeconds = 0;
    for (auto _ : state) {
        ours = runTileEncoder(seq);
        convert.clear();
        x264 = runX264(seq, convert);
        std::uint8_t* out = nullptr;
        const auto start = Clock::now();
        webpBytes = static_cast<std::int64_t>(WebPEncodeLosslessBGRA(seq.frames[0].data(), static_cast<int>(seq.width),
                                                                      static_cast<int>(seq.height),
                                                                      static_cast<int>(seq.stride), &out));
        webpSeconds = secondsSince(start);
        WebPFree(out);
    }
    auto& c = state.counters;
    c["first_KB"] = static_cast<double>(ours.bytes[0]) / 1024;
    c["first_ms"] = ours.seconds[0] * 1000;
    c["x264_first_KB"] = static_cast<double>(x264.bytes.empty() ? 0 : x264.bytes[0]) / 1024;
    c["x264_first_ms"] = x264.seconds.empty() ? 0 : x264.seconds[0] * 1000;
    c["webp_first_KB"] = static_cast<double>(webpBytes) / 1024;
    c["webp_first_ms"] = webpSeconds * 1000;
    c["next_KB"] = mean(ours.bytes, 1) / 1024;
    c["next_ms"] = mean(ours.seconds, 1) * 1000;
    c["x264_next_KB"] = mean(x264.bytes, 1) / 1024;
    c["x264_next_ms"] = mean(x264.seconds, 1) * 1000;
    c["yuv_ms"] = mean(convert, 0) * 1000;
    c["x264_threads"] = usableCores();
}
BENCHMARK(compareRecorded)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
