#include "picture/codec/decoder/screen_codec_decoder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <lcms2.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "picture/codec/decoder/packed_tile.h"
#include "picture/codec/pixel_routines.h"
#include "picture/codec/testdata/vector_messages.h"

namespace kn {
namespace {

using namespace ScreenCodec;

std::string hex(std::uint64_t v) { return fmt::format("{:#018x}", v); }

struct Fixture {
    dispatch::ManualClock clock;
    std::shared_ptr<ScreenCodecDecoder> decoder = ScreenCodecDecoder::make();
    std::vector<CodecBytes> sent;
    Fixture() {
        decoder->send = [this](CodecBytes b) { sent.push_back(std::move(b)); };
    }
    void take(CodecView message) {
        decoder->receive(message);
        clock.runUntilIdle();
    }
    std::uint64_t frontHash() {
        const auto& s = decoder->state();
        const auto& surface = *s.surfaces.at(static_cast<std::size_t>(s.front));
        return hashPixels(surface.base(), surface.bytesPerRow(), 0, 0, s.width, s.height);
    }
};

class DecoderVectors : public testing::TestWithParam<const char*> {};

TEST_P(DecoderVectors, GiveThePicturesAndCacheOrderOfTheVectors) {
    const std::string name = GetParam();
    std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".json");
    const auto expected = nlohmann::json::parse(file);
    Fixture f;
    for (const auto& m : loadVectorMessages(name)) {
        f.take(m);
    }
    f.decoder->queue().async([&] { f.decoder->showFrame(std::nullopt); });
    f.clock.runUntilIdle();
    if (!expected["cache"].is_null()) {
        std::vector<std::string> order;
        for (auto key : f.decoder->state().cache.keysInOrder()) {
            order.push_back(hex(key));
        }
        EXPECT_EQ(nlohmann::json(order), expected["cache"]);
    }
    if (!expected["picture"].is_null()) {
        EXPECT_EQ(hex(f.frontHash()), expected["picture"].get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecoderVectors, testing::Values("records", "flags", "evictions", "columns", "parse_only", "columns_parse_only"));

// A small picture of 3 x 2 tiles of 64 pixels, with batches written by the encoder's own writers.
constexpr std::uint8_t kGen = 7;
constexpr std::uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

struct Batch {
    CodecBytes body;
    Batch& solid(std::uint16_t tile, std::uint64_t hash, std::uint32_t color, bool keep = false) {
        appendTileRecord(body, tile, opByte(Op::solid, keep), hash);
        appendSolidBody(body, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
        return *this;
    }
    Batch& tileOnly(std::uint16_t tile, Op op, std::uint64_t hash) {
        appendTileRecord(body, tile, opByte(op), hash);
        return *this;
    }
    Batch& badJpeg(std::uint16_t tile, std::uint64_t hash) {
        appendTileRecord(body, tile, opByte(Op::jpeg), hash);
        const CodecBytes junk{1, 2, 3, 4};
        appendLengthPrefixedBody(body, junk);
        return *this;
    }
    Batch& patch(std::uint16_t tile, std::uint64_t hash, std::uint8_t x, std::uint8_t y, int w, int h, std::uint32_t color) {
        appendTileRecord(body, tile, opByte(Op::patch), hash);
        appendPatchHead(body, x, y, w, h, Op::solid);
        appendSolidBody(body, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
        return *this;
    }
    Batch& refine(std::uint16_t tile, std::uint64_t hash, std::uint32_t color) {
        appendTileRecord(body, tile, opByte(Op::refine), hash);
        body.push_back(static_cast<std::uint8_t>(Op::solid));
        appendSolidBody(body, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
        return *this;
    }
    // codes: 0 keep, 1 (hash, quarter) from the cache, 2 a solid colour.
    struct Q {
        int code = 0;
        std::uint64_t hash = 0;
        std::uint8_t quarter = 0;
        std::uint32_t color = 0;
    };
    Batch& quarters(std::uint16_t tile, std::uint64_t hash, std::array<Q, 4> parts) {
        appendTileRecord(body, tile, opByte(Op::quarters), hash);
        std::uint8_t mask = 0;
        for (int q = 0; q < 4; ++q) {
            mask = static_cast<std::uint8_t>(mask | parts[static_cast<std::size_t>(q)].code << (2 * q));
        }
        body.push_back(mask);
        for (const auto& p : parts) {
            if (p.code == 1) {
                appendUInt64LE(p.hash, body);
                body.push_back(p.quarter);
            } else if (p.code == 2) {
                body.push_back(static_cast<std::uint8_t>(Op::solid));
                appendSolidBody(body, p.color & 0xFF, (p.color >> 8) & 0xFF, (p.color >> 16) & 0xFF);
            }
        }
        return *this;
    }
    Batch& move(int sx, int sy, int w, int h, int dx, int dy) {
        appendMove(body, static_cast<std::uint16_t>(sx), static_cast<std::uint16_t>(sy), static_cast<std::uint16_t>(w),
                   static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(dx), static_cast<std::uint16_t>(dy));
        return *this;
    }
    Batch& keep(std::vector<std::uint16_t> tiles) {
        appendKeepList(body, tiles);
        return *this;
    }
    Batch& intraImage(IntraKind kind, int x, int y, int w, int h, int tiles) {
        static const CodecBytes sample{0, 0, 0, 1, 0x65};
        IntraPicture p{kind, x, y, w, h, 4, {}, sample};
        appendIntraImage(body, p, static_cast<std::uint16_t>(tiles));
        return *this;
    }
};

CodecBytes part(std::uint32_t frame, const CodecBytes& body, bool complete = true, std::uint8_t gen = kGen) {
    Packed packed{body, static_cast<std::uint32_t>(body.size()), kFlagStored};
    return cutPart(packed, gen, frame, complete, kPartMessageBytes).front();
}

CodecBytes setupOf(std::uint16_t w = 192, std::uint16_t h = 128, std::uint8_t gen = kGen) {
    Setup s;
    s.generation = gen;
    s.width = w;
    s.height = h;
    return setupMessage(s);
}

class FakeStore : public TileStoreClient {
public:
    std::map<std::uint64_t, Entry> entries;
    std::vector<std::vector<TileStoreItem>> puts;
    std::vector<std::vector<std::uint64_t>> used;
    std::optional<Entry> lookup(std::uint64_t hash, std::int64_t, std::int64_t) override {
        auto it = entries.find(hash);
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    void put(std::vector<TileStoreItem> items) override { puts.push_back(std::move(items)); }
    void markUsed(std::vector<std::uint64_t> hashes) override { used.push_back(std::move(hashes)); }
};

class FakeIntra : public IntraDecoder {
public:
    std::optional<Picture> picture;
    std::optional<Picture> decode(const IntraPicture&) override { return picture; }
};

struct Small : Fixture {
    std::uint32_t frame = 0;
    std::vector<std::pair<bool, std::optional<std::vector<Rect>>>> presented;
    Small() {
        decoder->present = [this](std::shared_ptr<SharedSurface>, std::int64_t, std::int64_t, bool complete,
                                  std::optional<std::vector<Rect>> rects) { presented.push_back({complete, rects}); };
        take(setupOf());
    }
    void batch(const Batch& b, bool complete = true) { take(part(++frame, b.body, complete)); }
    const ScreenCodecDecoder::State& st() { return decoder->state(); }
    std::vector<std::uint64_t> order() { return st().cache.keysInOrder(); }
    std::uint32_t pixel(std::int64_t x, std::int64_t y) {
        const auto& s = st();
        const auto index = s.backLocked ? s.back : s.front;
        return s.surfaces[static_cast<std::size_t>(index)]->row(y)[x];
    }
    // The resend requests sent, as (tile, hash) pairs.
    std::vector<std::pair<int, std::uint64_t>> resends() {
        std::vector<std::pair<int, std::uint64_t>> out;
        for (const auto& m : sent) {
            if (m[0] != 4) continue;
            Reader r{CodecView(m)};
            r.u8(), r.u8();
            const auto count = *r.u16();
            for (int i = 0; i < count; ++i) {
                const auto t = *r.u16();
                out.push_back({t, *r.u64()});
            }
        }
        return out;
    }
    void onQueue(std::function<void()> f) {
        decoder->queue().async([f = std::move(f)] { f(); });
        clock.runUntilIdle();
    }
};

TEST(ScreenCodecDecoderRecords, CacheOperationsFollowTheRecordsInOrder) {
    Small f;
    // insert 1, insert 2, get 1 (front), set 2 (front), peek 1 (no move) with insert 3, patch inserts 4.
    f.batch(Batch{}.solid(0, 1, kRed).solid(1, 2, kBlue).tileOnly(2, Op::cached, 1));
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{1, 2}));
    f.batch(Batch{}.refine(1, 2, kGreen));
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2, 1}));
    f.batch(Batch{}.quarters(3, 3, {Batch::Q{1, 1, 0}, {2, 0, 0, kBlue}, {1, 2, 3}, {2, 0, 0, kRed}}));
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{3, 2, 1}));
    f.batch(Batch{}.patch(0, 4, 8, 8, 4, 4, kBlue));
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{4, 3, 2, 1}));
    EXPECT_EQ(f.pixel(2 * 64, 0), kRed);          // tile 2 from the cache
    EXPECT_EQ(f.pixel(64, 0), kGreen);            // refined
    EXPECT_EQ(f.pixel(0, 64), kRed);              // quarter 0 of tile 3 from hash 1
    EXPECT_EQ(f.pixel(32, 64), kBlue);            // coded quarter
    EXPECT_EQ(f.pixel(32, 96 + 31), kRed);
    EXPECT_EQ(f.pixel(8, 8), kBlue);              // the patch
    EXPECT_EQ(f.pixel(12, 12), kRed);
    EXPECT_TRUE(f.st().wrong.empty());
    EXPECT_TRUE(f.resends().empty());
    // The patched tile went into the cache as read-back pixels.
    auto patched = f.st().cache.peek(4);
    ASSERT_TRUE(patched && std::holds_alternative<PixelTile>(*patched));
    EXPECT_EQ(std::get<PixelTile>(*patched).pixels[8 * 64 + 8], kBlue);
}

