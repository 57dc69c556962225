// The encoder's run for one 1920 x 1080 frame (taking the picture, hashing, coding, packing), with 10 %
// and with all tiles changed to content the viewer has not seen. The 11 ms mark is where the frame
// rate starts to fall below 60.
#include <benchmark/benchmark.h>

#include <random>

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
    auto encoder = kn::ScreenCodecEncoder::make();
    std::int64_t bytes = 0;
    std::vector<kn::CodecBytes> confirmations;
    encoder->hooks.send = [&](kn::CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        if (auto part = kn::ScreenCodec::readPartHeader(m); part && (part->flags & kn::ScreenCodec::kFlagComplete))
            confirmations.push_back(kn::ScreenCodec::confirmationMessage(part->generation, part->frame));
    };
    encoder->setZstd(true);
    encoder->setColumns(true);
    encoder->setStream(true);
    encoder->setBlocks(true);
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

}  // namespace
