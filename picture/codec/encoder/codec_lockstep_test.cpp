// The encoder feeding the decoder through an in-memory link: after every step both tile caches hold
// the same keys in the same order, and the decoder's picture equals the source on every tile the
// encoder counts exact.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

using ScreenCodec::Rect;

struct LockstepToggles {
    bool blocks, zstd, columns, stream;
};

struct Pair {
    dispatch::ManualClock clock;
    std::shared_ptr<ScreenCodecEncoder> encoder = ScreenCodecEncoder::make();
    std::shared_ptr<ScreenCodecDecoder> decoder = ScreenCodecDecoder::make();
    std::deque<CodecBytes> toViewer, toHost;
    std::shared_ptr<SharedSurface> shown;
    int frames = 0, refusals = 0, resends = 0;

    explicit Pair(LockstepToggles t) {
        encoder->hooks.send = [this](CodecBytes m) { toViewer.push_back(std::move(m)); };
        decoder->send = [this](CodecBytes m) {
            if (!m.empty() && m[0] == 12) ++refusals;
            if (!m.empty() && m[0] == 4) ++resends;
            toHost.push_back(std::move(m));
        };
        decoder->present = [this](std::shared_ptr<SharedSurface> s, std::int64_t, std::int64_t, bool complete,
                                  std::optional<std::vector<Rect>>) {
            shown = std::move(s);
            frames += complete ? 1 : 0;
        };
        encoder->setBlocks(t.blocks);
        encoder->setZstd(t.zstd);
        encoder->setColumns(t.columns);
        encoder->setStream(t.stream);
    }
    ~Pair() {
        decoder->end();
        clock.runUntilIdle();
    }
    std::int64_t pending() {
        std::int64_t count = 0;
        // Pending tiles and paced parts still waiting in the outbox.
        encoder->queue().async([&] { count = encoder->state().pendingCount + encoder->state().outboxBytes; });
        clock.runUntilIdle();
        return count;
    }
    void settle() {
        for (int step = 0; step < 3'000; ++step) {
            clock.runUntilIdle();
            while (!toViewer.empty()) {
                decoder->receive(toViewer.front());
                toViewer.pop_front();
                clock.runUntilIdle();
            }
            while (!toHost.empty()) {
                encoder->receiveViewerMessage(toHost.front());
                toHost.pop_front();
            }
            clock.runUntilIdle();
            if (toViewer.empty() && toHost.empty() && pending() == 0) {
                clock.advance(std::chrono::milliseconds(400));  // let the decoder show what it drew
                clock.runUntilIdle();
                // Timers that fired meanwhile (refinement, keeps) may have sent more: deliver it too.
                if (toViewer.empty() && toHost.empty()) return;
                continue;
            }
            clock.advance(std::chrono::milliseconds(17));
        }
        FAIL() << "the encoder never finished";
    }
    void expectLockstep(const std::shared_ptr<CapturedPicture>& source) {
        const auto& e = encoder->state();
        const auto& d = decoder->state();
        EXPECT_EQ(e.generation, d.generation);
        EXPECT_EQ(e.cache.keysInOrder(), d.cache.keysInOrder());
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->width(), source->image.width);
        const ScreenCodec::Grid grid{e.width, e.height, 64};
        for (std::int64_t tile = 0; tile < grid.tiles(); ++tile) {
            if (e.lossy[static_cast<std::size_t>(tile)] != 0) continue;
            const Rect r = grid.tileRect(tile);
            for (std::int64_t y = r.y; y < r.y + r.h; ++y) {
                const std::uint32_t* row = shown->row(y);
                for (std::int64_t x = r.x; x < r.x + r.w; ++x) {
                    const auto i = static_cast<std::size_t>(y * source->image.width + x);
                    ASSERT_EQ(row[x] | 0xFF000000u, pixelsOf(source)[i] | 0xFF000000u) << "tile " << tile;
                    ASSERT_EQ(e.mirror[i] | 0xFF000000u, row[x] | 0xFF000000u) << "tile " << tile;
                }
            }
        }
    }
};