TEST(ScreenCodecDecoderRecords, TilesThatCannotBeDrawnAreAskedForAgainAndTheBatchGoesOn) {
    Small f;
    f.batch(Batch{}.solid(0, 1, kRed));
    // A content that does not decode in the middle, an unknown cached key, and a cached missing value.
    f.batch(Batch{}.solid(1, 2, kBlue).badJpeg(2, 3).tileOnly(3, Op::cached, 99).solid(4, 5, kGreen).tileOnly(5, Op::cached, 3));
    EXPECT_EQ(f.pixel(64, 0), kBlue);
    EXPECT_EQ(f.pixel(64, 64), kGreen);  // drawn after the damaged one
    EXPECT_EQ(f.st().wrong, (std::set<std::int64_t>{2, 3, 5}));
    EXPECT_EQ(f.resends(), (std::vector<std::pair<int, std::uint64_t>>{{2, 3}, {3, 99}, {5, 3}}));
    // The lost content took its insert with a missing value; the unknown key moved nothing.
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{3, 5, 2, 1}));
    EXPECT_TRUE(std::holds_alternative<MissingTile>(*f.st().cache.peek(3)));
    // A record that cannot be parsed ends the batch, but the repairs gathered before it still go out.
    f.sent.clear();
    Batch b;
    b.tileOnly(0, Op::cached, 1234);
    b.body.push_back(0xFF);
    f.batch(b);
    EXPECT_EQ(f.resends(), (std::vector<std::pair<int, std::uint64_t>>{{0, 1234}}));
    // A whole new content repairs a wrong tile.
    f.batch(Batch{}.solid(2, 6, kRed));
    EXPECT_FALSE(f.st().wrong.contains(2));
}

