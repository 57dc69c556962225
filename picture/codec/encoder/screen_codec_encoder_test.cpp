#include "picture/codec/encoder/screen_codec_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "picture/codec/codec_parts.h"
#include "picture/codec/column_transform.h"
#include "picture/codec/tile_content.h"
#include "picture/codec/tile_lru.h"
#include "picture/codec/encoder/test_pictures.h"

namespace kn {
namespace {

using ScreenCodec::Rect;

// A small viewer: reads setups and parts with the wire core's readers, keeps a tile cache of contents
// in the shared eviction order, paints a picture and confirms every complete frame.
struct ViewerModel {
    bool haveSetup = false;
    ScreenCodec::Setup setup;
    std::vector<std::uint32_t> picture;
    TileLRU<std::vector<std::uint32_t>> cache{16'384};
    ScreenCodec::PartGatherer gatherer;
    ScreenCodec::ZstdUnstream unstream;
    std::vector<CodecBytes> replies;
    int setups = 0, frames = 0, damaged = 0, streamParts = 0, aloneParts = 0, refines = 0, cachedRefs = 0, patches = 0;
    bool refuseNextStream = false;

    void paint(const Rect& r, const std::vector<std::uint32_t>& pixels) {
        for (std::int64_t row = 0; row < r.h; ++row)
            std::copy(pixels.begin() + row * r.w, pixels.begin() + (row + 1) * r.w,
                      picture.begin() + (r.y + row) * setup.width + r.x);
    }
    std::vector<std::uint32_t> decode(ScreenCodec::Op op, CodecView bytes, const Rect& r) {
        auto cached = ScreenCodec::decodeTileContent(op, ScreenCodec::Reader(bytes), static_cast<int>(r.w),
                                                     static_cast<int>(r.h));
        if (!cached) {
            ++damaged;
            return std::vector<std::uint32_t>(static_cast<std::size_t>(r.w * r.h), 0);
        }
        if (auto* solid = std::get_if<ScreenCodec::SolidTile>(&*cached))
            return std::vector<std::uint32_t>(static_cast<std::size_t>(r.w * r.h), solid->color);
        return std::get<ScreenCodec::PixelTile>(*cached).pixels;
    }

    void receive(const CodecBytes& message) {
        if (message.empty()) return;
        if (message[0] == 3) {
            auto s = ScreenCodec::readSetup(message);
            ASSERT_TRUE(s.has_value());
            setup = *s;
            haveSetup = true;
            ++setups;
            picture.assign(static_cast<std::size_t>(setup.width) * setup.height, 0);
            cache = TileLRU<std::vector<std::uint32_t>>(16'384);
            unstream.reset();
            gatherer.clear();
            return;
        }
        auto part = ScreenCodec::readPartHeader(message);
        ASSERT_TRUE(part.has_value());
        if (!haveSetup || part->generation != setup.generation) return;
        const auto outcome = gatherer.take(*part);
        if (outcome != ScreenCodec::PartGatherer::Outcome::batch) return;
        if (part->flags & ScreenCodec::kFlagStream) {
            ++streamParts;
            if (refuseNextStream) {
                refuseNextStream = false;
                replies.push_back(ScreenCodec::streamBrokenMessage(setup.generation));
                haveSetup = false;
                return;
            }
        } else {
            ++aloneParts;
        }
        auto body = ScreenCodec::unpackBody(gatherer.batch(), part->flags, &unstream, part->rawLength);
        ASSERT_TRUE(body.has_value());
        if (part->flags & ScreenCodec::kFlagColumns) {
            body = unpackColumns(*body, setup.width, setup.height, 64);
            ASSERT_TRUE(body.has_value());
        }
        const ScreenCodec::Grid grid = setup.grid();
        ScreenCodec::Reader reader(*body);
        while (!reader.atEnd()) {
            auto record = ScreenCodec::readRecord(reader, grid);
            ASSERT_TRUE(record.has_value());
            if (auto* c = std::get_if<ScreenCodec::CachedRecord>(&*record)) {
                auto content = cache.get(c->hash);
                ASSERT_TRUE(content.has_value());
                paint(grid.tileRect(c->tile), *content);
                ++cachedRefs;
            } else if (auto* c = std::get_if<ScreenCodec::ContentRecord>(&*record)) {
                const Rect r = grid.tileRect(c->tile);
                auto pixels = decode(c->op, c->bytes, r);
                paint(r, pixels);
                cache.insert(c->hash, std::move(pixels));
            } else if (auto* c = std::get_if<ScreenCodec::RefineRecord>(&*record)) {
                const Rect r = grid.tileRect(c->tile);
                auto pixels = decode(c->op, c->bytes, r);
                paint(r, pixels);
                cache.set(c->hash, std::move(pixels));
                ++refines;
            } else if (auto* c = std::get_if<ScreenCodec::PatchRecord>(&*record)) {
                // The changed part painted into the tile; the whole tile as it now stands is cached.
                const Rect tile = grid.tileRect(c->tile);
                const Rect r{tile.x + c->x, tile.y + c->y, c->w, c->h};
                paint(r, decode(c->op, c->bytes, r));
                std::vector<std::uint32_t> whole;
                for (std::int64_t y = tile.y; y < tile.y + tile.h; ++y)
                    whole.insert(whole.end(), picture.begin() + y * setup.width + tile.x,
                                 picture.begin() + y * setup.width + tile.x + tile.w);
                cache.insert(c->hash, std::move(whole));
                ++patches;
            } else if (std::holds_alternative<ScreenCodec::KeepRecord>(*record)) {
            } else {
                ADD_FAILURE() << "a record the encoder does not write yet";
            }
        }
        if (part->flags & ScreenCodec::kFlagComplete) {
            ++frames;
            replies.push_back(ScreenCodec::confirmationMessage(setup.generation, part->frame));
        }
    }
};

struct Link {
    dispatch::ManualClock clock;
    std::shared_ptr<ScreenCodecEncoder> encoder = ScreenCodecEncoder::make();
    ViewerModel viewer;
    std::deque<CodecBytes> wire;

    Link() {
        encoder->hooks.send = [this](CodecBytes m) { wire.push_back(std::move(m)); };
    }
    template <class F>
    auto onQueue(F f) {
        decltype(f(*encoder)) result{};
        encoder->queue().async([&] { result = f(*encoder); });
        clock.runUntilIdle();
        return result;
    }
    // Runs until the encoder has nothing left to send, delivering parts and confirmations.
    void settle() {
        for (int step = 0; step < 2'000; ++step) {
            clock.runUntilIdle();
            while (!wire.empty()) {
                viewer.receive(wire.front());
                wire.pop_front();
            }
            for (auto& reply : viewer.replies) encoder->receiveViewerMessage(reply);
            viewer.replies.clear();
            clock.runUntilIdle();
            // Done when nothing is pending and no paced part waits in the outbox.
            if (wire.empty() &&
                onQueue([](ScreenCodecEncoder& e) { return e.state().pendingCount + e.state().outboxBytes; }) == 0)
                return;
            clock.advance(std::chrono::milliseconds(17));
        }
        FAIL() << "the encoder never finished";
    }
    // Both caches hold the same keys in the same order, and every tile counted exact is the source's.
    void expectLockstep(const std::shared_ptr<CapturedPicture>& source) {
        const auto& s = encoder->state();
        EXPECT_EQ(s.cache.keysInOrder(), viewer.cache.keysInOrder());
        EXPECT_EQ(viewer.damaged, 0);
        ASSERT_EQ(viewer.setup.width, source->image.width);
        const ScreenCodec::Grid grid = viewer.setup.grid();
        for (std::int64_t tile = 0; tile < grid.tiles(); ++tile) {
            if (s.lossy[static_cast<std::size_t>(tile)] != 0) continue;
            const Rect r = grid.tileRect(tile);
            for (std::int64_t y = r.y; y < r.y + r.h; ++y)
                for (std::int64_t x = r.x; x < r.x + r.w; ++x) {
                    const auto at = static_cast<std::size_t>(y * r.w + x);
                    (void)at;
                    const std::size_t i = static_cast<std::size_t>(y * source->image.width + x);
                    ASSERT_EQ(viewer.picture[i] | 0xFF000000u, pixelsOf(source)[i] | 0xFF000000u)
                        << "tile " << tile << " at " << x << "," << y;
                    ASSERT_EQ(s.mirror[i] | 0xFF000000u, pixelsOf(source)[i] | 0xFF000000u);
                }
        }
    }
};

struct Toggles {
    bool blocks, zstd, columns, stream;
};

class Lockstep : public ::testing::TestWithParam<Toggles> {};

TEST_P(Lockstep, SequencesArriveExactlyAndBothCachesAgree) {
    Link link;
    const Toggles t = GetParam();
    link.encoder->setBlocks(t.blocks);
    link.encoder->setZstd(t.zstd);
    link.encoder->setColumns(t.columns);
    link.encoder->setStream(t.stream);

    // A desktop: text, a photo, repeated tiles, ragged right and bottom edges.
    auto frame = makePicture(330, 200);
    drawText(frame, {0, 0, 200, 64}, 1);
    drawPhoto(frame, {200, 64, 130, 136}, 2);
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.settle();
    EXPECT_EQ(link.viewer.setups, 1);
    link.expectLockstep(frame);

    // Typing: one tile changes; then it changes back, which the cache answers.
    auto typed = copyOf(frame);
    drawText(typed, {70, 10, 20, 12}, 9);
    link.encoder->takeFrame(typed, std::vector<Rect>{{70, 10, 20, 12}}, std::nullopt);
    link.settle();
    link.expectLockstep(typed);
    const int cachedBefore = link.viewer.cachedRefs;
    auto back = copyOf(frame);
    link.encoder->takeFrame(back, std::vector<Rect>{{70, 10, 20, 12}}, std::nullopt);
    link.settle();
    EXPECT_GT(link.viewer.cachedRefs, cachedBefore);
    link.expectLockstep(back);

    // The viewer lost a tile it holds in memory: it comes again as a refinement.
    const auto& s = link.encoder->state();
    const std::uint64_t hash = s.lastSent[1];
    for (auto& m : ScreenCodec::resendMessages(s.generation, std::vector<ScreenCodec::ResendEntry>{{1, hash}}))
        link.encoder->receiveViewerMessage(m);
    auto again = copyOf(back);
    link.encoder->takeFrame(again, std::vector<Rect>{}, std::nullopt);
    link.settle();
    EXPECT_EQ(link.viewer.refines, 1);
    link.expectLockstep(again);

    // A new size starts a new grid and generation.
    auto bigger = makePicture(400, 260);
    drawText(bigger, {0, 0, 400, 130}, 5);
    link.encoder->takeFrame(bigger, std::nullopt, std::nullopt);
    link.settle();
    EXPECT_EQ(link.viewer.setups, 2);
    link.expectLockstep(bigger);
    if (t.stream && t.zstd && t.columns) EXPECT_GT(link.viewer.streamParts, 0);
    else EXPECT_EQ(link.viewer.streamParts, 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, Lockstep,
                         ::testing::Values(Toggles{false, true, false, false}, Toggles{true, true, true, false},
                                           Toggles{false, true, true, true}, Toggles{true, true, true, true},
                                           Toggles{false, false, false, false}));

TEST(ScreenCodecEncoder, OneStreamRefusalGivesOneFreshPictureAndEveryLaterPartAlone) {
    Link link;
    link.encoder->setZstd(true);
    link.encoder->setColumns(true);
    link.encoder->setStream(true);
    auto frame = makePicture(256, 128);
    drawText(frame, {0, 0, 256, 128}, 3);
    link.viewer.refuseNextStream = true;
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.settle();
    EXPECT_EQ(link.viewer.setups, 2);
    const int streamed = link.viewer.streamParts;
    EXPECT_EQ(streamed, 1);
    link.expectLockstep(frame);
    // A second refusal of the same generation changes nothing; later pictures never use the stream.
    link.encoder->receiveViewerMessage(ScreenCodec::streamBrokenMessage(link.encoder->state().generation));
    auto typed = copyOf(frame);
    drawText(typed, {0, 0, 30, 30}, 4);
    link.encoder->takeFrame(typed, std::vector<Rect>{{0, 0, 30, 30}}, std::nullopt);
    link.settle();
    EXPECT_EQ(link.viewer.setups, 2);
    EXPECT_EQ(link.viewer.streamParts, streamed);
    link.expectLockstep(typed);
}

// The low mode's refinement waits until 0.12 s after the last one: a wait of 0.12 - (now - last) that
// came out as 1e-16 s once fired at once, found the wait not over and armed itself again without end.
TEST(ScreenCodecEncoder, TimersNeverFireBeforeTheMomentTheyWaitFor) {
    auto seconds = [](dispatch::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    for (std::int64_t step = 0; step < 3'000; ++step) {
        for (std::int64_t gap : {17, 34, 51, 100, 119}) {
            const dispatch::TimePoint last{std::chrono::milliseconds(17 * step)};
            const dispatch::TimePoint start = last + std::chrono::milliseconds(gap);
            const double remaining = 0.12 - (seconds(start) - seconds(last));
            const dispatch::TimePoint fired = start + ScreenCodecEncoder::timerDelay(remaining);
            ASSERT_GE(seconds(fired) - seconds(last), 0.12) << step << " " << gap;
        }
    }
    EXPECT_GT(ScreenCodecEncoder::timerDelay(0.12 - (1.46 - 1.34)).count(), 0);
    EXPECT_EQ(ScreenCodecEncoder::timerDelay(-1).count(), 0);
    EXPECT_EQ(ScreenCodecEncoder::timerDelay(std::nan("")).count(), 0);
}

TEST(ScreenCodecEncoder, GenerationsRunFrom1To255AndNeverZero) {
    ScreenCodecEncoder::resetGenerationsForTest(253);
    EXPECT_EQ(ScreenCodecEncoder::takeNextGeneration(), 254);
    EXPECT_EQ(ScreenCodecEncoder::takeNextGeneration(), 255);
    EXPECT_EQ(ScreenCodecEncoder::takeNextGeneration(), 1);
    ScreenCodecEncoder::resetGenerationsForTest(0);
    EXPECT_EQ(ScreenCodecEncoder::takeNextGeneration(), 1);
}

TEST(ScreenCodecEncoder, TakingMarksTheTilesOfOutwardRoundedRectangles) {
    Link link;
    auto frame = makePicture(1920, 1080);
    link.encoder->setPaused(true);
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.clock.runUntilIdle();
    EXPECT_EQ(link.onQueue([](ScreenCodecEncoder& e) { return e.state().cols * 100 + e.state().rows; }), 3017);
    // Clear the pending marks by hand, then take rectangles.
    link.onQueue([](ScreenCodecEncoder& e) {
        auto& s = e.mutableState();
        s.pending.assign(s.pending.size(), false);
        s.pendingCount = 0;
        return 0;
    });
    struct Case {
        Rect rect;
        std::vector<std::int64_t> tiles;
    };
    const std::vector<Case> cases = {
        {{0, 0, 128, 64}, {0, 1}},             // ends on a tile border: up to column 1
        {{127, 63, 2, 2}, {1, 2, 31, 32}},     // straddles four tiles
        {{-50, -50, 40, 40}, {}},              // wholly outside
        {{1900, 1070, 100, 100}, {509}},       // cut at the picture's edge
        {{100, 100, 0, 5}, {}},                // no width
    };
    for (const Case& c : cases) {
        link.encoder->takeFrame(copyOf(frame), std::vector<Rect>{c.rect}, std::nullopt);
        link.clock.runUntilIdle();
        auto marked = link.onQueue([](ScreenCodecEncoder& e) {
            std::vector<std::int64_t> tiles;
            auto& s = e.mutableState();
            for (std::size_t i = 0; i < s.pending.size(); ++i)
                if (s.pending[i]) tiles.push_back(static_cast<std::int64_t>(i));
            s.pending.assign(s.pending.size(), false);
            s.pendingCount = 0;
            return tiles;
        });
        EXPECT_EQ(marked, c.tiles) << c.rect.x << "," << c.rect.y;
    }
}

TEST(ScreenCodecEncoder, SkippedPicturesFoldTheirChangedAreasIntoTheNextOne) {
    Link link;
    auto frame = makePicture(640, 128);
    link.encoder->setPaused(true);
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.clock.runUntilIdle();
    link.onQueue([](ScreenCodecEncoder& e) {
        auto& s = e.mutableState();
        s.pending.assign(s.pending.size(), false);
        s.pendingCount = 0;
        return 0;
    });
    // Three pictures while the queue is busy: only the last is taken, with all three areas.
    link.encoder->takeFrame(copyOf(frame), std::vector<Rect>{{0, 0, 10, 10}}, std::nullopt);
    link.encoder->takeFrame(copyOf(frame), std::vector<Rect>{{200, 0, 10, 10}}, std::nullopt);
    link.encoder->takeFrame(copyOf(frame), std::vector<Rect>{{400, 0, 10, 10}}, std::nullopt);
    link.clock.runUntilIdle();
    EXPECT_EQ(link.onQueue([](ScreenCodecEncoder& e) { return e.state().pendingCount; }), 3);
}

TEST(ScreenCodecEncoder, SmallChangesTravelAsPatchesOfTheChangedPart) {
    struct Case {
        Rect change;
        int patches;
        std::int64_t bytesAtMost;  // of the frame's part messages
    };
    const std::vector<Case> cases = {
        {{10, 20, 1, 1}, 1, 40},         // one pixel: a 1 x 1 patch with a solid body
        {{70, 4, 55, 55}, 1, 0},         // 55 x 55 is under 3/4 of the tile
        {{64, 0, 56, 56}, 0, 0},         // 56 x 56 is not: the whole tile
    };
    for (const Case& c : cases) {
        Link link;
        auto frame = makePicture(192, 64);
        drawPhoto(frame, {0, 0, 192, 64}, 3);
        link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
        link.settle();
        auto next = copyOf(frame);
        drawText(next, c.change, 4);
        std::int64_t bytes = 0;
        link.encoder->hooks.send = [&](CodecBytes m) {
            bytes += static_cast<std::int64_t>(m.size());
            link.wire.push_back(std::move(m));
        };
        link.encoder->takeFrame(next, std::vector<Rect>{c.change}, std::nullopt);
        link.settle();
        EXPECT_EQ(link.viewer.patches, c.patches) << c.change.w;
        if (c.bytesAtMost > 0) {
            EXPECT_LE(bytes, c.bytesAtMost) << c.change.w;
        }
        link.expectLockstep(next);
    }
}

TEST(ScreenCodecEncoder, MissingReportsKeepTheCacheOrderAndAreBounded) {
    Link link;
    auto frame = makePicture(256, 64);
    drawText(frame, {0, 0, 256, 64}, 8);
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.settle();
    const auto order = link.encoder->state().cache.keysInOrder();
    ASSERT_EQ(order.size(), 4u);
    // The oldest key reported missing: its value turns 3, its place stays.
    const std::uint64_t oldest = order.back();
    const std::int64_t tile = 0;
    ASSERT_EQ(link.encoder->state().lastSent[0], oldest);
    link.encoder->setPaused(true);
    for (auto& m : ScreenCodec::resendMessages(link.encoder->state().generation,
                                               std::vector<ScreenCodec::ResendEntry>{{0, oldest}}))
        link.encoder->receiveViewerMessage(m);
    link.clock.runUntilIdle();
    EXPECT_EQ(link.encoder->state().cache.keysInOrder(), order);
    EXPECT_EQ(link.encoder->state().cache.peek(oldest), std::optional<std::uint8_t>(3));
    EXPECT_TRUE(link.encoder->state().pending[static_cast<std::size_t>(tile)]);

    // Hashes of any generation land in notStored, which never passes its bound.
    for (int round = 0; round < 130; ++round) {
        std::vector<ScreenCodec::ResendEntry> entries;
        for (int i = 0; i < 4'000; ++i)
            entries.push_back({static_cast<std::uint16_t>(i), 1'000'000ull * round + static_cast<std::uint64_t>(i) + 7});
        for (auto& m : ScreenCodec::resendMessages(77, entries)) link.encoder->receiveViewerMessage(m);
    }
    link.clock.runUntilIdle();
    EXPECT_LE(link.encoder->state().notStored.size(), 500'000u);
}

TEST(ScreenCodecEncoder, MalformedViewerMessagesAreDropped) {
    Link link;
    auto frame = makePicture(128, 64);
    link.encoder->takeFrame(frame, std::nullopt, std::nullopt);
    link.settle();
    const auto before = link.encoder->state().pendingCount;
    const std::vector<CodecBytes> bad = {
        {},                               // empty
        {2, 1, 0},                        // confirmation cut short
        {4, 1, 2, 0, 0, 0},               // two entries announced, none there
        {4, 1, 1, 0, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},  // tile 65,535: outside the grid
        {12},                             // refusal without a generation
        {99, 1, 2, 3},                    // unknown kind
    };
    link.encoder->setPaused(true);
    for (const auto& m : bad) link.encoder->receiveViewerMessage(m);
    link.clock.runUntilIdle();
    EXPECT_EQ(link.encoder->state().pendingCount, before);
    EXPECT_EQ(link.viewer.setups, 1);
}

TEST(ScreenCodecEncoder, ColorSamplesClampIntoThePictureAndSkipPointsThatAreNotFinite) {
    std::vector<std::uint32_t> pixels(8 * 4, 0xFF0A141Eu);  // r 0x0A, g 0x14, b 0x1E
    pixels[0] = 0xFFFFFFFFu;
    const auto* base = reinterpret_cast<const std::uint8_t*>(pixels.data());
    struct Case {
        double x, y;
        int radius;
        std::optional<std::array<std::uint8_t, 3>> rgb;
    };
    const std::vector<Case> cases = {
        {0.5, 0.5, 1, std::array<std::uint8_t, 3>{0x0A, 0x14, 0x1E}},
        {-3.0, -1.0, 0, std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}},  // clamped to the top-left pixel
        {7.0, 9.0, 0, std::array<std::uint8_t, 3>{0x0A, 0x14, 0x1E}},    // clamped to the bottom-right
        {NAN, 0.5, 2, std::nullopt},
        {0.5, INFINITY, 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenCodecEncoder::averageColor(base, 32, 8, 4, c.x, c.y, c.radius), c.rgb) << c.x << "," << c.y;
}

TEST(ScreenCodecEncoder, HashPiecesFollowTileRows) {
    auto rows = [](std::vector<int> counts) {
        std::vector<std::int64_t> r;
        for (std::size_t i = 0; i < counts.size(); ++i) r.insert(r.end(), static_cast<std::size_t>(counts[i]), static_cast<std::int64_t>(i));
        return r;
    };
    using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(hashPieces(rows({20, 20}), 0, 40), (Pieces{{0, 16}, {16, 4}, {20, 16}, {36, 4}}));
    EXPECT_EQ(hashPieces(rows({16, 15}), 0, 31), (Pieces{{0, 16}, {16, 15}}));
    EXPECT_EQ(hashPieces(rows({10, 10, 10, 10}), 0, 40).size(), 4u);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecEncoderStatistics, OneLineEveryTenSecondsWithItsPieces) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    auto& s = encoder->mutableState();
    s.width = 1920, s.height = 1080;
    s.frameBytes = 5'000;
    EXPECT_TRUE(encoder->logStatistics(3, 0, 0, 0.010).empty());
    clock.advance(std::chrono::seconds(10));
    s.recallLog = {10'000, 7};
    s.busy = true;
    auto lines = encoder->logStatistics(2, 1, 0, 0.020);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Kestrelon host: codec 10 s: 2 frames, 8 kbit/s, 5 tiles, 1 window drags (moved in the list 0: behind it 0, "
              "too plain 0, not found 0, near 0), 0 scrolls, 15.0 ms a frame (most 20), 1920x1080, busy, link 0 kbit/s, 2 "
              "tiles' worth scrolled back from the viewer's memory (7 tiles reached); the screen gave 0 pictures (0 passed "
              "over), 0 in its busiest second, 1 frames in ours");
    EXPECT_EQ(s.recallLog.pixels, 0);
    EXPECT_EQ(s.logged.frames, 0);

    // The next interval: the stored tiles, the slow link and the scroll lines; the busiest second afresh.
    s.busy = false, s.slow = true, s.storing = true, s.storedRefs = 4, s.lostCount = 1;
    s.movedChanged = {3, 1, 2, 2, 9, 5.0};
    s.fractionLog["Editor"] = {{2, 3}, {5, 9}};
    s.fractionLog["Viewer"] = {{1, 20}};
    clock.advance(std::chrono::seconds(12));
    lines = encoder->logStatistics(0, 0, 2, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("2 scrolls, 0.0 ms a frame (most 0), 1920x1080, slow link, link 0 kbit/s, 4 tiles from the "
                            "viewer's disk (1 missing there); the screen gave"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("1 frames in ours"));
    EXPECT_EQ(lines[1], "Kestrelon host: codec after scrolls: 3 tiles changed inside moved parts (1 from the cache; of 2 "
                        "compared 2 slightly – most 9, mean 2.5 a color)");
    EXPECT_EQ(lines[2], "Kestrelon host: codec scrolls between pixels by app: Viewer 20 (.1×20), Editor 12 (.5×9 .2×3)");
    EXPECT_EQ(s.storedRefs, 0);
    EXPECT_TRUE(s.fractionLog.empty());
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ScreenCodecEncoderScrolls, TilesAWholePixelScrollFillsByItself) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    auto& s = encoder->mutableState();
    s.width = 300, s.height = 512, s.cols = 5, s.rows = 8;
    using motion::Scroll;
    using motion::Strip;
    // A scroll by 10 rows over all columns; strips matched on rows 0..511 of the region at row 0.
    const std::vector<Scroll> scroll{Scroll{0, 300, 10, 0, 502, std::nullopt}};
    struct Case {
        const char* what;
        Strip strip;
        std::vector<std::int64_t> flagged;
    };
    const std::vector<Case> cases = {
        {"a whole column: every tile row inside the destination", {64, 64, -10, 0, 512}, {1, 6, 11, 16, 21, 26, 31}},
        {"the narrower strip at the right edge", {256, 44, -10, 0, 512}, {4, 9, 14, 19, 24, 29, 34}},
        {"a strip off the tile columns", {32, 64, -10, 0, 512}, {}},
        {"another shift", {64, 64, -12, 0, 512}, {}},
        {"matched on the top rows only", {0, 64, -10, 0, 130}, {0, 5}},
    };
    for (const Case& c : cases) {
        s.scrollStrips = {{c.strip, 0}};
        const auto flags = encoder->scrollCoveredTiles(scroll);
        std::vector<std::int64_t> flagged;
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) flagged.push_back(static_cast<std::int64_t>(i));
        EXPECT_EQ(flagged, c.flagged) << c.what;
    }
    // Rows that came from under another scroll's destination (rows 300..399 here): tile rows 4 to 6 of
    // the column are not flagged.
    s.scrollStrips = {{Strip{64, 64, -10, 0, 512}, 0}};
    const std::vector<Scroll> two{scroll[0], Scroll{64, 64, 200, 300, 100, std::nullopt}};
    const auto flags = encoder->scrollCoveredTiles(two);
    std::vector<std::int64_t> flagged;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) flagged.push_back(static_cast<std::int64_t>(i));
    EXPECT_EQ(flagged, (std::vector<std::int64_t>{1, 6, 11, 16}));
    EXPECT_TRUE(encoder->scrollCoveredTiles({Scroll{0, 300, 10, 0, 502, motion::Blend{0.5, 1}}}).empty());
}

// The blended search, trimming and widening on a 256 x 512 page whose rows are random text.
TEST(ScreenCodecEncoderScrolls, BlendedSearchTrimAndWiden) {
    dispatch::ManualClock clock;
    auto encoder = ScreenCodecEncoder::make();
    auto& s = encoder->mutableState();
    constexpr std::int64_t W = 256, H = 512;
    s.width = W, s.height = H, s.cols = 4, s.rows = 8;
    auto page = makePicture(int(W), int(H + 8));
    drawText(page, {0, 0, W, H + 8}, 41);
    const std::uint32_t* src = pixelsOf(page);
    s.mirror.assign(src, src + W * H);
    // The new picture: the page moved up by `shift` rows plus a half when `half`.
    auto moved = [&](std::int64_t shift, bool half) {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(W * H));
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                const std::uint32_t a = src[std::min(H + 7, y + shift) * W + x], b = src[std::min(H + 7, y + shift + 1) * W + x];
                std::uint32_t v = 0xFF000000u;
                for (int k = 0; k < 24; k += 8) v |= (((a >> k) & 0xFF) + ((b >> k) & 0xFF) + 1) / 2 << k;
                out[std::size_t(y * W + x)] = half ? v : a;
            }
        return out;
    };
    const Rect region{0, 0, W, H};
    const std::vector<std::int64_t> columns{0, 64, 128, 192};
    auto search = [&](const std::vector<std::uint32_t>& now) {
        return encoder->findBlendedScrolls(region, columns, reinterpret_cast<const std::uint8_t*>(now.data()), W * 4);
    };
    const auto half = moved(2, true);
    auto found = search(half);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].x, 0);
    EXPECT_EQ(found[0].w, W);
    EXPECT_EQ(found[0].srcY - found[0].dstY, 3);
    ASSERT_TRUE(found[0].blend);
    EXPECT_NEAR(found[0].blend->f, 0.5, 0.01);
    EXPECT_EQ(found[0].blend->st, -1);
    // A whole-row shift gives a plain scroll; nothing moved, or a window moved just now, gives none.
    s.lastFraction.reset();
    found = search(moved(3, false));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].blend);
    EXPECT_EQ(found[0].srcY - found[0].dstY, 3);
    EXPECT_TRUE(search(std::vector<std::uint32_t>(src, src + W * H)).empty());
    s.windowsMovedAt = 1e300;
    EXPECT_TRUE(search(half).empty());
    s.windowsMovedAt = -1e300;

