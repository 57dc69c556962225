// The screen codec decoder on the recorded screens (bench/recorded_screens.h: every sequence's frames one
// after another, the first whole, then the tiles that changed since the frame before), or, when the
// recordings are missing, on synthetic screen content: a 1920 x 1080 desktop of text, window chrome and
// a photo region, then frames where a tenth of the tiles change (typing and scrolling text). Every changed tile is coded as the encoder's palette
// content when it has at most 256 colours, else as QOI, and the batches go out zstd-packed in part
// messages. Decoding them through receive() on the decoder's queue is compared with libwebp decoding
// the same frames as lossless WebP (the whole first frame, the changed tiles for the others) and with
// memcpy of the same pixel bytes into a surface, the upper limit. The memory benchmarks fill the tile
// cache (16,384 tiles) at 1920 x 1080 and 5120 x 2880, with the tiles as pixels and packed.
// BM_DecoderEncoderMessages decodes what the screen codec's own encoder sends for the same frames (every switch
// on: zstd, columns, the continuing stream, blocks; its refinements and keeps included).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <webp/decode.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bench/recorded_tile_encoder.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/decoder/packed_tile.h"
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/palette_coding.h"
#include "picture/codec/qoi_coder.h"
#include "picture/codec/webp_coder.h"

namespace {

using namespace kn;
using namespace kn::ScreenCodec;

constexpr int kW = 1920, kH = 1080, kTile = 64;
constexpr int kCols = (kW + kTile - 1) / kTile, kRows = (kH + kTile - 1) / kTile;
constexpr int kFrames = 30;

struct Screen {
    std::vector<std::uint32_t> px = std::vector<std::uint32_t>(static_cast<std::size_t>(kW) * kH);
    std::uint32_t& at(int x, int y) { return px[static_cast<std::size_t>(y) * kW + x]; }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(px.data()); }
};

std::uint32_t grey(int v) { return 0xFF000000u | static_cast<std::uint32_t>(v) * 0x010101u; }

// Text lines in a tile: glyph-like strokes of one ink with two anti-aliasing greys on white.
void writeText(Screen& s, int tx, int ty, std::mt19937& random) {
    for (int y = ty * kTile; y < std::min(kH, (ty + 1) * kTile); ++y)
        for (int x = tx * kTile; x < std::min(kW, (tx + 1) * kTile); ++x) s.at(x, y) = 0xFFFFFFFFu;
    for (int line = 0; line < 4; ++line)
        for (int x = tx * kTile + 1; x < std::min(kW - 1, (tx + 1) * kTile - 1); ++x) {
            if (random() % 3 == 0) continue;
            const int top = ty * kTile + line * 16 + 3;
            for (int y = top; y < std::min(kH, top + 8); ++y)
                if ((x + y + line) % 4 == 0 || random() % 5 == 0) {
                    s.at(x, y) = grey(30);
                    if (s.at(x + 1, y) == 0xFFFFFFFFu) s.at(x + 1, y) = grey(160);
                    if (s.at(x - 1, y) == 0xFFFFFFFFu) s.at(x - 1, y) = grey(210);
                }
        }
}

Screen firstScreen(std::mt19937& random) {
    Screen s;
    for (int ty = 0; ty < kRows; ++ty)
        for (int tx = 0; tx < kCols; ++tx) {
            if (ty < 2 || tx < 4) {  // chrome: flat fills with border lines
                const std::uint32_t fill = ty < 2 ? 0xFFE8E8E8u : 0xFF2B2F3Au;
                for (int y = ty * kTile; y < std::min(kH, (ty + 1) * kTile); ++y)
                    for (int x = tx * kTile; x < (tx + 1) * kTile; ++x) s.at(x, y) = y % kTile == 63 ? 0xFFC0C0C0u : fill;
            } else if (tx >= 22 && ty >= 10) {  // a photo
                for (int y = ty * kTile; y < std::min(kH, (ty + 1) * kTile); ++y)
                    for (int x = tx * kTile; x < (tx + 1) * kTile; ++x) {
                        const double base = 128 + 80 * std::sin(x * 0.03) * std::cos(y * 0.02);
                        auto ch = [&](double o) {
                            return static_cast<std::uint32_t>(std::clamp(base + o + static_cast<int>(random() % 24) - 12, 0.0, 255.0));
                        };
                        s.at(x, y) = 0xFF000000u | ch(20) << 16 | ch(0) << 8 | ch(-30);
                    }
            } else {
                writeText(s, tx, ty, random);
            }
        }
    return s;
}