TEST(ScreenCodecDecoderRecords, QuartersOfAWrongTile) {
    Small f;
    f.batch(Batch{}.tileOnly(0, Op::cached, 77));  // tile 0 wrong
    f.sent.clear();
    f.batch(Batch{}.quarters(0, 8, {Batch::Q{2, 0, 0, kRed}, {0}, {2, 0, 0, kRed}, {2, 0, 0, kRed}}));
    EXPECT_TRUE(f.st().wrong.contains(0));
    EXPECT_EQ(f.resends(), (std::vector<std::pair<int, std::uint64_t>>{{0, 8}}));
    EXPECT_TRUE(std::holds_alternative<MissingTile>(*f.st().cache.peek(8)));
    f.batch(Batch{}.quarters(0, 9, {Batch::Q{2, 0, 0, kRed}, {2, 0, 0, kRed}, {2, 0, 0, kRed}, {2, 0, 0, kBlue}}));
    EXPECT_FALSE(f.st().wrong.contains(0));
    EXPECT_TRUE(std::holds_alternative<PixelTile>(*f.st().cache.peek(9)));
}

TEST(ScreenCodecDecoderRecords, MovesSpreadWrongTilesAndForgetCandidates) {
    Small f;
    auto store = std::make_shared<FakeStore>();
    f.decoder->setStoreClient(store);
    f.batch(Batch{}.tileOnly(0, Op::cached, 77).solid(1, 2, kRed, true).solid(4, 3, kBlue, true));
    f.sent.clear();
    // Tile 0's half moves onto tiles 1 and 4's column; tile 1's candidate is forgotten by the move.
    f.batch(Batch{}.move(32, 0, 32, 64, 96, 32).keep({1, 4}));
    auto r = f.resends();
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (std::vector<std::pair<int, std::uint64_t>>{{1, 0}, {4, 0}}));
    EXPECT_EQ(f.st().wrong, (std::set<std::int64_t>{0, 1, 4}));
    f.clock.runUntilIdle();
    EXPECT_TRUE(store->puts.empty());  // both candidates lay under the move
    f.batch(Batch{}.solid(2, 5, kGreen, true).keep({2, 2}));
    ASSERT_EQ(store->puts.size(), 1u);
    ASSERT_EQ(store->puts[0].size(), 1u);
    EXPECT_EQ(store->puts[0][0].hash, 5u);
    EXPECT_EQ(store->puts[0][0].op, Op::solid);
    EXPECT_EQ(store->puts[0][0].content.size(), 3u);
    f.decoder->touchShownTiles();
    f.clock.runUntilIdle();
    ASSERT_EQ(store->used.size(), 1u);
    EXPECT_EQ(store->used[0], (std::vector<std::uint64_t>{77, 5}));  // tiles 1 and 4 were forgotten
}

TEST(ScreenCodecDecoderRecords, StoredTilesComeFromTheStoreOrAreAskedFor) {
    Small f;
    auto store = std::make_shared<FakeStore>();
    store->entries[41] = {static_cast<std::uint8_t>(Op::solid), {0x00, 0xFF, 0x00}, 0};
    f.decoder->setStoreClient(store);
    f.batch(Batch{}.tileOnly(0, Op::stored, 41).tileOnly(1, Op::stored, 42));
    EXPECT_EQ(f.pixel(0, 0), kGreen);
    EXPECT_EQ(f.st().wrong, (std::set<std::int64_t>{1}));
    EXPECT_EQ(f.resends(), (std::vector<std::pair<int, std::uint64_t>>{{1, 42}}));
    EXPECT_EQ(f.decoder->takeDrawnCounts().disk, 2);
}

TEST(ScreenCodecDecoderRecords, IntraPicturesGiveTilesUntilTheirCountIsUsed) {
    Small f;
    auto fake = new FakeIntra;
    f.decoder->makeIntraDecoder = [fake] { return std::unique_ptr<IntraDecoder>(fake); };
    IntraDecoder::Picture picture{std::vector<std::uint32_t>(192 * 64, kBlue), 192};
    picture.pixels[0] = kRed;
    fake->picture = picture;
    f.batch(Batch{}.intraImage(IntraKind::h264, 0, 0, 192, 64, 3).tileOnly(0, Op::intra, 10).tileOnly(1, Op::intra, 11));
    EXPECT_EQ(f.st().intraPictures.size(), 1u);
    f.batch(Batch{}.tileOnly(2, Op::intra, 12));
    EXPECT_TRUE(f.st().intraPictures.empty());  // dropped after its third tile
    EXPECT_EQ(f.pixel(0, 0), kRed);
    EXPECT_EQ(f.pixel(150, 10), kBlue);
    EXPECT_TRUE(f.resends().empty());
    // No picture covers the tile; an LZMA tile asked of a hardware picture; a picture short of its size.
    fake->picture = IntraDecoder::Picture{std::vector<std::uint32_t>(192 * 63, kBlue), 192};
    f.batch(Batch{}.tileOnly(3, Op::intra, 13).intraImage(IntraKind::h264, 0, 0, 192, 64, 1).tileOnly(0, Op::intraExact, 14)
                .tileOnly(0, Op::intra, 15));
    EXPECT_EQ(f.resends(), (std::vector<std::pair<int, std::uint64_t>>{{3, 13}, {0, 14}, {0, 15}}));
    EXPECT_TRUE(f.st().intraPictures.empty());
}

