// The screen codec's shared routines on the recorded screens (bench/recorded_screens.h), or on synthetic
// screen-like content (a 1920 x 1080 desktop with a terminal, a document, a toolbar and a photo-like
// area) when the recordings are missing:
// - the tile hash against a plain copy of the same bytes (the last frame of the recorded desktop);
// - one-shot zstd per part against the continuing stream over the frames of every recorded sequence
//   (typing, scrolling, desktop, clip), one part per frame with its changed tiles (counters: packed
//   bytes of all parts);
// - the tile cache, ns per operation.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench/recorded_screens.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/codec_zstd.h"
#include "picture/codec/pixel_routines.h"
#include "picture/codec/tile_lru.h"

namespace {

using namespace kn;

constexpr std::int64_t W = 1920, H = 1080;
constexpr std::size_t kStride = W * 4;

void fill(std::vector<std::uint8_t>& px, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
          std::uint32_t bgra) {
    for (std::int64_t r = y; r < y + h; ++r) {
        for (std::int64_t c = x; c < x + w; ++c) {
            std::memcpy(px.data() + r * kStride + c * 4, &bgra, 4);
        }
    }
}

// Glyph-like marks in text lines: a seeded pattern per character cell.
void text(std::vector<std::uint8_t>& px, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t lines,
          std::uint32_t ink, unsigned seed) {
    std::mt19937 random(seed);
    for (std::int64_t line = 0; line < lines; ++line) {
        const std::int64_t cells = w / 8;
        const std::int64_t length = cells > 20 ? 20 + static_cast<std::int64_t>(random() % (cells - 20)) : cells;
        for (std::int64_t ch = 0; ch < length; ++ch) {
            const unsigned glyph = random();
            if (glyph % 7 == 0) {
                continue;  // a space
            }
            for (int gy = 2; gy < 14; ++gy) {
                for (int gx = 1; gx < 7; ++gx) {
                    if ((glyph >> ((gy * 3 + gx) % 31)) & 1) {
                        std::memcpy(px.data() + (y + line * 16 + gy) * kStride + (x + ch * 8 + gx) * 4, &ink, 4);
                    }
                }
            }
        }
    }
}

std::vector<std::uint8_t> screen(unsigned seed) {
    std::vector<std::uint8_t> px(kStride * H);
    fill(px, 0, 0, W, H, 0xFF3A6EA5);      // desktop
    fill(px, 0, 0, W, 28, 0xFFECECEC);     // top bar
    text(px, 8, 6, 600, 1, 0xFF202020, 1);
    fill(px, 40, 60, 900, 980, 0xFF1E1E1E);  // terminal
    text(px, 48, 70, 880, 60, 0xFFD0D0D0, seed);
    fill(px, 980, 60, 900, 600, 0xFFFFFFFF);  // document
    text(px, 1000, 80, 860, 35, 0xFF000000, seed + 7);
    std::mt19937 random(3);  // photo-like area: smooth gradient with noise
    for (std::int64_t r = 700; r < 1040; ++r) {
        for (std::int64_t c = 980; c < 1880; ++c) {
            std::uint8_t* p = px.data() + r * kStride + c * 4;
            p[0] = static_cast<std::uint8_t>(c / 4 + random() % 6);
            p[1] = static_cast<std::uint8_t>(r / 3 + random() % 6);
            p[2] = static_cast<std::uint8_t>((c + r) / 8 + random() % 6);
            p[3] = 0xFF;
        }
    }
    return px;
}

const std::vector<std::uint8_t>& desktop() {
    static const auto px = [] {
        for (const auto& seq : kn::bench::recordedScreens()) {
            if (seq.name == "desktop" && seq.width == W && seq.height == H && seq.stride == kStride) {
                return seq.frames.back();
            }
        }
        return screen(11);
    }();
    return px;
}

void BM_HashPixelsTiles(benchmark::State& state) {
    const auto& px = desktop();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::int64_t y = 0; y < H; y += 64) {
            for (std::int64_t x = 0; x < W; x += 64) {
                sum += hashPixels(px.data(), kStride, x, y, std::min<std::int64_t>(64, W - x), std::min<std::int64_t>(64, H - y));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
    state.SetLabel(kn::bench::contentLabel());
}
BENCHMARK(BM_HashPixelsTiles);

void BM_HashSpansBands(benchmark::State& state) {
    const auto& px = desktop();
    std::vector<PixelSpan> spans;
    for (std::int64_t x = 0; x < W; x += 64) {
        spans.push_back({x, std::min<std::int64_t>(64, W - x)});
    }
    std::vector<std::uint64_t> out(spans.size());
    for (auto _ : state) {
        for (std::int64_t y = 0; y < H; y += 64) {
            hashSpans(px.data(), kStride, spans, y, std::min<std::int64_t>(64, H - y), out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
    state.SetLabel(kn::bench::contentLabel());
}
BENCHMARK(BM_HashSpansBands);

// The same bytes, tile by tile, copied instead of hashed.
void BM_MemcpyTiles(benchmark::State& state) {
    const auto& px = desktop();
    std::vector<std::uint8_t> tile(64 * 64 * 4);
    for (auto _ : state) {
        for (std::int64_t y = 0; y < H; y += 64) {
            for (std::int64_t x = 0; x < W; x += 64) {
                copyRows(px.data(), kStride, x, y, std::min<std::int64_t>(64, W - x), std::min<std::int64_t>(64, H - y),
                         reinterpret_cast<std::uint32_t*>(tile.data()));
                benchmark::DoNotOptimize(tile.data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * px.size()));
    state.SetLabel(kn::bench::contentLabel());
}
BENCHMARK(BM_MemcpyTiles);

// The tiles that changed from `before` to `after` as palette records (8-bit indices, as a simple coder
// would; a tile of more than 256 colours keeps its first 256).
void appendChangedTiles(CodecBytes& body, const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    const ScreenCodec::Grid grid{W, H, 64};
    for (std::int64_t t = 0; t < grid.tiles(); ++t) {
        const auto r = grid.tileRect(t);
        std::uint8_t flag = 0;
        const PixelSpan span{r.x, r.w};
        unchangedSpans(before.data(), kStride, after.data(), kStride, r.y, r.h, std::span(&span, 1),
                       std::span(&flag, 1));
        if (flag) {
            continue;
        }
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(r.w * r.h));
        copyRows(after.data(), kStride, r.x, r.y, r.w, r.h, pixels.data());
        std::vector<std::uint32_t> colors;
        CodecBytes indices;
        for (auto p : pixels) {
            auto it = std::find(colors.begin(), colors.end(), p);
            if (it == colors.end()) {
                if (colors.size() == 256) {
                    break;
                }
                colors.push_back(p);
                it = colors.end() - 1;
            }
            indices.push_back(static_cast<std::uint8_t>(it - colors.begin()));
        }
        CodecBytes bgr;
        for (auto c : colors) {
            bgr.insert(bgr.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c >> 16)});
        }
        indices.resize(pixels.size());
        ScreenCodec::appendTileRecord(body, static_cast<std::uint16_t>(t), 2,
                                      hashPixels(after.data(), kStride, r.x, r.y, r.w, r.h));
        ScreenCodec::appendPaletteBody(body, bgr, 8, indices);
    }
}

// One part per frame. Recorded: each sequence starts from a blank screen, then every frame sends the
// tiles that changed since the one before. Synthetic: frames alternate between typing and scrolling the
// terminal (a scroll record and the newly revealed tiles).
std::vector<CodecBytes> parts() {
    std::vector<CodecBytes> out;
    for (const auto& seq : kn::bench::recordedScreens()) {
        if (seq.width != W || seq.height != H || seq.stride != kStride) {
            continue;
        }
        const std::vector<std::uint8_t> blank(kStride * H);
        const auto* before = &blank;
        for (const auto& frame : seq.frames) {
            CodecBytes body;
            appendChangedTiles(body, *before, frame);
            out.push_back(std::move(body));
            before = &frame;
        }
    }
    if (!out.empty()) {
        return out;
    }
    auto before = screen(11);
    for (int frame = 0; frame < 40; ++frame) {
        auto after = before;
        CodecBytes body;
        if (frame % 4 == 3) {  // scroll the terminal by two lines and write two new ones
            shiftRows(after.data(), kStride, 40, 92, 40, 60, 900, 980 - 32);
            fill(after, 40, 1008, 900, 32, 0xFF1E1E1E);
            text(after, 48, 1010, 880, 2, 0xFFD0D0D0, 100 + frame);
            ScreenCodec::appendScroll(body, 40, 900, 92, 60, 980 - 32);
        } else {  // type a few characters on the last line
            text(after, 48 + frame * 24, 1010, 24, 1, 0xFFD0D0D0, 200 + frame);
        }
        appendChangedTiles(body, before, after);
        out.push_back(std::move(body));
        before = std::move(after);
    }
    return out;
}

const std::vector<CodecBytes>& sampleParts() {
    static const auto p = parts();
    return p;
}

void BM_ZstdOneShotPerPart(benchmark::State& state) {
    std::size_t packed = 0, raw = 0;
    for (auto _ : state) {
        packed = raw = 0;
        for (const auto& body : sampleParts()) {
            auto out = zstdPack(body);
            packed += out ? out->size() : body.size();
            raw += body.size();
        }
    }
    state.counters["raw_bytes"] = static_cast<double>(raw);
    state.counters["packed_bytes"] = static_cast<double>(packed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
    state.SetLabel(kn::bench::contentLabel());
}
BENCHMARK(BM_ZstdOneShotPerPart)->Unit(benchmark::kMillisecond);

void BM_ZstdStreamParts(benchmark::State& state) {
    std::size_t packed = 0, raw = 0;
    for (auto _ : state) {
        ScreenCodec::ZstdStream stream;
        packed = raw = 0;
        for (const auto& body : sampleParts()) {
            auto out = stream.pack(body);
            packed += out->size();
            raw += body.size();
        }
    }
    state.counters["raw_bytes"] = static_cast<double>(raw);
    state.counters["packed_bytes"] = static_cast<double>(packed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
    state.SetLabel(kn::bench::contentLabel());
}
BENCHMARK(BM_ZstdStreamParts)->Unit(benchmark::kMillisecond);

// A frame pipeline's mix on a full 16,384-slot cache: two lookups per insert, keys drawn from a
// universe a little larger than the cache, so that lookups both hit and miss and inserts evict.
void BM_TileLRU(benchmark::State& state) {
    TileLRU<std::uint8_t> cache(kTileCacheSlots);
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> keys(1 << 16);
    for (auto& k : keys) {
        k = random() % 24'000 * 0x9E3779B97F4A7C15ull;
    }
    for (std::int64_t i = 0; i < kTileCacheSlots; ++i) {
        cache.insert(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull, 0);
    }
    std::size_t at = 0;
    for (auto _ : state) {
        const std::uint64_t key = keys[at++ & (keys.size() - 1)];
        if (at % 3 == 0) {
            if (!cache.get(key)) {
                cache.insert(key, 0);
            }
        } else {
            benchmark::DoNotOptimize(cache.get(key));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TileLRU);

}  // namespace
