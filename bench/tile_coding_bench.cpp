// Coding of changed 64 x 64 tiles: the QOI form and the palette against lossless WebP of the same
// tiles, bytes and time; and the column transform's reader. Recorded screen content is not committed
// yet, so the tiles are synthetic and screen-like, 64 of each kind: text (a few greys with
// anti-aliased strokes on white), flat (window chrome: a fill with a border line), gradients (smooth
// ramps) and photo-like noise (a smooth field with noise: thousands of colours).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "picture/codec/codec_records.h"
#include "picture/codec/column_transform.h"
#include "picture/codec/palette_coding.h"
#include "picture/codec/qoi_coder.h"
#include "picture/codec/webp_coder.h"

namespace {

constexpr int kSide = 64;
constexpr int kTilesPerKind = 64;
using Tile = std::vector<std::uint32_t>;

enum Kind { text, flat, gradient, photo };
const char* const kKindNames[] = {"text", "flat", "gradient", "photo"};

std::uint32_t grey(int v) { return 0xFF000000u | std::uint32_t(v) * 0x010101u; }

Tile makeTile(Kind kind, std::mt19937& random) {
    Tile t(kSide * kSide);
    auto at = [&](int x, int y) -> std::uint32_t& { return t[std::size_t(y) * kSide + x]; };
    switch (kind) {
        case text: {
            // Lines of glyph-like strokes: dark cores with one or two anti-aliasing greys beside them.
            for (auto& p : t) p = 0xFFFFFFFFu;
            const int ink = 20 + int(random() % 40);
            for (int line = 0; line < 4; ++line)
                for (int x = 1; x < kSide - 1; ++x) {
                    if (random() % 3 == 0) continue;
                    const int top = line * 16 + 3, height = 6 + int(random() % 5);
                    for (int y = top; y < top + height; ++y) {
                        if ((x + y + line) % 4 == 0 || random() % 5 == 0) {
                            at(x, y) = grey(ink);
                            if (at(x + 1, y) == 0xFFFFFFFFu) at(x + 1, y) = grey(160);
                            if (at(x - 1, y) == 0xFFFFFFFFu) at(x - 1, y) = grey(210);
                        }
                    }
                }
            break;
        }
        case flat: {
            const std::uint32_t fill = 0xFF000000u | (random() & 0x00FFFFFFu);
            for (auto& p : t) p = fill;
            const int edge = int(random() % kSide);
            for (int x = 0; x < kSide; ++x) at(x, edge) = 0xFFC0C0C0u;
            break;
        }
        case gradient: {
            const int r0 = int(random() % 128), b0 = int(random() % 128);
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    at(x, y) = 0xFF000000u | std::uint32_t(r0 + y) << 16 | std::uint32_t(40 + (x + y) / 2) << 8 |
                               std::uint32_t(b0 + y);
            break;
        }
        case photo: {
            const double fx = 0.05 + (random() % 100) / 1000.0, fy = 0.04 + (random() % 100) / 1000.0;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const double base = 128 + 80 * std::sin(x * fx) * std::cos(y * fy);
                    auto ch = [&](double offset) {
                        return std::uint32_t(std::clamp(base + offset + int(random() % 24) - 12, 0.0, 255.0));
                    };
                    at(x, y) = 0xFF000000u | ch(20) << 16 | ch(0) << 8 | ch(-30);
                }
            break;
        }
    }
    return t;
}

const std::vector<Tile>& tiles(Kind kind) {
    static const auto all = [] {
        std::vector<std::vector<Tile>> out(4);
        std::mt19937 random(23);
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < kTilesPerKind; ++i) out[std::size_t(k)].push_back(makeTile(Kind(k), random));
        return out;
    }();
    return all[std::size_t(kind)];
}

const std::uint8_t* raw(const Tile& t) { return reinterpret_cast<const std::uint8_t*>(t.data()); }
constexpr std::size_t kStride = kSide * 4;

void report(benchmark::State& state, std::size_t bytes, std::size_t coded) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTilesPerKind);
    state.counters["bytes/tile"] = coded ? double(bytes) / double(coded) : 0;
    state.counters["coded"] = double(coded);  // tiles the coder could take (the palette needs <= 256 colours)
    state.SetLabel(kKindNames[state.range(0)]);
}

void BM_QOIEncode(benchmark::State& state) {
    const auto& set = tiles(Kind(state.range(0)));
    std::vector<std::uint8_t> out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& t : set) {
            out.clear();
            kn::encodeQOI(raw(t), kStride, 0, 0, kSide, kSide, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes, set.size());
}