TEST(ScreenCodecDecoderRecords, ResendListsGoOutInMessagesOf4000) {
    Small f;
    std::vector<ResendEntry> list(4001, ResendEntry{1, 2});
    f.onQueue([&] { f.decoder->sendResend(list); });
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[0].size(), 4u + 10 * 4000);
    EXPECT_EQ(f.sent[1].size(), 14u);
    EXPECT_EQ(f.sent[1][1], kGen);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecDecoderSurfaces, BackSurfaceChoiceWithUseCountsHeld) {
    Small f;
    f.batch(Batch{}.solid(0, 1, kRed));
    EXPECT_EQ(f.st().front, 0);  // the first frame went into surface 0
    // The display holds surface 1: with two surfaces a third is made.
    auto s1 = f.st().surfaces[1];
    s1->incrementUseCount();
    f.batch(Batch{}.solid(1, 2, kRed));
    EXPECT_EQ(f.st().surfaces.size(), 3u);
    EXPECT_EQ(f.st().front, 2);
    // Surfaces 0 and 1 free: the one presented last (0) is taken, never the front.
    s1->decrementUseCount();
    f.batch(Batch{}.solid(2, 3, kRed));
    EXPECT_EQ(f.st().front, 0);
    // All but the front held, three exist: the one presented longest ago (1, never) is drawn into.
    f.st().surfaces[1]->incrementUseCount();
    f.st().surfaces[2]->incrementUseCount();
    f.batch(Batch{}.solid(3, 4, kRed));
    EXPECT_EQ(f.st().front, 1);
    EXPECT_EQ(f.st().surfaces.size(), 3u);
    f.st().surfaces[1]->decrementUseCount();
    f.st().surfaces[2]->decrementUseCount();
    f.st().surfaces[2]->incrementUseCount();
    f.st().surfaces[0]->incrementUseCount();
    f.batch(Batch{}.solid(4, 5, kRed));
    EXPECT_EQ(f.st().front, 2);  // shown at 2, before surface 0's 3
    // Every tile on every surface shows what was drawn, through the stale copies.
    for (const auto& surface : {f.st().surfaces[2]}) {
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(surface->row((t / 3) * 64)[(t % 3) * 64], kRed) << t;
        }
    }
}

TEST(ScreenCodecDecoderSurfaces, StaleTilesAreCopiedOnlyJustBeforeTheyAreDrawn) {
    Small f;
    f.batch(Batch{}.solid(0, 1, kRed).solid(1, 2, kRed).solid(2, 3, kRed).solid(3, 4, kRed).solid(4, 5, kRed).solid(5, 6, kRed));
    // Frame 2 goes into surface 1; exactly the first frame's tiles are stale.
    f.batch(Batch{}.solid(0, 7, kBlue), false);
    EXPECT_EQ(f.st().back, 1);
    EXPECT_TRUE(f.st().backLocked);
    EXPECT_EQ(f.st().staleCount, 5);
    EXPECT_EQ(f.pixel(64, 0), 0u);  // tile 1 not yet copied
    // A patch inside a stale tile copies that tile first.
    f.batch(Batch{}.patch(1, 8, 0, 0, 8, 8, kGreen), false);
    EXPECT_EQ(f.pixel(64, 0), kGreen);
    EXPECT_EQ(f.pixel(64 + 20, 20), kRed);
    EXPECT_EQ(f.pixel(128, 0), 0u);
    EXPECT_EQ(f.presented.size(), 1u);
    f.batch(Batch{});  // the frame completes: the rest is copied
    EXPECT_EQ(f.st().staleCount, 0);
    EXPECT_EQ(f.pixel(128, 0), kRed);
    EXPECT_EQ(f.pixel(0, 0), kBlue);
    EXPECT_EQ(f.presented.size(), 2u);
    // Presenting again without drawing does nothing.
    f.onQueue([&] { f.decoder->showFrame(9); });
    EXPECT_EQ(f.presented.size(), 2u);
}