struct Recording {
    std::vector<std::vector<CodecBytes>> messages;  // per frame
    std::vector<std::vector<int>> changed;           // per frame: the changed tiles
    std::vector<Screen> screens;
    std::vector<std::vector<std::uint8_t>> webp;     // per frame: one picture (frame 0) or one per tile
    std::int64_t pixelBytes = 0;                     // pixels written per run (all frames)
};

CodecBytes codeTiles(const Screen& s, const std::vector<int>& tiles, std::uint64_t& hash) {
    CodecBytes body;
    PaletteTables tables;
    std::vector<std::uint8_t> indices(kTile * kTile);
    for (int t : tiles) {
        const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
        const int w = std::min(kTile, kW - x), h = std::min(kTile, kH - y);
        const int count = paletteIndices(s.bytes(), kW * 4, x, y, w, h, tables, indices);
        if (count > 0) {
            appendTileRecord(body, static_cast<std::uint16_t>(t), opByte(Op::palette), ++hash);
            writePalette(std::span(tables.palette).first(static_cast<std::size_t>(count)), indices, w, h, body);
        } else {
            appendTileRecord(body, static_cast<std::uint16_t>(t), opByte(Op::qoi), ++hash);
            CodecBytes code;
            encodeQOI(s.bytes(), kW * 4, x, y, w, h, code);
            appendLengthPrefixedBody(body, code);
        }
    }
    return body;
}

// Every recorded frame of every sequence, in order; empty without the recordings.
std::vector<Screen> recordedFrames() {
    std::vector<Screen> out;
    for (const auto& seq : kn::bench::recordedScreens()) {
        if (seq.width != kW || seq.height != kH || seq.stride != static_cast<std::size_t>(kW) * 4) continue;
        for (const auto& frame : seq.frames) {
            std::memcpy(out.emplace_back().px.data(), frame.data(), frame.size());
        }
    }
    return out;
}

bool tileChanged(const Screen& a, const Screen& b, int t) {
    const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
    const int w = std::min(kTile, kW - x), h = std::min(kTile, kH - y);
    for (int j = y; j < y + h; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * kW + x;
        if (std::memcmp(a.px.data() + at, b.px.data() + at, static_cast<std::size_t>(w) * 4) != 0) return true;
    }
    return false;
}

