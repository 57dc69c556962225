#include "picture/coders/piece_decoder.h"

#include <gtest/gtest.h>

#include "picture/coders/piece_test_frames.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using piece::Frame;

// The host's side as far as the tests need it: the continuing stream and the chunks.
struct Host {
    ScreenCodec::ZstdStream stream{7, 26};
    std::uint32_t number = 0;
    bool streamFresh = true;
    std::vector<CodecBytes> chunks(const CodecBytes& frame, std::size_t size = piece::kChunkSize) {
        auto packed = stream.pack(frame);
        EXPECT_TRUE(packed);
        std::uint8_t flags = std::exchange(streamFresh, false) ? piece::kChunkStreamFresh : 0;
        return piece::splitIntoChunks(piece::kKindFrame, flags, ++number, std::uint32_t(frame.size()), *packed, size);
    }
    void restart() {
        stream.reset();
        streamFresh = true;
    }
};

struct Shown {
    std::shared_ptr<SharedSurface> surface;
    std::optional<std::vector<piece::Rect>> changed;
};

struct Fixture {
    dispatch::ManualClock clock;
    std::shared_ptr<PieceDecoder> decoder = PieceDecoder::make();
    std::vector<CodecBytes> sent;
    std::vector<Shown> shown;
    bool holdSurfaces = false;
    double now = 0;
    Host host;

    Fixture() {
        decoder->send = [this](CodecBytes m) { sent.push_back(std::move(m)); };
        decoder->present = [this](std::shared_ptr<SharedSurface> s, std::int64_t, std::int64_t, bool complete,
                                  std::optional<std::vector<piece::Rect>> changed) {
            EXPECT_TRUE(complete);
            if (holdSurfaces) s->incrementUseCount();
            shown.push_back({std::move(s), std::move(changed)});
        };
        decoder->mediaTime = [this] { return now; };
    }
    void deliver(const std::vector<CodecBytes>& messages) {
        for (auto& m : messages) decoder->receive(m);
        clock.runUntilIdle();
    }
    void frame(const CodecBytes& f) { deliver(host.chunks(f)); }
    std::size_t anewRequests() const {
        return std::size_t(std::count(sent.begin(), sent.end(), piece::pictureAnewRequest()));
    }
};

CodecBytes fill(int w, int h, std::uint32_t rgb, std::uint8_t flags = piece::kFrameFresh) {
    Frame f(w, h, flags);
    f.u8(2).rect(0, 0, w, h);
    for (int r = 0; r < h; ++r) f.u8(1).varint(std::uint64_t(w) << 1 | 1).colour(rgb);
    return f.end().bytes;
}

// A fresh frame of pseudo-random pixels, which does not compress: it takes several chunks.
CodecBytes noisy(int w, int h, std::uint32_t seed) {
    Frame f(w, h);
    f.u8(2).rect(0, 0, w, h);
    for (int r = 0; r < h; ++r) {
        f.u8(1).varint(std::uint64_t(w) << 1);
        for (int x = 0; x < w; ++x) f.colour(seed = seed * 1103515245 + 12345);
    }
    return f.end().bytes;
}

TEST(PieceDecoder, FramesArriveAcknowledgedAndShown) {
    Fixture f;
    auto chunks = f.host.chunks(fill(300, 200, 0x336699), 2000);
    ASSERT_GT(chunks.size(), 0u);
    f.deliver(chunks);
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_FALSE(f.shown[0].changed) << "a fresh canvas reports the whole picture";
    EXPECT_EQ(f.shown[0].surface->row(199)[299], 0xFF336699u);
    EXPECT_EQ(f.sent, (std::vector<CodecBytes>{piece::acknowledgement(piece::kKindFrame, 1)}));
    EXPECT_EQ(f.decoder->shownSize(), std::pair(300, 200));

    f.frame(Frame(300, 200, 0).u8(2).rect(10, 20, 2, 1).u8(1).varint(5).colour(0xff0000).end().bytes);
    ASSERT_EQ(f.shown.size(), 2u);
    EXPECT_EQ(f.shown[1].changed, (std::vector<piece::Rect>{{10, 20, 2, 1}}));
    EXPECT_NE(f.shown[1].surface, f.shown[0].surface) << "the front surface is not written again";
    EXPECT_EQ(f.shown[1].surface->row(20)[11], 0xFFFF0000u);
    EXPECT_EQ(f.shown[1].surface->row(199)[299], 0xFF336699u) << "a new surface starts whole";
    auto counts = f.decoder->takeCounts();
    EXPECT_EQ(counts.frames, 2);
    EXPECT_EQ(f.decoder->takeCounts().frames, 0);
    EXPECT_EQ(f.decoder->sums().changedTiles, (300 * 200 + 4095) / 4096 + 1);
}