TEST(ScreenCodecDecoderSurfaces, ChangedRectanglesOfEachHandOver) {
    dispatch::ManualClock clock;
    auto decoder = ScreenCodecDecoder::make();
    std::vector<std::optional<std::vector<Rect>>> got;
    std::vector<bool> complete;
    decoder->present = [&](std::shared_ptr<SharedSurface> s, std::int64_t, std::int64_t, bool c,
                           std::optional<std::vector<Rect>> r) {
        EXPECT_TRUE(s->isInUse());  // held for the hand-over
        got.push_back(r);
        complete.push_back(c);
    };
    decoder->receive(setupOf(640, 448));  // 10 x 7 tiles
    clock.runUntilIdle();
    const auto frame = [&](std::vector<int> tiles) {
        Batch b;
        for (int t : tiles) b.solid(static_cast<std::uint16_t>(t), static_cast<std::uint64_t>(t + 1000 * got.size()), kRed);
        static std::uint32_t n = 0;
        decoder->receive(part(++n, b.body));
        clock.runUntilIdle();
    };
    frame({0});
    frame({24, 25, 26, 34, 35, 36, 51});
    frame({10, 11, 23, 24});
    frame({10, 11, 22, 23});
    frame({});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], std::nullopt);
    EXPECT_EQ(got[1], (std::vector<Rect>{{256, 128, 192, 128}, {64, 320, 64, 64}}));
    EXPECT_EQ(got[2], (std::vector<Rect>{{0, 64, 128, 64}, {192, 128, 128, 64}}));
    EXPECT_EQ(got[3], (std::vector<Rect>{{0, 64, 256, 128}}));
    EXPECT_EQ(got[4], (std::vector<Rect>{}));
    EXPECT_FALSE(complete.back());
    Batch all;
    for (int t = 0; t < 70; ++t) all.solid(static_cast<std::uint16_t>(t), 5000 + t, kBlue);
    decoder->receive(part(100, all.body));
    clock.runUntilIdle();
    EXPECT_TRUE(complete.back());
    for (const auto& s : decoder->state().surfaces) EXPECT_FALSE(s->isInUse());
}

TEST(ScreenCodecDecoderSurfaces, MovesReadFromTheFrontUntilSomethingElseIsDrawn) {
    Small f;
    f.batch(Batch{}.solid(0, 1, kRed).solid(1, 2, kBlue).solid(2, 3, kGreen).solid(3, 4, kRed).solid(4, 5, kRed).solid(5, 6, kRed));
    // Onto tile 5 after only moves: from the front surface; the slow path gives the same picture.
    f.batch(Batch{}.move(0, 0, 64, 64, 128, 64).move(64, 0, 64, 64, 128, 0));
    EXPECT_EQ(f.pixel(128, 64), kRed);
    EXPECT_EQ(f.pixel(128, 0), kBlue);
    f.batch(Batch{}.solid(0, 7, kGreen).move(128, 0, 64, 64, 0, 64).move(0, 64, 64, 64, 64, 64));
    EXPECT_EQ(f.pixel(0, 64), kBlue);
    EXPECT_EQ(f.pixel(64, 64), kBlue);
    EXPECT_EQ(f.pixel(0, 0), kGreen);
    EXPECT_EQ(f.pixel(128, 64), kRed);
}

TEST(ScreenCodecDecoderFrames, APresentationWaitsForANewerFrameAlreadyIn) {
    Small f;
    f.sent.clear();
    f.decoder->receive(part(1, Batch{}.solid(0, 1, kRed).body));
    f.decoder->receive(part(2, Batch{}.solid(1, 2, kBlue).body));
    // The arrival reports left on the receiving thread, before any decoding.
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[0], (CodecBytes{5, kGen, 1, 0, 0, 0}));
    EXPECT_EQ(f.sent[1], (CodecBytes{5, kGen, 2, 0, 0, 0}));
    f.clock.runUntilIdle();
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[2], (CodecBytes{2, kGen, 2, 0, 0, 0}));  // only the newer frame is confirmed
    EXPECT_EQ(f.presented.size(), 1u);
    EXPECT_EQ(f.pixel(0, 0), kRed);
    // A deferred frame followed by a setup is never presented.
    f.decoder->receive(part(3, Batch{}.solid(0, 3, kRed).body));
    f.decoder->receive(part(4, Batch{}.solid(0, 4, kRed).body, false));  // not complete: no arrival
    f.decoder->receive(CodecBytes{1, kGen, 5, 0, 0, 0, kFlagComplete | kFlagMore, 0, 0, 0, 0});
    f.decoder->receive(setupOf());
    f.clock.runUntilIdle();
    EXPECT_EQ(f.presented.size(), 1u);
    EXPECT_EQ(f.sent.back(), (CodecBytes{5, kGen, 5, 0, 0, 0}));
}

TEST(ScreenCodecDecoderFrames, LongFramesShowProgressWithoutConfirmation) {
    Small f;
    f.sent.clear();
    f.batch(Batch{}.solid(0, 1, kRed), false);
    EXPECT_TRUE(f.presented.empty());
    f.clock.advance(std::chrono::milliseconds(310));
    f.batch(Batch{}.solid(1, 2, kRed), false);
    EXPECT_EQ(f.presented.size(), 1u);
    EXPECT_TRUE(f.sent.empty());
}