class CodecLockstep : public ::testing::TestWithParam<LockstepToggles> {};

TEST_P(CodecLockstep, EncoderAndDecoderAgreeAfterEveryStep) {
    Pair pair(GetParam());
    auto desk = makePicture(330, 200);
    drawText(desk, {0, 0, 200, 64}, 1);
    drawPhoto(desk, {200, 64, 130, 136}, 2);
    pair.encoder->takeFrame(desk, std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(desk);

    // Typing, then the same text again (the cache answers), then a repeat of the whole picture.
    auto typed = copyOf(desk);
    drawText(typed, {70, 10, 20, 12}, 9);
    pair.encoder->takeFrame(typed, std::vector<Rect>{{70, 10, 20, 12}}, std::nullopt);
    pair.settle();
    pair.expectLockstep(typed);
    pair.encoder->takeFrame(copyOf(desk), std::vector<Rect>{{70, 10, 20, 12}}, std::nullopt);
    pair.settle();
    pair.expectLockstep(desk);
    pair.encoder->takeFrame(copyOf(desk), std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(desk);

    // A new size and a new grid.
    auto bigger = makePicture(400, 260);
    drawText(bigger, {0, 0, 400, 130}, 5);
    pair.encoder->takeFrame(bigger, std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(bigger);
    EXPECT_GE(pair.frames, 4);  // the repeat of an unchanged picture writes nothing
}

TEST(CodecLockstepCache, MoreDistinctTilesThanTheCacheHolds) {
    Pair pair(LockstepToggles{true, true, true, true});
    std::shared_ptr<CapturedPicture> last;
    for (std::uint32_t round = 0; round < 14; ++round) {
        auto next = makePicture(64 * 40, 64 * 32);
        drawText(next, {0, 0, 64 * 40, 64 * 32}, 300 + round);
        pair.encoder->takeFrame(next, std::nullopt, std::nullopt);
        pair.settle();
        last = next;
    }
    pair.expectLockstep(last);
}

TEST_P(CodecLockstep, ADraggedWindowTravelsAsAMove) {
    Pair pair(GetParam());
    std::int64_t bytes = 0;
    pair.encoder->hooks.send = [&](CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        pair.toViewer.push_back(std::move(m));
    };
    auto desktop = [](std::int64_t windowX) {
        auto p = makePicture(640, 400);
        drawText(p, {0, 0, 640, 400}, 11);
        drawPhoto(p, {windowX, 100, 200, 150}, 12);
        drawText(p, {windowX + 20, 120, 120, 40}, 13);
        return p;
    };
    auto first = desktop(100);
    pair.encoder->takeFrame(first, std::nullopt, WindowList{{7, Rect{100, 100, 200, 150}}});
    pair.settle();
    pair.expectLockstep(first);
    const std::int64_t firstBytes = bytes;
    bytes = 0;
    // Dragged 40 pixels right, the list in step with the picture.
    auto dragged = desktop(140);
    pair.encoder->takeFrame(dragged, std::vector<Rect>{{100, 100, 240, 150}}, WindowList{{7, Rect{140, 100, 200, 150}}});
    pair.settle();
    pair.expectLockstep(dragged);
    const auto& log = pair.encoder->state().moveLog;
    EXPECT_EQ(log.listed, 1);
    EXPECT_EQ(log.notFound + log.plain + log.behind, 0) << log.notFound << " " << log.plain << " " << log.behind << " frames " << pair.frames;
    EXPECT_LT(bytes * 4, firstBytes);
    // A window that changed its size as it moved is not searched.
    auto resized = desktop(140);
    pair.encoder->takeFrame(resized, std::vector<Rect>{{100, 100, 240, 150}}, WindowList{{7, Rect{150, 100, 210, 150}}});
    pair.settle();
    EXPECT_EQ(pair.encoder->state().moveLog.listed, 1);
}

TEST_P(CodecLockstep, AScrolledPageTravelsAsAScroll) {
    Pair pair(GetParam());
    std::int64_t bytes = 0;
    pair.encoder->hooks.send = [&](CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        pair.toViewer.push_back(std::move(m));
    };
    // A page of text in a window from row 40 to 440; the page is 900 rows long.
    auto page = makePicture(640, 900);
    drawText(page, {0, 0, 640, 900}, 21);
    auto shown = [&](std::int64_t top) {
        auto p = makePicture(640, 480);
        drawText(p, {0, 0, 640, 480}, 22);
        for (std::int64_t y = 40; y < 440; ++y)
            std::copy(pixelsOf(page) + (top + y - 40) * 640, pixelsOf(page) + (top + y - 40 + 1) * 640, pixelsOf(p) + y * 640);
        return p;
    };
    auto first = shown(0);
    pair.encoder->takeFrame(first, std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(first);
    const std::int64_t firstBytes = bytes;
    for (std::int64_t top : {37, 80, 20}) {  // down, down, back up
        bytes = 0;
        auto next = shown(top);
        pair.encoder->takeFrame(next, std::vector<Rect>{{0, 40, 640, 400}}, std::nullopt);
        pair.settle();
        pair.expectLockstep(next);
        EXPECT_LT(bytes * 3, firstBytes) << top;
    }
}

// Smooth scrolling by 2.5 rows: the scroll goes as whole rows, the tiles close to the blend are left as that
// scroll made them, and 0.15 s after the last such frame they go exactly.
TEST(CodecLockstepBlend, ASmoothScrollLeavesCloseTilesUntilItPauses) {
    Pair pair(LockstepToggles{true, true, true, true});
    auto page = makePicture(640, 900);
    drawText(page, {0, 0, 640, 900}, 31);
    // The window shows the page from `top` (a whole row plus a half: each row the mean of two).
    auto shown = [&](std::int64_t top, bool half) {
        auto p = makePicture(640, 480);
        drawText(p, {0, 0, 640, 480}, 32);
        for (std::int64_t y = 40; y < 440; ++y)
            for (std::int64_t x = 0; x < 640; ++x) {
                const std::uint32_t a = pixelsOf(page)[(top + y - 40) * 640 + x], b = pixelsOf(page)[(top + y - 39) * 640 + x];
                std::uint32_t v = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8)
                    v |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) * (half ? 1 : 0) + (half ? 1 : 0)) / (half ? 2 : 1)) << shift;
                pixelsOf(p)[y * 640 + x] = half ? v : a;
            }
        return p;
    };
    auto first = shown(10, false);
    pair.encoder->takeFrame(first, std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(first);
    auto next = shown(12, true);  // up by 2.5 rows
    pair.encoder->takeFrame(next, std::vector<Rect>{{0, 40, 640, 400}}, std::nullopt);
    pair.clock.runUntilIdle();
    std::size_t close = 0;
    pair.encoder->queue().async([&] {
        const auto& s = pair.encoder->state();
        close = s.approxTiles.size();
        EXPECT_EQ(s.approxLog.scrolls, 1);
        ASSERT_TRUE(s.lastFraction);
        EXPECT_NEAR(s.lastFraction->first, -2.5, 0.01);
    });
    pair.clock.runUntilIdle();
    EXPECT_GE(close, 40u);  // the 10 x 6 tiles wholly inside the scrolled rows, less the few too far off
    pair.settle();
    pair.encoder->queue().async([&] { close = pair.encoder->state().approxTiles.size(); });
    pair.clock.runUntilIdle();
    EXPECT_EQ(close, 0u);
    pair.expectLockstep(next);
}

// The viewer's tile store between sessions: the first session keeps the tiles it was told to keep; the
// next names them by hash when the viewer's summary holds enough of a chunk, and the decoder draws them
// from its store. A summary that holds only 3 of them is not used.
TEST(CodecLockstepStore, ALaterSessionNamesTheTilesTheViewerKept) {
    struct MemoryStore : TileStoreClient {
        std::map<std::uint64_t, Entry> entries;
        std::optional<Entry> lookup(std::uint64_t hash, std::int64_t, std::int64_t) override {
            auto it = entries.find(hash);
            return it == entries.end() ? std::nullopt : std::optional(it->second);
        }
        void put(std::vector<TileStoreItem> items) override {
            for (auto& item : items)
                if (!item.content.empty()) entries[item.hash] = {static_cast<std::uint8_t>(item.op), item.content, item.fine};
        }
        void markUsed(std::vector<std::uint64_t>) override {}
    };
    auto store = std::make_shared<MemoryStore>();
    auto screen = makePicture(640, 384);
    drawText(screen, {0, 0, 640, 384}, 51);
    auto session = [&](std::function<bool(std::uint64_t)> summary, int& disk) {
        Pair pair(LockstepToggles{true, true, true, false});
        std::int64_t bytes = 0;
        pair.encoder->hooks.send = [&](CodecBytes m) {
            bytes += static_cast<std::int64_t>(m.size());
            pair.toViewer.push_back(std::move(m));
        };
        pair.encoder->setStore(true, std::move(summary));
        pair.decoder->setStoreClient(store);
        pair.encoder->takeFrame(screen, std::nullopt, std::nullopt);
        pair.settle();
        pair.clock.advance(std::chrono::seconds(3));  // the keep list goes out after 2 s
        pair.settle();
        pair.expectLockstep(screen);
        disk = static_cast<int>(pair.decoder->takeDrawnCounts().disk);
        return bytes;
    };
    int disk = 0;
    const std::int64_t first = session(nullptr, disk);
    ASSERT_GE(store->entries.size(), 50u);
    EXPECT_EQ(disk, 0);
    std::set<std::uint64_t> three;
    for (const auto& [hash, entry] : store->entries)
        if (three.size() < 3) three.insert(hash);
    EXPECT_GT(session([three](std::uint64_t k) { return three.contains(k); }, disk) * 2, first);
    EXPECT_EQ(disk, 0);
    const std::int64_t named = session([store](std::uint64_t k) { return store->entries.contains(k); }, disk);
    EXPECT_GE(disk, 50);
    EXPECT_LT(named * 4, first);
}

TEST_P(CodecLockstep, RowsScrolledBackComeFromTheViewersMemory) {
    Pair pair(GetParam());
    pair.encoder->setScrollBack(true);
    std::int64_t bytes = 0;
    pair.encoder->hooks.send = [&](CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        pair.toViewer.push_back(std::move(m));
    };
    // A page of text and photos in a window from row 64 to 448; the page is 1,200 rows long.
    auto page = makePicture(640, 1'200);
    drawText(page, {0, 0, 640, 1'200}, 41);
    drawPhoto(page, {64, 300, 256, 200}, 42);
    auto shown = [&](std::int64_t top) {
        auto p = makePicture(640, 512);
        drawText(p, {0, 0, 640, 512}, 43);
        for (std::int64_t y = 64; y < 448; ++y)
            std::copy(pixelsOf(page) + (top + y - 64) * 640, pixelsOf(page) + (top + y - 64 + 1) * 640, pixelsOf(p) + y * 640);
        return p;
    };
    auto first = shown(0);
    pair.encoder->takeFrame(first, std::nullopt, std::nullopt);
    pair.settle();
    pair.expectLockstep(first);
    auto down = shown(192);
    pair.encoder->takeFrame(down, std::vector<Rect>{{0, 64, 640, 384}}, std::nullopt);
    pair.settle();
    pair.expectLockstep(down);
    EXPECT_EQ(pair.encoder->state().recallLog.pixels, 0);
    bytes = 0;
    // Back to the top: the rows that left come back from the viewer's memory.
    auto back = shown(0);
    pair.encoder->takeFrame(back, std::vector<Rect>{{0, 64, 640, 384}}, std::nullopt);
    pair.settle();
    pair.expectLockstep(back);
    EXPECT_EQ(pair.encoder->state().recallLog.pixels, 640 * 192);
    EXPECT_EQ(pair.encoder->state().recallLog.tiles, 10 * 3);
    EXPECT_LT(bytes, 2'000);
}

// A stand-in intra coder: each band's pixels as they are, in the sample; the band numbered `failing`
// yields no picture. Its decoder reads them back.
struct RawIntraCoder : IntraBandCoder {
    ScreenCodec::IntraKind k;
    std::size_t failing;
    int calls = 0;
    RawIntraCoder(ScreenCodec::IntraKind kind, std::size_t fail) : k(kind), failing(fail) {}
    ScreenCodec::IntraKind kind() const override { return k; }
    std::vector<std::optional<CodedIntraPicture>> encodeBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                             const std::vector<IntraBand>& bands) override {
        ++calls;
        std::vector<std::optional<CodedIntraPicture>> out;
        for (std::size_t b = 0; b < bands.size(); ++b) {
            if (b == failing) {
                out.emplace_back();
                continue;
            }
            const IntraBand& band = bands[b];
            CodedIntraPicture p{k, band.x, band.y, band.w, band.h, 4, {}, {}};
            for (std::int64_t y = band.y; y < band.y + band.h; ++y) {
                const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * bytesPerRow + band.x * 4;
                p.sample.insert(p.sample.end(), row, row + band.w * 4);
            }
            out.push_back(std::move(p));
        }
        return out;
    }
};
struct RawIntraDecoder : IntraDecoder {
    std::optional<Picture> decode(const ScreenCodec::IntraPicture& p) override {
        if (static_cast<std::int64_t>(p.sample.size()) != p.w * p.h * 4) return std::nullopt;
        Picture out;
        out.pixels.resize(static_cast<std::size_t>(p.w * p.h));
        std::memcpy(out.pixels.data(), p.sample.data(), p.sample.size());
        out.stride = p.w;
        return out;
    }
};

TEST(CodecLockstepIntra, CoarsePicturesCarryTheirTilesAndAFailedBandFallsBackToTiles) {
    for (std::size_t failing : {std::size_t{99}, std::size_t{1}}) {
        SCOPED_TRACE(failing);
        Pair pair(LockstepToggles{true, true, true, true});
        auto coder = std::make_shared<RawIntraCoder>(ScreenCodec::IntraKind::h264, failing);
        pair.encoder->hooks.makeIntraEncoder = [&](ScreenCodec::IntraKind, std::shared_ptr<IntraBandCoder>) { return coder; };
        pair.decoder->makeIntraDecoder = [] { return std::make_unique<RawIntraDecoder>(); };
        pair.encoder->setIntraCodecs({"h264"});
        // Two bands of 8 tile rows, all photo: the first picture starts coarse (no round trip known).
        auto picture = makePicture(320, 1'024);
        drawPhoto(picture, {0, 0, 320, 1'024}, 51);
        pair.encoder->takeFrame(picture, std::nullopt, std::nullopt);
        pair.clock.runUntilIdle();  // the first pass; the counters close with the refinement
        const auto log = pair.encoder->state().intraLog;
        pair.settle();
        EXPECT_EQ(coder->calls, 1);
        EXPECT_EQ(log.bands, failing == 1 ? 1 : 2);
        EXPECT_EQ(log.fallback, failing == 1 ? 40 : 0);
        pair.expectLockstep(picture);
        // Refined once settled: every tile exact on both ends.
        for (int step = 0; step < 40 && pair.encoder->state().coarseCount > 0; ++step) pair.settle();
        EXPECT_EQ(pair.encoder->state().coarseCount, 0);
        EXPECT_EQ(pair.resends, 0);
        pair.expectLockstep(picture);
    }
}

TEST(CodecLockstepIntra, ExactTilesTravelAsBandsOnlyWhenPackingPays) {
    for (double rate : {62'500.0, 900'000.0}) {
        SCOPED_TRACE(rate);
        Pair pair(LockstepToggles{true, true, true, true});
        RawIntraCoder raw(ScreenCodec::IntraKind::lzma, 99);
        int packed = 0;
        pair.encoder->hooks.packBandLZMA = [&](const std::uint8_t* pixels, std::size_t bytesPerRow, const IntraBand& band) {
            ++packed;
            return raw.encodeBands(pixels, bytesPerRow, {band})[0];
        };
        pair.decoder->makeIntraDecoder = [] { return std::make_unique<RawIntraDecoder>(); };
        pair.encoder->setIntraCodecs({"lzma"});
        pair.encoder->queue().async([&] { pair.encoder->mutableState().rate = rate; });
        auto picture = makePicture(640, 512);
        drawText(picture, {0, 0, 640, 512}, 61);
        pair.encoder->takeFrame(picture, std::nullopt, std::nullopt);
        pair.settle();
        EXPECT_EQ(packed, rate < 100'000 ? 1 : 0);
        pair.expectLockstep(picture);
        EXPECT_EQ(pair.resends, 0);
    }
}

TEST(CodecLockstepQuarters, ContentShiftedByHalfATileComesFromCachedQuarters) {
    std::vector<std::int64_t> sent;
    for (bool quarters : {false, true}) {
        Pair pair(LockstepToggles{true, true, true, true});
        pair.encoder->setQuarters(quarters);
        std::int64_t bytes = 0;
        pair.encoder->hooks.send = [&](CodecBytes m) {
            bytes += static_cast<std::int64_t>(m.size());
            pair.toViewer.push_back(std::move(m));
        };
        // Blocks of 32 x 32 pixels, each its own photo; then all of it 32 pixels to the right.
        auto blocks = [](std::int64_t shift) {
            auto p = makePicture(384, 128);
            for (std::int64_t by = 0; by < 4; ++by)
                for (std::int64_t bx = 0; bx < 12; ++bx) {
                    const std::int64_t from = bx - shift;
                    drawPhoto(p, {bx * 32, by * 32, 32, 32}, static_cast<std::uint32_t>(100 + by * 20 + (from + 20) % 20));
                }
            return p;
        };
        auto first = blocks(0);
        pair.encoder->takeFrame(first, std::nullopt, std::nullopt);
        pair.settle();
        bytes = 0;
        auto shifted = blocks(1);
        pair.encoder->takeFrame(shifted, std::nullopt, std::nullopt);
        pair.settle();
        pair.expectLockstep(shifted);
        EXPECT_EQ(pair.resends, 0);
        sent.push_back(bytes);
    }
    EXPECT_LT(sent[1] * 2, sent[0]) << sent[0] << " " << sent[1];
}

class CodecLockstepLow : public ::testing::TestWithParam<LockstepToggles> {};

TEST_P(CodecLockstepLow, LowModeTilesGoHalfSizeAndAreRefinedOnceSettled) {
    Pair pair(GetParam());
    pair.encoder->setLowTiles(true);
    auto picture = makePicture(384, 256);
    drawPhoto(picture, {0, 0, 384, 256}, 31);
    drawText(picture, {0, 0, 128, 64}, 32);
    pair.encoder->takeFrame(picture, std::nullopt, std::nullopt);
    pair.settle();
    EXPECT_GT(pair.encoder->state().coarseCount, 0);
    SCOPED_TRACE("first");
    pair.expectLockstep(picture);
    // Over the next seconds the coarse tiles are coded again, 24 at a time, 0.12 s apart at most.
    for (int step = 0; step < 40 && pair.encoder->state().coarseCount > 0; ++step) pair.settle();
    EXPECT_EQ(pair.encoder->state().coarseCount, 0);
    EXPECT_EQ(pair.refusals, 0);
    EXPECT_EQ(pair.resends, 0);
    pair.expectLockstep(picture);
}

INSTANTIATE_TEST_SUITE_P(Switches, CodecLockstepLow,
                         ::testing::Values(LockstepToggles{false, true, false, false}, LockstepToggles{true, true, true, false},
                                           LockstepToggles{true, true, true, true}));

INSTANTIATE_TEST_SUITE_P(Switches, CodecLockstep,
                         ::testing::Values(LockstepToggles{false, true, false, false}, LockstepToggles{true, true, true, false},
                                           LockstepToggles{false, true, true, true}, LockstepToggles{true, true, true, true}));

}  // namespace
}  // namespace kn