const Recording& recording() {
    static const Recording r = [] {
        Recording rec;
        std::mt19937 random(7);
        const std::vector<Screen> recorded = recordedFrames();
        Screen s = recorded.empty() ? firstScreen(random) : recorded[0];
        const int frames = recorded.empty() ? kFrames : static_cast<int>(recorded.size());
        std::uint64_t hash = 0;
        rec.messages.push_back({setupMessage(Setup{1, kW, kH, kTile, 16'384, 0, {}, false})});
        for (int f = 0; f < frames; ++f) {
            std::vector<int> tiles;
            if (f == 0) {
                for (int t = 0; t < kCols * kRows; ++t) tiles.push_back(t);
            } else if (!recorded.empty()) {
                s = recorded[static_cast<std::size_t>(f)];
                for (int t = 0; t < kCols * kRows; ++t)
                    if (tileChanged(recorded[static_cast<std::size_t>(f) - 1], s, t)) tiles.push_back(t);
            } else {
                for (int t = 0; t < kCols * kRows; ++t)
                    if (random() % 10 == 0 && (t % kCols) >= 4 && (t % kCols) < 22) tiles.push_back(t);
                for (int t : tiles) writeText(s, t % kCols, t / kCols, random);
            }
            const CodecBytes body = codeTiles(s, tiles, hash);
            const Packed packed = packBody(body, nullptr, true);
            auto parts = cutPart(packed, 1, static_cast<std::uint32_t>(f + 1), true, kPartMessageBytes);
            auto& frame = f == 0 ? rec.messages[0] : rec.messages.emplace_back();
            frame.insert(frame.end(), parts.begin(), parts.end());
            rec.changed.push_back(tiles);
            rec.screens.push_back(s);
            for (int t : tiles) {
                const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
                rec.pixelBytes += std::int64_t{std::min(kTile, kW - x)} * std::min(kTile, kH - y) * 4;
            }
            if (f == 0) {
                rec.webp.push_back(*encodeWebP(s.bytes(), kW * 4, 0, 0, kW, kH, 100, true, 0));
            } else {
                for (int t : tiles) {
                    const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
                    rec.webp.push_back(*encodeWebP(s.bytes(), kW * 4, x, y, std::min(kTile, kW - x),
                                                   std::min(kTile, kH - y), 100, true, 0));
                }
            }
        }
        return rec;
    }();
    return r;
}

void setCounters(benchmark::State& state, const Recording& rec) {
    // Seconds per frame (shown with an SI prefix: 7.3m is 7.3 ms).
    state.counters["s/frame"] = benchmark::Counter(static_cast<double>(rec.screens.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * rec.pixelBytes);
    state.SetLabel(kn::bench::contentLabel());
}

void BM_DecoderReceive(benchmark::State& state) {
    const auto& rec = recording();
    dispatch::ManualClock clock;
    std::int64_t packedBytes = 0;
    for (const auto& frame : rec.messages)
        for (const auto& m : frame) packedBytes += static_cast<std::int64_t>(m.size());
    for (auto _ : state) {
        auto decoder = ScreenCodecDecoder::make();
        for (const auto& frame : rec.messages) {
            for (const auto& m : frame) decoder->receive(m);
            clock.runUntilIdle();
        }
        benchmark::DoNotOptimize(decoder->state().front);
    }
    setCounters(state, rec);
    state.counters["wire KB"] = static_cast<double>(packedBytes) / 1024.0;
}
BENCHMARK(BM_DecoderReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames as one sequence through the tile encoder; its messages, in order.
const std::vector<CodecBytes>& encoderMessages() {
    static const std::vector<CodecBytes> messages = [] {
        kn::bench::RecordedSequence seq;
        seq.name = "all";
        seq.width = kW;
        seq.height = kH;
        seq.stride = static_cast<std::size_t>(kW) * 4;
        for (const auto& s : recording().screens) seq.frames.emplace_back(s.bytes(), s.bytes() + seq.stride * kH);
        std::vector<CodecBytes> out;
        kn::bench::runTileEncoder(seq, &out);
        return out;
    }();
    return messages;
}

void BM_DecoderEncoderMessages(benchmark::State& state) {
    const auto& rec = recording();
    const auto& messages = encoderMessages();
    dispatch::ManualClock clock;
    std::int64_t wireBytes = 0;
    for (const auto& m : messages) wireBytes += static_cast<std::int64_t>(m.size());
    for (auto _ : state) {
        auto decoder = ScreenCodecDecoder::make();
        for (const auto& m : messages) {
            decoder->receive(m);
            clock.runUntilIdle();
        }
        benchmark::DoNotOptimize(decoder->state().front);
    }
    setCounters(state, rec);
    state.counters["wire KB"] = static_cast<double>(wireBytes) / 1024.0;
    state.counters["messages"] = static_cast<double>(messages.size());
}
BENCHMARK(BM_DecoderEncoderMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibwebpLossless(benchmark::State& state) {
    const auto& rec = recording();
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(kW) * kH * 4);
    std::int64_t webpBytes = 0;
    for (const auto& w : rec.webp) webpBytes += static_cast<std::int64_t>(w.size());
    for (auto _ : state) {
        std::size_t k = 0;
        for (std::size_t f = 0; f < rec.screens.size(); ++f) {
            if (f == 0) {
                WebPDecodeBGRAInto(rec.webp[k].data(), rec.webp[k].size(), surface.data(), surface.size(), kW * 4);
                ++k;
                continue;
            }
            for (int t : rec.changed[f]) {
                const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
                auto* at = surface.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
                WebPDecodeBGRAInto(rec.webp[k].data(), rec.webp[k].size(), at,
                                   surface.size() - static_cast<std::size_t>(at - surface.data()), kW * 4);
                ++k;
            }
        }
        benchmark::DoNotOptimize(surface.data());
    }
    setCounters(state, rec);
    state.counters["wire KB"] = static_cast<double>(webpBytes) / 1024.0;
}
BENCHMARK(BM_LibwebpLossless)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyUpperLimit(benchmark::State& state) {
    const auto& rec = recording();
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(kW) * kH * 4);
    for (auto _ : state) {
        for (std::size_t f = 0; f < rec.screens.size(); ++f) {
            const auto& s = rec.screens[f];
            for (int t : rec.changed[f]) {
                const int x = (t % kCols) * kTile, y = (t / kCols) * kTile;
                const int w = std::min(kTile, kW - x), h = std::min(kTile, kH - y);
                for (int j = 0; j < h; ++j)
                    std::memcpy(surface.data() + (static_cast<std::size_t>(y + j) * kW + x) * 4,
                                s.bytes() + (static_cast<std::size_t>(y + j) * kW + x) * 4, static_cast<std::size_t>(w) * 4);
            }
        }
        benchmark::DoNotOptimize(surface.data());
    }
    setCounters(state, rec);
}
BENCHMARK(BM_MemcpyUpperLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap in use by a decoder with a set-up picture and a full cache of text tiles, pixels or packed.
void BM_PeakMemoryFullCache(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool packed = state.range(2) != 0;
    std::mt19937 random(3);
    Screen source = firstScreen(random);
    std::vector<std::vector<std::uint32_t>> tiles;
    for (int t = 0; t < 64; ++t) {  // 64 distinct text tiles, repeated under distinct keys
        std::vector<std::uint32_t> px(kPackedTilePixels);
        const int tx = 4 + t % 18, ty = 2 + t / 18;
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) px[static_cast<std::size_t>(y * kTile + x)] = source.at(tx * kTile + x, ty * kTile + y);
        tiles.push_back(std::move(px));
    }
    double peak = 0;
    for (auto _ : state) {
        dispatch::ManualClock clock;
        malloc_trim(0);
        const auto before = mallinfo2();
        auto decoder = ScreenCodecDecoder::make();
        decoder->receive(setupMessage(Setup{1, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), kTile,
                                            16'384, 0, {}, false}));
        clock.runUntilIdle();
        decoder->queue().async([&] {
            auto& cache = decoder->mutableState().cache;
            for (std::uint64_t k = 1; k <= 16'384; ++k) {
                const auto& px = tiles[k % tiles.size()];
                if (packed) {
                    cache.insert(k, PackedTile{*packTilePalette(px)});
                } else {
                    cache.insert(k, PixelTile{px});
                }
            }
        });
        clock.runUntilIdle();
        const auto after = mallinfo2();
        peak = static_cast<double>(after.uordblks + after.hblkhd - before.uordblks - before.hblkhd);
        benchmark::DoNotOptimize(decoder);
    }
    state.counters["heap MB"] = peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_PeakMemoryFullCache)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({5120, 2880, 0})
    ->Args({5120, 2880, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