TEST(ScreenCodecDecoderFrames, EndResetAndSampling) {
    Small f;
    f.batch(Batch{}.solid(0, 1, 0xFF0A141Eu).solid(1, 2, kRed).solid(2, 3, kRed).solid(3, 4, kRed).solid(4, 5, kRed)
                .solid(5, 6, 0xFF102030u));
    std::vector<ScreenCodecDecoder::Sample> samples;
    f.decoder->sampleColors({{1, 1}, {0, 0}, {0.5, 0.5}}, 0, [&](auto s, auto) { samples = s; });
    f.clock.runUntilIdle();
    EXPECT_EQ(samples, (std::vector<ScreenCodecDecoder::Sample>{{0x10, 0x20, 0x30}, {0x0A, 0x14, 0x1E}, {0xFF, 0, 0}}));
    f.decoder->sampleColors({{0.33, 0.49}}, 2, [&](auto s, auto) { samples = s; });
    f.clock.runUntilIdle();
    // The 5 x 5 square around (63, 62) holds 15 pixels of tile 0 (10, 20, 30) and 10 of tile 1 (red).
    // The 5 x 5 square around (63, 62) holds 12 pixels of tile 0 (10, 20, 30) and 13 red ones.
    EXPECT_EQ(samples, (std::vector<ScreenCodecDecoder::Sample>{{(120 + 13 * 255 + 12) / 25, (240 + 12) / 25, (360 + 12) / 25}}));
    f.decoder->end();
    f.take(part(2, Batch{}.solid(0, 9, kBlue).body));
    EXPECT_EQ(f.st().surfaces.size(), 1u);
    EXPECT_EQ(f.presented.size(), 1u);
    EXPECT_EQ(f.st().cache.capacity(), 16);
    f.decoder->sampleColors({{0, 0}}, 0, [&](auto s, auto) { samples = s; });
    f.clock.runUntilIdle();
    EXPECT_EQ(samples.size(), 1u);  // the last picture stays
    f.take(setupOf());
    EXPECT_EQ(f.st().surfaces.size(), 2u);
    EXPECT_FALSE(f.st().over);
    f.decoder->reset();
    f.take(part(3, Batch{}.solid(0, 9, kBlue).body));
    EXPECT_TRUE(f.st().surfaces.empty());
    f.decoder->sampleColors({{0, 0}}, 0, [&](auto s, auto) { samples = s; });
    f.clock.runUntilIdle();
    EXPECT_TRUE(samples.empty());
}

