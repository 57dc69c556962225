// The low-latency H.264 session at 1920 x 1080 on synthetic screens, until recorded screens exist:
// typing (a few glyphs change per frame), scrolling (a document moves up 20 rows a frame) and a video
// in a window (a 640 x 360 area of new noise every frame), each at 8 Mbit/s with the one-second ceiling
// of 1.5 MB. Counters: encode frames/s, bytes per frame, per-frame latency (submission to output) in ms,
// and libavcodec's decode frames/s of the same stream.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

#include "platform/video/compression_session.h"
#include "platform/video/test_decoder.h"

namespace {

using namespace kn;
constexpr int W = 1920, H = 1080;

std::vector<std::vector<std::uint8_t>> frames(int kind, int count) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> page(static_cast<std::size_t>(W) * H * 2);  // a tall document of text rows
    for (std::size_t y = 0; y < page.size() / W; ++y)
        for (int x = 0; x < W; ++x)
            page[y * W + x] = (y % 24 < 14 && x % 9 < 6 && (random() % 3)) ? 30 : 235;
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(W) * H * 3 / 2, 128);
    std::copy_n(page.begin(), static_cast<std::size_t>(W) * H, picture.begin());
    for (int n = 0; n < count; ++n) {
        if (kind == 0) {  // typing: two glyph cells at the caret
            for (int g = 0; g < 2; ++g) {
                const int x = 100 + ((n * 2 + g) % 180) * 9, y = 500;
                for (int r = 0; r < 14; ++r)
                    for (int c = 0; c < 6; ++c) picture[static_cast<std::size_t>(y + r) * W + x + c] = (random() % 2) ? 30 : 235;
            }
        } else if (kind == 1) {  // scrolling
            const std::size_t offset = static_cast<std::size_t>((n * 20) % H) * W;
            std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(offset), static_cast<std::size_t>(W) * H, picture.begin());
        } else {  // video in a window
            for (int y = 300; y < 660; ++y)
                for (int x = 600; x < 1240; ++x) picture[static_cast<std::size_t>(y) * W + x] = static_cast<std::uint8_t>(random());
        }
        out.push_back(picture);
    }
    return out;
}

void BM_X264LowLatency(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    static const std::vector<std::vector<std::vector<std::uint8_t>>> inputs = {frames(0, 60), frames(1, 60), frames(2, 60)};
    const auto& input = inputs[static_cast<std::size_t>(kind)];
    std::int64_t bytes = 0, encoded = 0;
    double latency = 0, decodeSeconds = 0;
    for (auto _ : state) {
        auto session = video::makeCompressionSession({.width = W, .height = H},
                                                     {.averageBitrate = 8'000'000, .dataRateLimit = 1'500'000, .expectedFrameRate = 60});
        if (!session) {
            state.SkipWithError("no session");
            return;
        }
        std::vector<std::vector<std::uint8_t>> stream;
        for (std::size_t i = 0; i < input.size(); ++i) {
            std::mutex m;
            std::condition_variable done;
            bool finished = false;
            const auto start = std::chrono::steady_clock::now();
            (*session)->encode({W, H, input[i]}, static_cast<std::int64_t>(i) * 16, 1000, false,
                               [&](int, std::optional<video::Sample> sample) {
                                   std::lock_guard g(m);
                                   if (sample) {
                                       std::vector<std::uint8_t> annexB;
                                       for (auto& set : sample->parameterSets) {
                                           annexB.insert(annexB.end(), {0, 0, 0, 1});
                                           annexB.insert(annexB.end(), set.begin(), set.end());
                                       }
                                       for (std::size_t at = 0; at + 4 <= sample->data.size();) {
                                           std::size_t n = (std::size_t(sample->data[at]) << 24) | (std::size_t(sample->data[at + 1]) << 16) |
                                                           (std::size_t(sample->data[at + 2]) << 8) | sample->data[at + 3];
                                           annexB.insert(annexB.end(), {0, 0, 0, 1});
                                           annexB.insert(annexB.end(), sample->data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                         sample->data.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
                                           at += 4 + n;
                                       }
                                       bytes += static_cast<std::int64_t>(sample->data.size());
                                       stream.push_back(std::move(annexB));
                                   }
                                   finished = true;
                                   done.notify_one();
                               });
            std::unique_lock lock(m);
            done.wait(lock, [&] { return finished; });
            latency += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ++encoded;
        }
        state.PauseTiming();
        video::testing::ReferenceDecoder decoder;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& unit : stream) benchmark::DoNotOptimize(decoder.decode(unit));
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["encode_fps"] = 1000.0 * static_cast<double>(encoded) / latency;  // one at a time
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(encoded);
    state.counters["latency_ms"] = latency / static_cast<double>(encoded);
    state.counters["decode_fps"] = static_cast<double>(encoded) / decodeSeconds;
}
BENCHMARK(BM_X264LowLatency)->Arg(0)->Arg(1)->Arg(2)->ArgName("typing_scrolling_video")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