// The exact palette when the tile has at most 256 colours, as the encoder tries it first.
void BM_PaletteEncode(benchmark::State& state) {
    const auto& set = tiles(Kind(state.range(0)));
    kn::PaletteTables tables;
    std::vector<std::uint8_t> indices(kSide * kSide), out;
    std::size_t bytes = 0, coded = 0;
    for (auto _ : state) {
        bytes = coded = 0;
        for (const auto& t : set) {
            const int count = kn::paletteIndices(raw(t), kStride, 0, 0, kSide, kSide, tables, indices);
            if (count == 0) continue;
            out.clear();
            kn::writePalette(std::span(tables.palette.data(), std::size_t(count)), indices, kSide, kSide, out);
            bytes += out.size();
            ++coded;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes, coded);
}

void BM_WebPLosslessEncode(benchmark::State& state) {
    const auto& set = tiles(Kind(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& t : set) bytes += kn::encodeWebP(raw(t), kStride, 0, 0, kSide, kSide, 0, true, 0)->size();
    }
    report(state, bytes, set.size());
}

void BM_QOIDecode(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> codes;
    for (const auto& t : tiles(Kind(state.range(0)))) {
        codes.emplace_back();
        kn::encodeQOI(raw(t), kStride, 0, 0, kSide, kSide, codes.back());
    }
    for (auto _ : state)
        for (const auto& c : codes) benchmark::DoNotOptimize(kn::decodeQOI(c, kSide, kSide));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTilesPerKind);
    state.SetLabel(kKindNames[state.range(0)]);
}

void BM_WebPLosslessDecode(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& t : tiles(Kind(state.range(0))))
        files.push_back(*kn::encodeWebP(raw(t), kStride, 0, 0, kSide, kSide, 0, true, 0));
    for (auto _ : state)
        for (const auto& f : files) benchmark::DoNotOptimize(kn::decodeWebP(f, kSide, kSide));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTilesPerKind);
    state.SetLabel(kKindNames[state.range(0)]);
}

#define KINDS Arg(text)->Arg(flat)->Arg(gradient)->Arg(photo)
BENCHMARK(BM_QOIEncode)->KINDS;
BENCHMARK(BM_PaletteEncode)->KINDS;
BENCHMARK(BM_WebPLosslessEncode)->KINDS;
BENCHMARK(BM_QOIDecode)->KINDS;
BENCHMARK(BM_WebPLosslessDecode)->KINDS;

// A frame's body as the encoder writes it for these 256 changed tiles of a 1024 x 1024 picture: a
// palette where the tile allows one, QOI otherwise; then its column layout, read back.
void BM_UnpackColumns(benchmark::State& state) {
    namespace sc = kn::ScreenCodec;
    kn::CodecBytes records;
    kn::PaletteTables tables;
    std::vector<std::uint8_t> indices(kSide * kSide);
    std::uint16_t index = 0;
    for (int k = 0; k < 4; ++k)
        for (const auto& t : tiles(Kind(k))) {
            const int count = kn::paletteIndices(raw(t), kStride, 0, 0, kSide, kSide, tables, indices);
            sc::appendTileRecord(records, index, sc::opByte(count ? sc::Op::palette : sc::Op::qoi), 0x9E3779B97F4A7C15ull * index);
            if (count) {
                kn::writePalette(std::span(tables.palette.data(), std::size_t(count)), indices, kSide, kSide, records);
            } else {
                std::vector<std::uint8_t> qoi;
                kn::encodeQOI(raw(t), kStride, 0, 0, kSide, kSide, qoi);
                sc::appendLengthPrefixedBody(records, qoi);
            }
            index = static_cast<std::uint16_t>(index + 1 + (index % 3));  // some tiles unchanged between
        }
    const auto body = kn::packColumns(records, 1024 * 2, 1024, 64);
    if (!body) {
        state.SkipWithError("the body did not split");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(kn::unpackColumns(*body, 1024 * 2, 1024, 64));
    state.SetBytesProcessed(std::int64_t(state.iterations() * body->size()));
    state.counters["body bytes"] = double(body->size());
}
BENCHMARK(BM_UnpackColumns);

}  // namespace

// The other extreme: a body of small records only (cached, solid and stored tiles over a 4K grid), where
// the reader's cost per record, not the copying of pictures, decides.
void BM_UnpackColumnsSmallRecords(benchmark::State& state) {
    namespace sc = kn::ScreenCodec;
    kn::CodecBytes records;
    std::mt19937 random(5);
    const int tiles = 60 * 34;
    for (int i = 0; i < 20000; ++i) {
        const auto index = static_cast<std::uint16_t>((i * 7) % tiles);
        switch (i % 3) {
            case 0: sc::appendTileRecord(records, index, sc::opByte(sc::Op::cached), random()); break;
            case 1:
                sc::appendTileRecord(records, index, sc::opByte(sc::Op::solid, true), random());
                sc::appendSolidBody(records, 1, 2, std::uint8_t(i));
                break;
            default: sc::appendTileRecord(records, index, sc::storedOpByte(true), random()); break;
        }
    }
    const auto body = kn::packColumns(records, 3840, 2160, 64);
    if (!body) {
        state.SkipWithError("the body did not split");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(kn::unpackColumns(*body, 3840, 2160, 64));
    state.SetBytesProcessed(std::int64_t(state.iterations() * body->size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 20000);
    state.counters["body bytes"] = double(body->size());
}
BENCHMARK(BM_UnpackColumnsSmallRecords);