TEST(ScreenCodecDecoderFeedback, ProbeTrains) {
    Fixture f;
    CodecBytes packet(2000, 0);
    packet[0] = 9;
    const auto train = [&](std::uint8_t id, int count, double gap) {
        packet[1] = id;
        packet[3] = static_cast<std::uint8_t>(count);
        for (int i = 0; i < count; ++i) {
            packet[2] = static_cast<std::uint8_t>(i);
            f.decoder->measureTrain(packet, 100.0 + i * gap);
        }
    };
    train(3, 5, 0.001);
    train(4, 5, 0.0001);
    train(5, 1, 0.001);
    ASSERT_EQ(f.sent.size(), 3u);
    CodecBytes want{10, 3};
    appendUInt32LE(2000, want);
    appendUInt32LE(1000, want);
    EXPECT_EQ(f.sent[0], want);
    want = {10, 4};
    appendUInt32LE(6000, want);
    appendUInt32LE(300, want);
    EXPECT_EQ(f.sent[1], want);
    EXPECT_EQ(f.sent[2], (CodecBytes{10, 5, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Another train's packet in the middle drops the unfinished one unreported; short packets are ignored.
    f.sent.clear();
    packet[1] = 6, packet[3] = 3;
    f.decoder->measureTrain(packet, 1);
    f.decoder->measureTrain(CodecBytes{9, 6, 1}, 1.001);
    packet[1] = 7;
    f.decoder->measureTrain(packet, 1.002);
    packet[1] = 6;
    f.decoder->measureTrain(packet, 1.003);
    EXPECT_TRUE(f.sent.empty());
    // Once trains come numbered, an un-numbered probe packet is dropped.
    CodecBytes numbered{6, 1, 0, 0, 0};
    packet[1] = 8, packet[3] = 1;
    numbered.insert(numbered.end(), packet.begin(), packet.end());
    f.decoder->laneArrival(numbered, 0);
    EXPECT_EQ(f.sent.size(), 1u);
    f.decoder->receive(packet);
    EXPECT_EQ(f.sent.size(), 1u);
}

TEST(ScreenCodecDecoderFeedback, SocketOverflowIsReportedOnlyForRealLoss) {
    Fixture f;
    f.take(setupOf());
    std::uint32_t drops = 100;
    f.decoder->readSocketDrops = [&] { return std::optional(drops); };
    const CodecBytes big(800'000, 0);  // 800 KB every 60 ms: above 10 MB/s
    const auto tick = [&](std::int64_t held) {
        f.clock.advance(std::chrono::milliseconds(60));
        f.decoder->laneArrival(big, held);
    };
    tick(4);  // the first check after start: more than 0.25 s since the last, no reading
    tick(4);  // the base
    drops += 2;
    tick(4);
    EXPECT_TRUE(f.sent.empty());
    drops += 3;
    tick(3);  // too few messages held
    EXPECT_TRUE(f.sent.empty());
    drops += 3;
    tick(4);
    EXPECT_EQ(f.sent, (std::vector<CodecBytes>{{11, kGen}}));
    f.clock.advance(std::chrono::milliseconds(20));
    drops += 3;
    f.decoder->laneArrival(big, 4);  // within 50 ms of the last check: not read at all
    EXPECT_EQ(f.sent.size(), 1u);
    // Slow reception never reads the counter.
    drops += 10;
    f.clock.advance(std::chrono::milliseconds(100));
    f.decoder->laneArrival(CodecBytes(100, 0), 4);
    EXPECT_EQ(f.sent.size(), 1u);
}

TEST(ScreenCodecDecoderFeedback, StatisticsAndArrival) {
    Small f;
    f.clock.advance(std::chrono::milliseconds(500));
    f.take(CodecBytes{2, 0});  // any message counts for the arrival figures
    f.clock.advance(std::chrono::milliseconds(200));
    f.batch(Batch{}.solid(0, 1, kRed).tileOnly(1, Op::cached, 1).move(0, 0, 8, 8, 8, 8));
    const auto arrival = f.decoder->arrival();
    EXPECT_NEAR(arrival.arrivingSeconds, 0.2, 1e-9);
    f.onQueue([&] { f.decoder->countTile(6); f.decoder->countTile(11); });
    auto stats = f.decoder->takeStats();
    EXPECT_EQ(stats.frames, 1);
    EXPECT_EQ(stats.tileCounts[1], 1);
    EXPECT_EQ(stats.tileCounts[0], 1);
    EXPECT_EQ(stats.tileCounts[6], 1);
    EXPECT_EQ(stats.width, 192);
    EXPECT_EQ(f.decoder->takeStats().tileCounts[1], 0);  // reset by the first reading
    EXPECT_EQ(f.decoder->takeDrawnCounts(), (ScreenCodecDecoder::Drawn{0, 1, 1, 1}));  // untouched by takeStats
    EXPECT_EQ(f.decoder->takeDrawnCounts(), (ScreenCodecDecoder::Drawn{}));
    const auto totals = f.decoder->totals();
    EXPECT_EQ(totals.changedTiles, 3);
    EXPECT_EQ(totals.framesShown, 1);
    EXPECT_EQ(totals.lastAck, (CodecBytes{2, kGen, 1, 0, 0, 0}));
    f.clock.advance(std::chrono::milliseconds(300));
    f.decoder->receive(CodecBytes{2, 0});
    EXPECT_NEAR(f.decoder->arrival().arrivingSeconds, 0.2, 1e-9);
    EXPECT_EQ(tileUpdateKind(7), TileUpdate::Kind::moved);
    EXPECT_EQ(tileUpdateKind(8), std::nullopt);
}

TEST(ScreenCodecDecoderFeedback, TileReportsOnlyWhileWanted) {
    Small f;
    std::vector<TileUpdate> reports;
    f.decoder->onTileUpdates = [&](std::vector<TileUpdate> r, std::int64_t w, std::int64_t) {
        EXPECT_EQ(w, 192);
        reports.insert(reports.end(), r.begin(), r.end());
    };
    f.batch(Batch{}.solid(0, 1, kRed));
    EXPECT_TRUE(reports.empty());
    f.decoder->setReportTiles(true);
    f.batch(Batch{}.solid(0, 2, kRed).tileOnly(1, Op::cached, 2).tileOnly(2, Op::cached, 99).move(0, 0, 64, 64, 0, 64));
    EXPECT_EQ(reports, (std::vector<TileUpdate>{{{0, 0, 64, 64}, TileUpdate::Kind::solid},
                                                {{64, 0, 64, 64}, TileUpdate::Kind::memory},
                                                {{128, 0, 64, 64}, TileUpdate::Kind::missing},
                                                {{0, 64, 64, 64}, TileUpdate::Kind::moved}}));
}

TEST(ScreenCodecDecoderPacking, PackedTilesDrawLikeTheirPixelsAndPackingWaitsForIdle) {
    Small f;
    auto& s = f.decoder->mutableState();
    // 1,300 full tiles in the cache: 1,024 stay as pixels, 276 are candidates.
    std::vector<std::uint32_t> striped(kPackedTilePixels);
    for (std::size_t i = 0; i < striped.size(); ++i) striped[i] = (i / 3) % 2 ? kRed : kBlue;
    f.onQueue([&] {
        for (std::uint64_t k = 1; k <= 1300; ++k) s.cache.insert(k, PixelTile{striped});
        f.decoder->schedulePacking(2.0);
    });
    const auto packedCount = [&] {
        int n = 0;
        for (std::int32_t slot = s.cache.head(); slot != -1; slot = s.cache.next(slot))
            n += std::holds_alternative<PackedTile>(*s.cache.valueAt(slot));
        return n;
    };
    f.clock.advance(std::chrono::milliseconds(1950));
    s.lastPresent = ScreenCodecDecoder::mediaNow();  // a frame shown 50 ms before the run
    f.clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(packedCount(), 0);
    f.clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(packedCount(), 128);
    EXPECT_EQ(s.packedThrough, 0);
    f.clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(packedCount(), 256);
    f.clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(packedCount(), 276);
    EXPECT_EQ(s.packedThrough, 1300);
    EXPECT_FALSE(s.packWork);
    // The oldest key (1) is packed now; drawn whole and per quarter it gives the pixels it came from.
    ASSERT_TRUE(std::holds_alternative<PackedTile>(*s.cache.peek(1)));
    f.batch(Batch{}.tileOnly(0, Op::cached, 1).quarters(1, 5000, {Batch::Q{1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}}));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(f.pixel(x, y), striped[static_cast<std::size_t>(y * 64 + x)]);
            ASSERT_EQ(f.pixel(64 + x, y), striped[static_cast<std::size_t>(y * 64 + x)]);
        }
    }
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecDecoderParts, SequencesLeaveTheStateSound) {
    Small f;
    int broken = 0;
    f.decoder->onStreamBroken = [&] { ++broken; };
    const auto body = [](std::uint16_t tile, std::uint64_t hash, std::uint32_t color) { return Batch{}.solid(tile, hash, color).body; };
    const auto pieces = [](std::uint32_t frame, const CodecBytes& b, std::uint8_t gen = kGen) {
        Packed packed{b, static_cast<std::uint32_t>(b.size()), kFlagStored};
        return cutPart(packed, gen, frame, true, 5);
    };
    // The first pieces of a batch of frame 1, then a whole batch of frame 2: the frame-1 bytes are gone.
    auto one = pieces(1, body(0, 1, kRed));
    ASSERT_GT(one.size(), 2u);
    f.take(one[0]);
    f.take(one[1]);
    f.take(part(2, body(1, 2, kBlue)));
    EXPECT_EQ(f.order(), (std::vector<std::uint64_t>{2}));
    // A generation change in the middle of a batch: the pieces before the setup are dropped.
    f.take(one[0]);
    f.take(setupOf(192, 128, kGen + 1));
    for (std::size_t i = 1; i < one.size(); ++i) f.take(pieces(1, body(0, 1, kRed), kGen + 1)[i]);
    EXPECT_TRUE(f.order().empty());
    // Parts of the old generation are passed over.
    f.take(part(3, body(0, 3, kRed)));
    EXPECT_TRUE(f.order().empty());
    // A stream batch whose counter is not the expected one breaks the stream once.
    f.sent.clear();
    const auto shown = f.presented.size();
    CodecBytes stream{1, kGen + 1, 4, 0, 0, 0, kFlagStream | kFlagComplete, 4, 0, 0, 0, 5, 1, 2, 3};
    f.take(stream);
    f.take(stream);
    f.clock.runUntilIdle();
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(f.sent, (std::vector<CodecBytes>{{5, kGen + 1, 4, 0, 0, 0}, {12, kGen + 1}, {5, kGen + 1, 4, 0, 0, 0}}));
    EXPECT_EQ(f.presented.size(), shown);  // a damaged frame is neither drawn nor confirmed
    // A zstd batch that claims more than the format allows is damaged; the next batch reads as usual.
    f.take(CodecBytes{1, kGen + 1, 5, 0, 0, 0, kFlagZstd | kFlagComplete, 0, 0, 0, 4, 0x28, 0xB5});
    EXPECT_EQ(f.presented.size(), shown);
    Packed fine{body(0, 6, kGreen), 0, kFlagStored};
    f.take(cutPart(fine, kGen + 1, 6, true, kPartMessageBytes).front());
    EXPECT_EQ(f.presented.size(), shown + 1);
    EXPECT_EQ(f.pixel(0, 0), kGreen);
    // Short and unlisted messages change nothing.
    for (const CodecBytes& m : {CodecBytes{1}, CodecBytes{0, 1}, CodecBytes{6, 1, 2}, CodecBytes{13, 1}, CodecBytes{1, kGen + 1, 1, 0}})
        f.take(m);
    EXPECT_EQ(f.presented.size(), shown + 1);
}

TEST(ScreenCodecDecoderParts, EndWithoutAPictureLeavesNoSurfaces) {
    Small f;
    f.decoder->end();
    f.clock.runUntilIdle();
    EXPECT_TRUE(f.st().surfaces.empty());
    EXPECT_EQ(f.st().front, -1);
    // A setup that is passed over still ends the ended state.
    f.take(setupOf(0, 128));
    EXPECT_FALSE(f.st().over);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecDecoderRecords, ScrolledOutRowsArePaintedBackByARecall) {
    Small f;
    ScreenCodec::Setup setup;
    setup.generation = kGen;
    setup.width = 192;
    setup.height = 128;
    setup.scrollBack = true;
    f.take(setupMessage(setup));
    const std::uint32_t colors[6] = {kRed, kBlue, kGreen, 0xFF101010u, 0xFF202020u, 0xFF303030u};
    Batch first;
    for (std::uint16_t t = 0; t < 6; ++t) first.solid(t, 100 + t, colors[t]);
    f.batch(first);
    // The top row of tiles scrolls out over the top edge, then comes back.
    Batch up;
    appendScroll(up.body, 0, 192, 64, 0, 64);
    f.batch(up);
    EXPECT_EQ(f.pixel(0, 0), 0xFF101010u);
    Batch down;
    appendScroll(down.body, 0, 192, 0, 64, 64);
    appendRecall(down.body, {RecallGroup{0, 1, {RecallRun{0, 64}}}});
    f.batch(down);
    EXPECT_EQ(f.pixel(0, 0), kRed);
    EXPECT_EQ(f.pixel(100, 63), kBlue);
    EXPECT_EQ(f.pixel(130, 10), 0xFF303030u);  // column 2 was not recalled: what the scroll left
    EXPECT_EQ(f.pixel(0, 64), 0xFF101010u);
    EXPECT_TRUE(f.resends().empty());
    EXPECT_EQ(f.st().tileHashes[0], 0u);  // recalled tiles have no known hash
    // A recall with nothing brought back paints nothing.
    Batch alone;
    appendRecall(alone.body, {RecallGroup{0, 0, {RecallRun{0, 1}}}});
    f.batch(alone);
    EXPECT_EQ(f.pixel(0, 0), kRed);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecDecoderParts, TheSetupsColourProfile) {
    Small f;
    EXPECT_EQ(f.decoder->colorName(), "sRGB");
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    CodecBytes icc(size);
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsCloseProfile(profile);
    ScreenCodec::Setup setup;
    setup.generation = 9;
    setup.width = 64;
    setup.height = 64;
    setup.icc = icc;
    f.take(setupMessage(setup));
    EXPECT_EQ(f.decoder->colorName(), "the remote display's profile");
    EXPECT_EQ(f.st().surfaces.at(0)->icc(), icc);
    setup.icc = {1, 2, 3, 4};  // not a profile: sRGB
    f.take(setupMessage(setup));
    EXPECT_EQ(f.decoder->colorName(), "sRGB");
    EXPECT_TRUE(f.st().surfaces.at(0)->icc().empty());
}

}  // namespace
}  // namespace kn