    // Trimming: a band that did not move at the left (columns 0..99 kept as they were) is cut off; a
    // candidate left 15 pixels wide or less is dropped.
    auto partly = moved(3, false);
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < 100; ++x) partly[std::size_t(y * W + x)] = src[y * W + x];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(partly.data());
    auto trimmed = encoder->trimScroll(motion::Scroll{0, W, 3, 0, H - 3, std::nullopt}, bytes, W * 4);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->x, 100);
    EXPECT_EQ(trimmed->w, W - 100);
    EXPECT_FALSE(encoder->trimScroll(motion::Scroll{0, 110, 3, 0, H - 3, std::nullopt}, bytes, W * 4));
    // Widening: up to 64 pixels a side where every row equals its source, never past another scroll.
    EXPECT_EQ(encoder->widenScroll(motion::Scroll{164, 40, 3, 0, H - 3, std::nullopt}, region, {}, bytes, W * 4).x, 100);
    const motion::Scroll wide = encoder->widenScroll(motion::Scroll{120, 40, 3, 0, H - 3, std::nullopt}, region, {}, bytes, W * 4);
    EXPECT_EQ(wide.x, 100);
    EXPECT_EQ(wide.x + wide.w, 224);
    const motion::Scroll other{200, 32, 3, 0, 100, std::nullopt};
    EXPECT_EQ(encoder->widenScroll(motion::Scroll{120, 40, 3, 0, H - 3, std::nullopt}, region, {other}, bytes, W * 4).w, 100);
}

}  // namespace
}  // namespace kn
