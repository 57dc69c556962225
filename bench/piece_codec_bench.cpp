// The piece codec on the recorded 1080p screens (typing, scrolling, a desktop, a video in a window): the
// encoder's cycle per frame (the motion hold counts more than 12 ms of work as busy) and its bytes, the
// decoder's time per frame, both against the screen codec's tile encoder and x264 with the low-latency
// settings on the same frames; then the memory of the dictionary and the scratch after a long run.
//
// The cycle's parallel parts follow the processors the process may use: run under `taskset -c 0,1` and
// `taskset -c 0-7` for 2 and 8 cores.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/recorded_references.h"
#include "picture/coders/piece_decoder.h"
#include "picture/coders/piece_encoder.h"
#include "picture/coders/piece_test_screens.h"

namespace {

using namespace kn::bench;
using namespace std::chrono_literals;

kn::PieceEncoder::Picture pictureOf(const RecordedSequence& seq, std::size_t i) {
    const auto& bytes = seq.frames[i];
    std::vector<std::uint32_t> pixels(std::size_t(seq.width * seq.height));
    for (std::int64_t y = 0; y < seq.height; ++y)
        std::memcpy(pixels.data() + y * seq.width, bytes.data() + std::size_t(y) * seq.stride, std::size_t(seq.width) * 4);
    return kn::PieceEncoder::Picture::owning(int(seq.width), int(seq.height), std::move(pixels));
}

struct PieceRun {
    Frames encoder;
    std::vector<double> decoderSeconds;
    std::size_t memory = 0;
};

// The encoder through the sequence `passes` times, its messages timed through the real decoder, whose
// acknowledgements go back before the next frame.
PieceRun runPieces(const std::vector<const RecordedSequence*>& sequences, int passes) {
    kn::dispatch::ManualClock clock;
    auto encoder = kn::PieceEncoder::make(7);
    auto decoder = kn::PieceDecoder::make();
    std::vector<kn::CodecBytes> messages, feedback;
    std::int64_t bytes = 0;
    encoder->send = [&](kn::CodecBytes m) {
        bytes += std::int64_t(m.size());
        messages.push_back(std::move(m));
    };
    decoder->send = [&](kn::CodecBytes m) { feedback.push_back(std::move(m)); };
    decoder->present = [](auto&&...) {};
    PieceRun out;
    for (int pass = 0; pass < passes; ++pass) {
        for (const RecordedSequence* seq : sequences) {
            for (std::size_t i = 0; i < seq->frames.size(); ++i) {
                auto picture = pictureOf(*seq, i);
                bytes = 0;
                const auto start = Clock::now();
                encoder->takePicture(std::move(picture), std::nullopt);
                clock.runUntilIdle();
                const double took = secondsSince(start);
                const auto decodeStart = Clock::now();
                for (auto& m : messages) decoder->receive(m);
                messages.clear();
                clock.runUntilIdle();
                const double decoded = secondsSince(decodeStart);
                for (auto& m : feedback) encoder->receiveFeedback(m);
                feedback.clear();
                clock.advance(100ms);
                clock.runUntilIdle();
                if (pass == 0) {
                    out.encoder.seconds.push_back(took);
                    out.encoder.bytes.push_back(bytes);
                    out.decoderSeconds.push_back(decoded);
                }
            }
        }
    }
    out.memory = encoder->memoryBytes();
    encoder->stop();
    clock.runUntilIdle();
    return out;
}

double most(const std::vector<double>& v, std::size_t from) {
    double m = 0;
    for (std::size_t i = from; i < v.size(); ++i) m = std::max(m, v[i]);
    return m;
}

void pieceRecorded(benchmark::State& state) {
    const auto& all = recordedScreens();
    const auto index = std::size_t(state.range(0));
    if (index >= all.size()) {
        state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
        return;
    }
    const auto& seq = all[index];
    state.SetLabel(seq.name);
    PieceRun pieces;
    Frames tiles, x264;
    std::vector<double> convert;
    for (auto _ : state) {
        pieces = runPieces({&seq}, 1);
        tiles = runTileEncoder(seq);
        x264 = runX264(seq, convert);
    }
    auto& c = state.counters;
    c["first_KB"] = double(pieces.encoder.bytes[0]) / 1024;
    c["first_ms"] = pieces.encoder.seconds[0] * 1000;
    c["next_KB"] = mean(pieces.encoder.bytes, 1) / 1024;
    c["next_ms"] = mean(pieces.encoder.seconds, 1) * 1000;
    c["next_most_ms"] = most(pieces.encoder.seconds, 1) * 1000;
    c["decode_ms"] = mean(pieces.decoderSeconds, 0) * 1000;
    c["tiles_next_KB"] = mean(tiles.bytes, 1) / 1024;
    c["tiles_next_ms"] = mean(tiles.seconds, 1) * 1000;
    c["x264_next_KB"] = mean(x264.bytes, 1) / 1024;
    c["x264_next_ms"] = mean(x264.seconds, 1) * 1000;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    c["bytes_vs_tiles"] = ratio(mean(pieces.encoder.bytes, 1), mean(tiles.bytes, 1));
    c["bytes_vs_x264"] = ratio(mean(pieces.encoder.bytes, 1), mean(x264.bytes, 1));
    c["ms_vs_tiles"] = ratio(mean(pieces.encoder.seconds, 1), mean(tiles.seconds, 1));
    c["ms_vs_x264"] = ratio(mean(pieces.encoder.seconds, 1), mean(x264.seconds, 1) + mean(convert, 0));
    c["cores"] = usableCores();
}
BENCHMARK(pieceRecorded)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every sequence ten times over: what the dictionary, its shapes and the scratch hold at the end.
void pieceLongRun(benchmark::State& state) {
    const auto& all = recordedScreens();
    if (all.empty()) {
        state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
        return;
    }
    std::vector<const RecordedSequence*> sequences;
    for (const auto& seq : all) sequences.push_back(&seq);
    PieceRun run;
    for (auto _ : state) run = runPieces(sequences, 10);
    state.counters["memory_MB"] = double(run.memory) / (1024 * 1024);
}
BENCHMARK(pieceLongRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
