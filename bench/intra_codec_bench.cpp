// The intra codec's pictures on the recorded 1080p screens (each sequence's first frame, every tile): the
// H.264 band pictures at the fixed quantiser 32 against exact LZMA cells of the same tiles, as time and
// the bytes their records add to a part.
//
// Run: ./kn_intra_codec_bench
#include <benchmark/benchmark.h>

#include "bench/recorded_screens.h"
#include "picture/codec/encoder/intra_bands.h"
#include "picture/coders/intra_codec.h"

namespace {

using namespace kn;

struct Bands {
    const bench::RecordedSequence* seq = nullptr;
    BandPlan plan;
};

Bands bandsOf(std::size_t index) {
    Bands b;
    const auto& all = bench::recordedScreens();
    if (index >= all.size()) return b;
    b.seq = &all[index];
    const std::int64_t cols = (b.seq->width + 63) / 64, rows = (b.seq->height + 63) / 64;
    std::vector<std::int64_t> tiles;
    for (std::int64_t t = 0; t < cols * rows; ++t) tiles.push_back(t);
    b.plan = planHardwareBands(tiles, cols, b.seq->width, b.seq->height, ScreenCodec::IntraKind::h264);
    return b;
}

std::int64_t recordBytes(const CodedIntraPicture& p, std::int64_t tiles) {
    CodecBytes body;
    p.appendRecord(body, tiles);
    return static_cast<std::int64_t>(body.size());
}

void BM_IntraH264Bands(benchmark::State& state) {
    const Bands b = bandsOf(std::size_t(state.range(0)));
    if (!b.seq) return state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
    state.SetLabel(b.seq->name);
    IntraCodec::Encoder encoder(ScreenCodec::IntraKind::h264);
    encoder.warmUp(int(b.seq->width), int(b.seq->height));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto pictures = encoder.encodeBands(b.seq->frames[0].data(), b.seq->stride, b.plan.bands);
        bytes = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i)
            if (pictures[i]) bytes += recordBytes(*pictures[i], std::int64_t(b.plan.bands[i].tiles.size()));
    }
    state.counters["KB"] = double(bytes) / 1024;
}

void BM_IntraLZMACells(benchmark::State& state) {
    const Bands b = bandsOf(std::size_t(state.range(0)));
    if (!b.seq) return state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
    state.SetLabel(b.seq->name);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& band : b.plan.bands) {
            auto p = IntraCodec::encodeLZMA(b.seq->frames[0].data(), b.seq->stride, int(band.x), int(band.y), int(band.w),
                                            int(band.h), band.tiles);
            if (p) bytes += recordBytes(*p, std::int64_t(band.tiles.size()));
        }
    }
    state.counters["KB"] = double(bytes) / 1024;
}

BENCHMARK(BM_IntraH264Bands)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntraLZMACells)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