TEST(PieceDecoder, ANewNumberDropsTheChunksBefore) {
    Fixture f;
    auto first = f.host.chunks(noisy(64, 64, 1), 2000);
    ASSERT_GT(first.size(), 1u);
    first.pop_back();  // the last chunk never comes
    f.host.restart();  // the host starts over
    auto second = f.host.chunks(fill(300, 200, 0x222222));
    first.insert(first.end(), second.begin(), second.end());
    f.deliver(first);
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].surface->row(0)[0], 0xFF222222u);
    EXPECT_EQ(f.sent, (std::vector<CodecBytes>{piece::acknowledgement(piece::kKindFrame, 2)}));
}

TEST(PieceDecoder, DamageAsksOnceAndAStreamResetRecovers) {
    Fixture f;
    f.frame(fill(64, 64, 0x0000ff));
    f.frame(Frame(64, 64, 0).u8(7).end().bytes);  // damaged
    EXPECT_EQ(f.anewRequests(), 1u);
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[1], piece::pictureAnewRequest()) << "the request goes before the acknowledgement";
    f.frame(fill(64, 64, 0x00ff00, 0));
    EXPECT_EQ(f.anewRequests(), 1u) << "a frame while broken is acknowledged and dropped";
    EXPECT_EQ(f.sent.back(), piece::acknowledgement(piece::kKindFrame, 3));
    EXPECT_EQ(f.shown.size(), 1u);

    // streamFresh on a later chunk of a frame resets nothing.
    f.host.restart();
    auto chunks = f.host.chunks(noisy(64, 64, 2), 1000);
    ASSERT_GT(chunks.size(), 1u);
    for (auto& c : chunks) c[2] = c[2] & ~piece::kChunkStreamFresh;
    chunks[1][2] |= piece::kChunkStreamFresh;
    f.deliver(chunks);
    EXPECT_EQ(f.shown.size(), 1u);

    f.host.restart();
    f.frame(fill(64, 64, 0xabcdef));
    ASSERT_EQ(f.shown.size(), 2u);
    EXPECT_EQ(f.shown[1].surface->row(63)[63], 0xFFABCDEFu);
    EXPECT_EQ(f.anewRequests(), 1u);
}

TEST(PieceDecoder, AfterResetOnlyAStreamResetIsTaken) {
    Fixture f;
    f.frame(fill(32, 32, 0x010203));
    f.decoder->reset();
    f.clock.runUntilIdle();
    EXPECT_EQ(f.decoder->shownSize(), std::pair(0, 0));
    f.frame(fill(32, 32, 0x040506));
    EXPECT_EQ(f.anewRequests(), 0u) << "dropped without asking";
    f.host.restart();
    f.frame(fill(32, 32, 0x070809, 0));  // resets the stream but lacks fresh: there is no canvas
    EXPECT_EQ(f.anewRequests(), 1u);
    f.host.restart();
    f.frame(fill(32, 32, 0x0a0b0c));
    EXPECT_EQ(f.decoder->shownSize(), std::pair(32, 32));
    EXPECT_EQ(f.shown.back().surface->row(0)[0], 0xFF0A0B0Cu);
}

TEST(PieceDecoder, BusySurfacesWaitAndRectangleReports) {
    Fixture f;
    f.holdSurfaces = true;
    f.frame(fill(40, 40, 0));
    for (int i = 0; i < 3; ++i) f.frame(Frame(40, 40, 0).u8(2).rect(0, i, 1, 1).u8(1).varint(3).colour(5).end().bytes);
    ASSERT_EQ(f.shown.size(), 4u);
    f.frame(Frame(40, 40, 0).u8(2).rect(5, 5, 1, 1).u8(1).varint(3).colour(6).end().bytes);
    f.frame(Frame(40, 40, 0).u8(2).rect(6, 6, 1, 1).u8(1).varint(3).colour(6).end().bytes);
    EXPECT_EQ(f.shown.size(), 4u) << "all four surfaces are held";
    f.shown[1].surface->decrementUseCount();
    f.clock.advance(3ms);
    EXPECT_EQ(f.shown.size(), 4u);
    f.clock.advance(1ms);
    ASSERT_EQ(f.shown.size(), 5u) << "one retry, 4 ms after the wait";
    EXPECT_EQ(f.shown[4].surface, f.shown[1].surface);
    EXPECT_EQ(f.shown[4].changed, (std::vector<piece::Rect>{{5, 5, 1, 1}, {6, 6, 1, 1}}));
    EXPECT_EQ(f.shown[4].surface->row(2)[0], 0xFF000000u | 5) << "a surface catches up from its own stale list";

    for (auto& s : f.shown)
        while (s.surface->isInUse()) s.surface->decrementUseCount();
    f.holdSurfaces = false;
    auto many = [](int n) {
        Frame fr(40, 40, 0);
        for (int i = 0; i < n; ++i) fr.u8(2).rect(i % 40, i / 40, 1, 1).u8(1).varint(3).colour(9);
        return fr.end().bytes;
    };
    f.frame(many(64));
    ASSERT_TRUE(f.shown.back().changed);
    EXPECT_EQ(f.shown.back().changed->size(), 64u);
    f.frame(many(65));
    EXPECT_FALSE(f.shown.back().changed) << "65 rectangles report the whole picture";
}

