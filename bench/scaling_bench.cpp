// The upscaler's CPU passes against libswscale on the same frames, with 2 and 8 threads: the Lanczos
// shrink from 2560 × 1440 to 1920 × 1080, and sharpening plus Lanczos and bicubic from 1920 × 1080 to
// 2560 × 1440.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/render/scaling.h"
#include "platform/render/test_pattern.h"

namespace {

using namespace kn::render;

const Image& frame(int w) {
    static Image small = testPatternRGB(1920, 1080), large = testPatternRGB(2560, 1440);
    return w == 1920 ? small : large;
}

void BM_Ours_LanczosShrink(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lanczosShrink(frame(2560), 1920, 1080, static_cast<int>(state.range(0))));
}
void BM_Ours_SharpenLanczos(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(lanczosEnlarge(sharpen(frame(1920), 0.6, threads), 2560, 1440, threads));
}
void BM_Ours_Bicubic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bicubic(frame(1920), 2560, 1440, static_cast<int>(state.range(0))));
}

void swscale(benchmark::State& state, int sw, int sh, int dw, int dh, int flags) {
    SwsContext* context = sws_alloc_context();
    av_opt_set_int(context, "srcw", sw, 0);
    av_opt_set_int(context, "srch", sh, 0);
    av_opt_set_int(context, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "dstw", dw, 0);
    av_opt_set_int(context, "dsth", dh, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "sws_flags", flags, 0);
    av_opt_set_int(context, "threads", state.range(0), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        state.SkipWithError("libswscale refused the context");
        sws_freeContext(context);
        return;
    }
    const Image& source = frame(sw);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * dh);
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(source.pixels.data())};
    int inStride[1] = {sw * 4};
    std::uint8_t* to[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
    int toStride[1] = {dw * 4};
    for (auto _ : state) {
        sws_scale(context, in, inStride, 0, sh, to, toStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
}
void BM_Swscale_LanczosShrink(benchmark::State& state) { swscale(state, 2560, 1440, 1920, 1080, SWS_LANCZOS); }
void BM_Swscale_LanczosEnlarge(benchmark::State& state) { swscale(state, 1920, 1080, 2560, 1440, SWS_LANCZOS); }
void BM_Swscale_Bicubic(benchmark::State& state) { swscale(state, 1920, 1080, 2560, 1440, SWS_BICUBIC); }

BENCHMARK(BM_Ours_LanczosShrink)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_LanczosShrink)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_SharpenLanczos)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_LanczosEnlarge)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_Bicubic)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_Bicubic)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