TEST(PieceDecoder, ABacklogIsShownInOneGo) {
    Fixture f;
    f.frame(fill(40, 40, 0));
    auto a = f.host.chunks(Frame(40, 40, 0).u8(2).rect(1, 1, 1, 1).u8(1).varint(3).colour(1).end().bytes);
    auto b = f.host.chunks(Frame(40, 40, 0).u8(2).rect(2, 2, 1, 1).u8(1).varint(3).colour(2).end().bytes);
    for (auto& m : a) f.decoder->receive(m);
    for (auto& m : b) f.decoder->receive(m);
    f.now = 0.030;  // the first waited 30 ms while the second had arrived too
    f.clock.runUntilIdle();
    ASSERT_EQ(f.shown.size(), 2u) << "the first frame's changes wait for the second";
    EXPECT_EQ(f.shown[1].changed, (std::vector<piece::Rect>{{1, 1, 1, 1}, {2, 2, 1, 1}}));

    auto c = f.host.chunks(Frame(40, 40, 0).u8(2).rect(3, 3, 1, 1).u8(1).varint(3).colour(3).end().bytes);
    auto d = CodecBytes{0x50, 1, 1, 99, 0, 0, 0, 5, 0, 0, 0};  // a last chunk of another frame, still waiting
    f.now = 1.0;
    f.decoder->receive(c[0]);
    f.decoder->receive(d);
    f.now = 1.030;
    f.clock.runUntilIdle();
    EXPECT_EQ(f.shown.size(), 2u) << "deferred";
    f.clock.advance(50ms);
    ASSERT_EQ(f.shown.size(), 3u) << "shown 50 ms later";
    EXPECT_EQ(f.shown[2].changed, (std::vector<piece::Rect>{{3, 3, 1, 1}}));
}

TEST(PieceDecoder, MovingAreaPictures) {
    Fixture f;
    f.frame(fill(64, 64, 0));
    CodecBytes body;
    for (int v : {8, 4, 16, 2}) appendUInt16LE(std::uint16_t(v), body);
    body.insert(body.end(), {2, 4, 0, 's'});
    auto video = piece::splitIntoChunks(piece::kKindVideo, 0, 1, std::uint32_t(body.size()), body, 100);
    f.deliver(video);
    EXPECT_EQ(f.anewRequests(), 1u) << "no picture decoder: damaged";
    EXPECT_EQ(f.sent.back(), (CodecBytes{0x50, 0x04, 0x03, 1, 0, 0, 0}));

    f.decoder->decodeVideo = [](const PieceDecoder::VideoPicture& p) {
        EXPECT_EQ(std::tuple(p.codec, p.w, p.fullHeight, p.nalLength), std::tuple(std::uint8_t(2), 16, 2, 4));
        return std::optional(PieceDecoder::DecodedVideo{std::vector<std::uint32_t>(20 * 2, 0xFF00FF00), 20});
    };
    f.host.restart();
    f.frame(fill(64, 64, 0));
    f.deliver(piece::splitIntoChunks(piece::kKindVideo, 0, 2, std::uint32_t(body.size()), body, 100));
    ASSERT_EQ(f.shown.back().changed, (std::vector<piece::Rect>{{8, 4, 16, 2}}));
    EXPECT_EQ(f.shown.back().surface->row(5)[23], 0xFF00FF00u);
    EXPECT_EQ(f.anewRequests(), 1u);
}

}  // namespace
}  // namespace kn
