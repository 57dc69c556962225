#include "picture/coders/piece_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "picture/codec/codec_zstd.h"
#include "picture/coders/intra_codec.h"
#include "picture/coders/piece_decoder.h"
#include "picture/coders/piece_test_screens.h"
#include "picture/coders/piece_video_encoder.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using piece::Rect;
using piece::Screen;

double clockSeconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

// The encoder and the real decoder in one process, joined by an in-memory link that keeps the chunks
// as they were cut; `drop` can lose host messages on the way.
struct Lockstep {
    dispatch::ManualClock clock;
    std::shared_ptr<PieceEncoder> encoder;
    std::shared_ptr<PieceDecoder> decoder = PieceDecoder::make();
    std::vector<std::pair<double, CodecBytes>> wire;  // host messages with the time they left
    std::vector<CodecBytes> feedback;
    std::function<bool(const CodecBytes&)> drop;
    bool feedbackCut = false;

    explicit Lockstep(int format = 7) : encoder(PieceEncoder::make(format)) {
        clock.advance(1s);  // times of 0 mean "never" to the encoder
        encoder->send = [this](CodecBytes m) {
            wire.emplace_back(clockSeconds(), m);
            if (drop && drop(m)) return;
            decoder->receive(m);
        };
        decoder->send = [this](CodecBytes m) {
            feedback.push_back(m);
            if (!feedbackCut) encoder->receiveFeedback(m);
        };
        decoder->present = [](auto&&...) {};
    }
    ~Lockstep() {
        encoder->stop();
        clock.runUntilIdle();
    }
    void show(const Screen& s, std::optional<std::vector<Rect>> dirty = std::nullopt) {
        encoder->takePicture(PieceEncoder::Picture::owning(s.width, s.height, s.pixels), std::move(dirty));
        settle(50ms);
    }
    void settle(dispatch::Duration d) {
        clock.runUntilIdle();
        clock.advance(d);
        clock.runUntilIdle();
    }
    std::size_t anewRequests() const {
        return std::size_t(std::count(feedback.begin(), feedback.end(), piece::pictureAnewRequest()));
    }
    // The viewer's canvas equals the encoder's mirror outside lossy cells, and the mirror equals the screen.
    void expectLockstep(const Screen& s, const char* where) {
        SCOPED_TRACE(where);
        const auto& canvas = decoder->canvas();
        ASSERT_EQ(canvas.width, s.width);
        ASSERT_EQ(canvas.height, s.height);
        ASSERT_EQ(encoder->width(), s.width);
        const auto& mirror = encoder->mirror();
        int wrongCanvas = 0, wrongMirror = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const std::size_t i = std::size_t(y) * s.width + x;
                wrongMirror += ((mirror[i] ^ s.pixels[i]) & 0xFFFFFF) != 0;
                if (!encoder->lossyAt(x, y)) wrongCanvas += ((canvas.pixels[i] ^ mirror[i]) & 0xFFFFFF) != 0;
            }
        EXPECT_EQ(wrongCanvas, 0);
        EXPECT_EQ(wrongMirror, 0);
    }
};

// The first frame as the viewer unpacks it.
CodecBytes firstFrame(const std::vector<std::pair<double, CodecBytes>>& wire) {
    EXPECT_FALSE(wire.empty());
    auto head = piece::readChunkHead(wire.front().second);
    EXPECT_TRUE(head && head->last());
    ScreenCodec::ZstdUnstream unstream;
    auto frame = unstream.unpack(CodecView(wire.front().second).subspan(piece::kHeadSize), head->length);
    EXPECT_TRUE(frame);
    return frame.value_or(CodecBytes{});
}

TEST(PieceEncoderTest, FirstFrameCarriesTheWholePictureWithRowTokens) {
    // A row a a a b c is a run of 3 and a literal of 2; the pair b c is too small to be a piece.
    const std::uint32_t a = 0xFF102030, b = 0xFF405060, c = 0xFF708090;
    for (int format : {3, 4}) {
        SCOPED_TRACE(format);
        Lockstep link(format);
        Screen s(5, 1);
        s.pixels = {a, a, a, b, c};
        link.show(s);
        const std::uint8_t flags = format >= 4 ? 0x0B : 0x03;
        const CodecBytes expected{1, flags, 5, 0, 1, 0, 2, 0, 0, 0, 0, 5, 0, 1, 0, 1, 7, 0x30, 0x20, 0x10,
                                  4, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70, 3, 0, 0, 0, 0, 0};
        EXPECT_EQ(firstFrame(link.wire), expected);
        EXPECT_EQ(link.wire.front().second[2], piece::kChunkLast | piece::kChunkStreamFresh);
        link.expectLockstep(s, "first");
        // Nothing changed: nothing is sent.
        link.show(s);
        EXPECT_EQ(link.wire.size(), 1u);
    }
}

TEST(PieceEncoderTest, TypingRepeatsGlyphsFromTheDictionary) {
    Lockstep link;
    Screen s(320, 200);
    link.show(s);
    const std::string line = "the text codec sends the text";
    for (std::size_t n = 1; n <= line.size(); ++n) {
        s.text(10 + 8 * int(n - 1), 40, line.substr(n - 1, 1));
        link.show(s, std::vector<Rect>{{10 + 8 * int(n - 1), 40, 6, 9}});
        link.expectLockstep(s, "typing");
    }
    const auto& t = link.encoder->totals();
    EXPECT_GT(t.pieces, t.newPieces) << "repeated letters are placed from the dictionary";
    EXPECT_LT(std::int64_t(link.encoder->dictionarySize()), std::int64_t(line.size()));
    // The same words again on another line: every glyph is known.
    const auto newBefore = t.newPieces;
    s.text(10, 80, line);
    link.show(s);
    link.expectLockstep(s, "repeat");
    EXPECT_EQ(t.newPieces, newBefore);
    // One pixel of a glyph changes: the glyph's unchanged rest is on the viewer's canvas already, so the
    // new glyph is learned from there; drawn elsewhere it is then placed.
    s.at(12, 83) = 0xFF000000;
    link.show(s);
    link.expectLockstep(s, "learned");
    EXPECT_EQ(t.learned, 1);
    const auto placedBefore = t.pieces;
    for (int j = 0; j < Screen::kGlyphH; ++j)
        for (int i = 0; i < Screen::kGlyphW; ++i) s.at(200 + i, 150 + j) = s.at(10 + i, 80 + j);
    link.show(s);
    link.expectLockstep(s, "learned glyph placed");
    EXPECT_EQ(t.pieces, placedBefore + 1);
    EXPECT_EQ(link.anewRequests(), 0u);
}

TEST(PieceEncoderTest, ScrolledPageMovesRowsAndRecallsTheScrolledBack) {
    for (int format : {3, 4, 8}) {
        SCOPED_TRACE(format);
        Lockstep link(format);
        Screen s(400, 300);
        const Rect page{20, 20, 360, 260};
        piece::drawPage(s, page, 0, 0);
        link.show(s);
        for (int offset : {36, 72, 108, 72, 36, 0, 17, 40}) {
            piece::drawPage(s, page, 0, offset);
            link.show(s);
            link.expectLockstep(s, "scroll");
        }
        const auto& t = link.encoder->totals();
        EXPECT_GE(t.scrolls, 6);
        EXPECT_GT(t.partial, 0) << "glyphs cut by the moved band's edge are drawn as bands of known pieces";
        if (format >= 4) {
            EXPECT_GT(t.recalled, 0) << "rows scrolled back come from the scroll-back memory";
        } else {
            EXPECT_EQ(t.recalled, 0);
        }
        EXPECT_EQ(link.anewRequests(), 0u);
    }
}

TEST(PieceEncoderTest, PhotosGoCoarseThenFine) {
    Lockstep link;
    Screen s(512, 384);
    s.text(10, 10, "a photo below");
    link.show(s);
    // A picture among text: its cells or blocks are images, the text beside it stays exact.
    s.photo({140, 20, 150, 120});
    link.show(s);
    link.expectLockstep(s, "picture in a cell");
    EXPECT_GT(link.encoder->totals().images, 0);
    // A large photo change codes coarsely; the cells stay lossy.
    s.photo({0, 128, 512, 256}, 0);
    link.show(s);
    link.expectLockstep(s, "photo");
    EXPECT_TRUE(link.encoder->lossyAt(10, 200));
    EXPECT_TRUE(link.encoder->coarseAt(10, 200));
    EXPECT_FALSE(link.encoder->lossyAt(10, 10));
    EXPECT_GT(link.encoder->totals().coarse, 0);
    // After a quiet moment the coarse cells are sent again sharp.
    link.settle(1s);
    link.settle(1s);
    EXPECT_GT(link.encoder->totals().refined, 0);
    EXPECT_FALSE(link.encoder->coarseAt(10, 200));
    EXPECT_TRUE(link.encoder->lossyAt(10, 200));
    // Text over the photo area makes its cells exact again once they are coded whole.
    s.fill({0, 128, 512, 256}, 0xFFFFFFFF);
    s.text(20, 140, "text again");
    link.show(s);
    link.expectLockstep(s, "text again");
    EXPECT_FALSE(link.encoder->lossyAt(10, 200));
    EXPECT_EQ(link.anewRequests(), 0u);
}

TEST(PieceEncoderTest, SizeChangeStartsAFreshCanvas) {
    Lockstep link;
    Screen a(200, 100);
    a.text(5, 5, "first size");
    link.show(a);
    link.expectLockstep(a, "first");
    Screen b(160, 130);
    b.text(5, 50, "second size");
    link.show(b);
    link.expectLockstep(b, "second");
    auto head = piece::readChunkHead(link.wire.back().second);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->flags & piece::kChunkStreamFresh, 0) << "a new size keeps the stream";
}

TEST(PieceEncoderTest, LostChunkAsksForThePictureAnewAndRecovers) {
    Lockstep link;
    Screen s(300, 300);
    s.noise({0, 0, 300, 300}, 1);
    link.show(s);
    link.expectLockstep(s, "first");
    // Lose the first chunk of the next multi-chunk frame.
    bool lost = false;
    link.drop = [&](const CodecBytes& m) {
        auto head = piece::readChunkHead(m);
        if (lost || !head || head->last()) return false;
        return lost = true;
    };
    s.noise({0, 0, 300, 300}, 99);
    link.show(s);
    ASSERT_TRUE(lost);
    link.settle(100ms);
    EXPECT_EQ(link.anewRequests(), 1u);
    link.expectLockstep(s, "after the picture anew");
    auto head = piece::readChunkHead(link.wire.back().second);
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->flags & piece::kChunkStreamFresh);
}

TEST(PieceEncoderTest, RateCapsCutChunksAndPaceThem) {
    struct Case {
        double cap;
        std::size_t chunk;
    };
    for (const Case c : {Case{8000, 2000}, Case{200000, 16000}}) {
        SCOPED_TRACE(c.cap);
        Lockstep link(2);  // photos as JPEG: a large frame that does not compress
        link.encoder->setRateCap(c.cap);
        Screen s(256, 256);
        s.noise({0, 0, 256, 256}, 5);
        const double start = clockSeconds();
        link.encoder->takePicture(PieceEncoder::Picture::owning(s.width, s.height, s.pixels), std::nullopt);
        std::int64_t bytes = 0;
        for (int i = 0; i < 400 && (link.wire.empty() || !piece::readChunkHead(link.wire.back().second)->last()); ++i) {
            link.settle(100ms);
        }
        ASSERT_GT(link.wire.size(), 2u);
        for (std::size_t i = 0; i < link.wire.size(); ++i) {
            const auto& [at, m] = link.wire[i];
            if (i + 1 < link.wire.size()) {
                EXPECT_EQ(m.size(), piece::kHeadSize + c.chunk);
            }
            // The bucket holds half a second's worth; a message may overdraw it once.
            EXPECT_LE(double(bytes), (at - start) * c.cap + c.cap * 0.5 + 1);
            bytes += std::int64_t(m.size());
        }
        link.settle(100ms);
        link.expectLockstep(s, "capped");
    }
}

TEST(PieceEncoderTest, WaitsForAcknowledgementsAndGivesUpAfterFiveSeconds) {
    Lockstep link(7);
    Screen s(100, 60);
    link.show(s);
    link.feedbackCut = true;  // the viewer's answers get lost from here on
    s.text(2, 2, "a");
    link.show(s);
    const auto sentBefore = link.wire.size();
    link.settle(400ms);  // the unanswered frame is older than 0.36 s
    s.text(20, 2, "b");
    link.encoder->takePicture(PieceEncoder::Picture::owning(s.width, s.height, s.pixels), std::nullopt);
    link.settle(4s);
    EXPECT_EQ(link.wire.size(), sentBefore) << "too far ahead of the viewer";
    link.settle(1s);
    EXPECT_GT(link.wire.size(), sentBefore) << "after 5 s the unanswered frames are forgotten";
    link.expectLockstep(s, "after the wait");
}

TEST(PieceEncoderTest, FeedLimitHoldsTheSenderUnlessOnTheLocalNetwork) {
    for (bool lan : {false, true}) {
        SCOPED_TRACE(lan);
        Lockstep link(7);
        std::uint64_t buffered = 100000;
        link.encoder->buffered = [&] { return buffered; };
        link.encoder->setLAN(lan);
        Screen s(100, 60);
        s.text(2, 2, "held");
        link.show(s);
        EXPECT_EQ(link.wire.empty(), !lan);
        buffered = 0;
        link.settle(10ms);
        EXPECT_EQ(link.wire.size(), 1u);
        link.expectLockstep(s, "sent");
        EXPECT_EQ(link.encoder->feedLimit(), lan ? 32000 : 64000) << "an empty buffer at the check doubles the limit";
    }
}

TEST(PieceEncoderTest, ClosedMenuPutsBackWhatWasUnder) {
    Lockstep link(8);
    Screen s(400, 300);
    piece::drawPage(s, {0, 0, 400, 300}, 3);
    link.show(s);
    s.text(380, 290, "1");  // a first change after the fresh picture starts the under-pictures' clocks
    link.show(s);
    link.settle(2s);  // the window is quiet
    const Screen window = s;
    // A menu opens over it: the covered cells keep what they showed.
    s.fill({60, 40, 150, 180}, 0xFFE0E0E0);
    s.text(70, 50, "open");
    s.text(70, 70, "save as");
    link.show(s);
    link.expectLockstep(s, "menu open");
    EXPECT_GT(link.encoder->totals().underKept, 0);
    const auto bytesOpen = link.encoder->totals().bytes;
    link.settle(5s);
    // It closes: the window's pixels come back from the under-pictures.
    const auto wireBefore = link.wire.size();
    s = window;
    link.show(s);
    link.expectLockstep(s, "menu closed");
    EXPECT_GT(link.encoder->totals().underPut, 0);
    ASSERT_EQ(link.wire.size(), wireBefore + 1);
    EXPECT_LT(link.wire.back().second.size(), 200u) << "the window is put back, not coded: " << bytesOpen;
    EXPECT_EQ(link.anewRequests(), 0u);
}

TEST(PieceEncoderTest, MotionHoldWaitsOutABusyLinkWhilePhotosAnimate) {
    Lockstep link(7);
    std::uint64_t buffered = 40000;  // above the feed limit: the first frame waits for the channel
    link.encoder->buffered = [&] { return buffered; };
    Screen s(256, 128);
    s.photo({0, 0, 256, 128}, 0);
    link.encoder->takePicture(PieceEncoder::Picture::owning(s.width, s.height, s.pixels), std::nullopt);
    link.clock.runUntilIdle();
    EXPECT_TRUE(link.wire.empty());
    buffered = 0;
    link.settle(10ms);
    ASSERT_EQ(link.wire.size(), 1u);
    // 10 ms after the last frame, a link that had to wait less than 0.1 s ago and nothing but photo cells
    // coded a moment ago: the picture is held until 1/30 s after the last frame.
    s.photo({0, 0, 256, 128}, 3);
    link.encoder->takePicture(PieceEncoder::Picture::owning(s.width, s.height, s.pixels), std::nullopt);
    link.settle(20ms);
    EXPECT_EQ(link.wire.size(), 1u);
    EXPECT_EQ(link.encoder->totals().held, 1);
    link.settle(5ms);
    EXPECT_EQ(link.wire.size(), 2u);
    link.expectLockstep(s, "after the hold");
}

TEST(PieceEncoderTest, SlowLinkJudgedFromHowFastLargeFramesLeave) {
    Lockstep link(2);
    // A channel that drains at `rate` bytes a second.
    double rate = 50000, queued = 0, drainedAt = clockSeconds();
    auto waiting = [&] {
        const double t = clockSeconds();
        queued = std::max(0.0, queued - (t - drainedAt) * rate);
        drainedAt = t;
        return std::uint64_t(queued);
    };
    link.encoder->send = [&](CodecBytes m) {
        waiting();
        queued += double(m.size());
        link.decoder->receive(m);
    };
    link.encoder->bufferedNow = waiting;
    std::vector<bool> told;
    link.encoder->onSlowLink = [&](bool slow) { told.push_back(slow); };
    Screen s(400, 400);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        s.noise({0, 0, 400, 400}, seed * 1000);
        link.show(s);
        ASSERT_GE(queued, 64000) << "a frame large enough to be measured";
        link.settle(4s);  // the measurement ends after 2 s; the rest drains
    }
    EXPECT_EQ(told, std::vector<bool>{true}) << "three slow measurements in a row";
    EXPECT_TRUE(link.encoder->slow());
    rate = 1e9;
    s.noise({0, 0, 400, 400}, 77);
    link.show(s);
    link.settle(1s);
    EXPECT_EQ(told, (std::vector<bool>{true, false})) << "a frame that left at once";
}

TEST(PieceEncoderTest, StatisticsLineEveryTenSeconds) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) {
        if (l.find("text codec ") != std::string_view::npos) lines.emplace_back(l);
    });
    {
        Lockstep link(7);
        link.encoder->detailedLogging = [] { return true; };
        Screen s(120, 40);
        // The period starts when the encoder is made, 1 s before the first frame.
        for (int i = 0; i < 89; ++i) {
            s.glyph(2 + (i % 14) * 8, 2, char('a' + i % 20));
            link.show(s);
            link.settle(50ms);
        }
        EXPECT_TRUE(lines.empty()) << "9.9 s since the start";
        link.settle(150ms);
        s.glyph(2, 20, 'z');
        link.show(s);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Kestrelon host: text codec 10 s: 90 frames"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(", 120x40"), std::string::npos);
    }
    log::setObserver(nullptr);
}

// --- Kernels ---

// A lossless stand-in for the moving area's coder: the "sample" is the rectangle's raw pixels, each
// result comes at once (on the caller's thread, as a real session's would on its own), and the rates
// and key flags it was given are kept.
struct RawVideo : PieceEncoder::VideoCoder {
    struct Seen {
        std::vector<std::int64_t> rates;
        std::vector<bool> keys;
        int made = 0;
        bool refuse = false;
        bool tiny = false;  // a one-byte sample that decodes to black, where the pixels do not matter
    };
    RawVideo(ScreenCodec::IntraKind kind, std::shared_ptr<Seen> seen) : kind(kind), seen(std::move(seen)) {}
    bool encode(const std::uint32_t* pixels, int stride, int x, int y, int w, int h, std::int64_t rate, bool key, bool strict,
                std::optional<PieceEncoder::VideoWindow> shown) override {
        if (seen->refuse) return false;
        session = true;
        strictNow = strict;
        seen->rates.push_back(rate);
        seen->keys.push_back(key);
        seen->made += 1;
        PieceEncoder::VideoOutcome outcome;
        outcome.picture.kind = kind;
        outcome.picture.x = x, outcome.picture.y = y, outcome.picture.w = w, outcome.picture.h = h;
        outcome.picture.nalLength = 4;
        outcome.picture.sets = {{0x67, 1, 2}};
        for (int r = 0; r < h && !seen->tiny; ++r) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(pixels + std::size_t(y + r) * stride + x);
            outcome.picture.sample.insert(outcome.picture.sample.end(), row, row + std::size_t(w) * 4);
        }
        if (seen->tiny) outcome.picture.sample = {0};
        outcome.key = key;
        outcome.shown = shown;
        ready.push_back(std::move(outcome));
        if (onReady) onReady();
        return true;
    }
    int flying() override { return 0; }
    std::vector<PieceEncoder::VideoOutcome> takeReady() override { return std::exchange(ready, {}); }
    bool hasSession() const override { return session; }
    bool strict() const override { return strictNow; }
    void completeFrames() override {}

    ScreenCodec::IntraKind kind;
    std::shared_ptr<Seen> seen;
    bool session = false, strictNow = false;
    std::vector<PieceEncoder::VideoOutcome> ready;
};

std::shared_ptr<RawVideo::Seen> withRawVideo(Lockstep& link, ScreenCodec::IntraKind kind) {
    auto seen = std::make_shared<RawVideo::Seen>();
    link.encoder->videoKind = kind;
    link.encoder->makeVideoCoder = [seen](ScreenCodec::IntraKind k) { return std::make_unique<RawVideo>(k, seen); };
    link.decoder->decodeVideo = [](const PieceDecoder::VideoPicture& v) -> std::optional<PieceDecoder::DecodedVideo> {
        PieceDecoder::DecodedVideo decoded{std::vector<std::uint32_t>(std::size_t(v.w) * std::size_t(v.fullHeight)), v.w};
        if (v.sample.size() == 1) return decoded;
        if (v.sample.size() != std::size_t(v.w) * std::size_t(v.fullHeight) * 4) return std::nullopt;
        std::memcpy(decoded.pixels.data(), v.sample.data(), v.sample.size());
        return decoded;
    };
    return seen;
}

// The codec bytes of the video bodies on the wire (byte 8 of a body that starts a picture).
std::vector<std::uint8_t> videoCodecBytes(const std::vector<std::pair<double, CodecBytes>>& wire) {
    std::vector<std::uint8_t> codecs;
    bool starts = true;
    for (const auto& [at, m] : wire) {
        auto head = piece::readChunkHead(m);
        if (!head || head->kind != piece::kKindVideo) continue;
        if (starts && m.size() > piece::kHeadSize + 8) codecs.push_back(m[piece::kHeadSize + 8]);
        starts = head->last();
    }
    return codecs;
}

// An animation inside a page of text becomes the moving area: after half a second of photo cells
// changing in every round the area goes as video (the codec byte is the kind's own number), the text
// stays pieces, the viewer's canvas shows both; once the animation stops the area ends after 0.4 s
// and goes back to pieces.
TEST(PieceEncoderTest, MovingAreaGoesAsVideoAndEndsOnceStill) {
    for (auto kind : {ScreenCodec::IntraKind::h264, ScreenCodec::IntraKind::hevc}) {
        SCOPED_TRACE(int(kind));
        Lockstep link(7);
        auto seen = withRawVideo(link, kind);
        Screen s(1024, 640);
        piece::drawPage(s, {0, 0, 1024, 640}, 0);
        link.show(s);
        link.settle(1s);  // the page's first frame is long past
        const Rect animation{256, 128, 512, 384};
        int phase = 0;
        for (int i = 0; i < 30 && !link.encoder->movingArea(); ++i) {
            s.photo(animation, phase += 7);
            link.show(s);
        }
        ASSERT_TRUE(link.encoder->movingArea());
        EXPECT_EQ(*link.encoder->movingArea(), animation);
        for (int i = 0; i < 5; ++i) {
            s.photo(animation, phase += 7);
            link.show(s);
        }
        EXPECT_GE(link.encoder->totals().videoFrames, 5);
        EXPECT_TRUE(seen->keys.at(0));
        EXPECT_FALSE(seen->keys.back());
        const auto codecs = videoCodecBytes(link.wire);
        ASSERT_FALSE(codecs.empty());
        EXPECT_EQ(codecs.front(), kind == ScreenCodec::IntraKind::hevc ? 1 : 2);
        link.expectLockstep(s, "while the area plays");
        // The viewer shows the area's pictures where the area is.
        const auto& canvas = link.decoder->canvas();
        int wrong = 0;
        for (int y = animation.y; y < animation.y + animation.h; ++y)
            for (int x = animation.x; x < animation.x + animation.w; ++x)
                wrong += ((canvas.pixels[std::size_t(y) * s.width + x] ^ s.at(x, y)) & 0xFFFFFF) != 0;
        EXPECT_EQ(wrong, 0);

        // Still: the area ends and its rectangle goes as pieces.
        for (int i = 0; i < 12; ++i) link.show(s);
        EXPECT_FALSE(link.encoder->movingArea());
        EXPECT_EQ(link.encoder->totals().videoEnds, 1);
        EXPECT_EQ(link.anewRequests(), 0u);
        link.expectLockstep(s, "after the area ended");
    }
}

// The same animation coded by the real moving-area encoder on x264 and on x265 and drawn by an intra
// decoder as the viewer's (libavcodec): the area goes as video, every picture decodes (no request for
// a picture anew), the canvas holds the animation within the coder's loss, and once still the area
// ends and the pieces make the canvas exact again.
TEST(PieceEncoderTest, MovingAreaCodedByTheRealVideoEncoder) {
    for (auto kind : {ScreenCodec::IntraKind::h264, ScreenCodec::IntraKind::hevc}) {
        SCOPED_TRACE(int(kind));
        Lockstep link(7);
        link.encoder->videoKind = kind;
        link.encoder->makeVideoCoder = [](ScreenCodec::IntraKind k) { return std::make_unique<PieceVideoEncoder>(k); };
        auto intra = std::make_shared<IntraCodec::Decoder>();
        int decoded = 0;
        link.decoder->decodeVideo = [intra, &decoded](const PieceDecoder::VideoPicture& v) -> std::optional<PieceDecoder::DecodedVideo> {
            const auto kind = ScreenCodec::intraKindFromWire(v.codec);
            if (!kind || *kind == ScreenCodec::IntraKind::lzma) return std::nullopt;
            auto out = intra->decode({*kind, 0, 0, v.w, v.fullHeight, std::uint8_t(v.nalLength), v.parameterSets, v.sample});
            if (!out) return std::nullopt;
            ++decoded;
            return PieceDecoder::DecodedVideo{std::move(out->pixels), int(out->stride)};
        };
        Screen s(1024, 640);
        piece::drawPage(s, {0, 0, 1024, 640}, 0);
        link.show(s);
        link.settle(1s);
        const Rect animation{256, 128, 512, 384};
        int phase = 0;
        for (int i = 0; i < 30 && !link.encoder->movingArea(); ++i) {
            s.photo(animation, phase += 7);
            link.show(s);
        }
        ASSERT_TRUE(link.encoder->movingArea());
        for (int i = 0; i < 8; ++i) {
            s.photo(animation, phase += 7);
            link.show(s);
        }
        EXPECT_GE(link.encoder->totals().videoFrames, 5);
        EXPECT_EQ(decoded, link.encoder->totals().videoFrames);
        const auto codecs = videoCodecBytes(link.wire);
        ASSERT_FALSE(codecs.empty());
        EXPECT_EQ(codecs.front(), kind == ScreenCodec::IntraKind::hevc ? 1 : 2);
        EXPECT_EQ(link.anewRequests(), 0u);
        const auto& canvas = link.decoder->canvas();
        double sum = 0;
        for (int y = animation.y; y < animation.y + animation.h; ++y)
            for (int x = animation.x; x < animation.x + animation.w; ++x) {
                const std::uint32_t a = canvas.pixels[std::size_t(y) * s.width + x], b = s.at(x, y);
                for (int shift : {0, 8, 16}) {
                    const double d = double(a >> shift & 0xff) - double(b >> shift & 0xff);
                    sum += d * d;
                }
            }
        const double mse = sum / (3.0 * animation.w * animation.h);
        EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 28.0) << "the area's pictures as the viewer shows them";

        for (int i = 0; i < 12; ++i) link.show(s);
        EXPECT_FALSE(link.encoder->movingArea());
        link.expectLockstep(s, "after the area ended");
    }
}

// An area whose right part stops changing draws in once that margin has been still for 3 s and 45
// pictures and a scan of 30 pictures over 1 s found the changing part, keeping 16 pixels around it;
// the strip it gave up goes as pieces. When the whole animation plays again the area grows back, and
// as that is within 30 s of the draw-in, the next draw-in waits twice as long.
TEST(PieceEncoderTest, MovingAreaDrawsInAndGrowsBack) {
    Lockstep link(7);
    auto seen = withRawVideo(link, ScreenCodec::IntraKind::h264);
    seen->tiny = true;
    Screen s(1024, 640);
    piece::drawPage(s, {0, 0, 1024, 640}, 0);
    link.show(s);
    link.settle(1s);
    const Rect whole{256, 128, 512, 384}, left{256, 128, 256, 384};
    int phase = 0;
    for (int i = 0; i < 30 && !link.encoder->movingArea(); ++i) {
        s.photo(whole, phase += 7);
        link.show(s);
    }
    ASSERT_EQ(link.encoder->movingArea(), whole);
    EXPECT_EQ(link.encoder->drawAfter(), 3.0);
    for (int i = 0; i < 150 && link.encoder->movingArea() == whole; ++i) {
        s.photo(left, phase += 7);
        link.show(s);
    }
    EXPECT_EQ(link.encoder->movingArea(), (Rect{256, 128, 256 + 16, 384}));
    for (int i = 0; i < 60 && link.encoder->movingArea() != whole; ++i) {
        s.photo(whole, phase += 7);
        link.show(s);
    }
    EXPECT_EQ(link.encoder->movingArea(), whole);
    EXPECT_EQ(link.encoder->drawAfter(), 6.0);
    EXPECT_EQ(link.anewRequests(), 0u);
}

// A page scrolled while an animation in it plays as the moving area: the area follows the scroll, and
// once part of it has left the view it goes on clipped (the coded picture keeps its full height, the
// viewer shows the rows still in view) while the canvas keeps matching the screen.
TEST(PieceEncoderTest, MovingAreaFollowsAScrollClipped) {
    Lockstep link(7);
    auto seen = withRawVideo(link, ScreenCodec::IntraKind::h264);
    Screen doc(1024, 1040);
    piece::drawPage(doc, {0, 0, 1024, 1040}, 0);
    const Rect animation{256, 128, 512, 384};
    auto viewAt = [&](int offset) {
        Screen s(1024, 640);
        std::copy_n(doc.pixels.begin() + std::ptrdiff_t(offset) * 1024, s.pixels.size(), s.pixels.begin());
        return s;
    };
    link.show(viewAt(0));
    link.settle(1s);
    int phase = 0;
    for (int i = 0; i < 30 && !link.encoder->movingArea(); ++i) {
        doc.photo(animation, phase += 7);
        link.show(viewAt(0));
    }
    ASSERT_EQ(link.encoder->movingArea(), animation);

    struct Step {
        int offset;
        Rect area;
    };
    for (const Step step : {Step{48, {256, 80, 512, 384}}, Step{248, {256, 0, 512, 264}}}) {
        SCOPED_TRACE(step.offset);
        link.show(viewAt(step.offset));  // the scroll itself, the animation standing still for it
        EXPECT_EQ(link.encoder->movingArea(), step.area);
        for (int i = 0; i < 4; ++i) {
            doc.photo(animation, phase += 7);
            link.show(viewAt(step.offset));
        }
        EXPECT_EQ(link.encoder->movingArea(), step.area);
        const Screen s = viewAt(step.offset);
        link.expectLockstep(s, "scrolled");
        const auto& canvas = link.decoder->canvas();
        int wrong = 0;
        for (int y = step.area.y; y < step.area.y + step.area.h; ++y)
            for (int x = step.area.x; x < step.area.x + step.area.w; ++x)
                wrong += ((canvas.pixels[std::size_t(y) * s.width + x] ^ s.at(x, y)) & 0xFFFFFF) != 0;
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(link.encoder->totals().videoEnds, 0);
    EXPECT_EQ(link.anewRequests(), 0u);

    // The period's line tells of the video and the scrolls it went along with.
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) {
        if (l.find("text codec ") != std::string_view::npos) lines.emplace_back(l);
    });
    link.encoder->detailedLogging = [] { return true; };
    link.settle(10s);
    doc.photo(animation, phase += 7);
    doc.text(8, 248 + 600, "typed");  // a frame of pieces ends the period
    link.show(viewAt(248));
    log::setObserver(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("; the moving area as a video: "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(" frames (0 left out by the encoder), "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(" along with 2 scrolls"), std::string::npos) << lines.back();
}

// The bit rate of a 1280 x 720 area starts at 1,843,200 bit/s; under a rate cap of 100,000 bytes a
// second the coder gets at most 480,000; a coder that refuses a picture ends the area.
TEST(PieceEncoderTest, MovingAreaRateAndARefusingCoder) {
    Lockstep link(7);
    auto seen = withRawVideo(link, ScreenCodec::IntraKind::h264);
    seen->tiny = true;
    Screen s(1280, 720);
    int phase = 0;
    for (int i = 0; i < 30 && seen->rates.empty(); ++i) {
        s.photo({0, 0, 1280, 720}, phase += 7);
        link.show(s);
    }
    ASSERT_FALSE(seen->rates.empty());
    EXPECT_EQ(*link.encoder->movingArea(), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(seen->rates.front(), 1'843'200);
    link.encoder->setRateCap(100'000);
    const std::size_t before = seen->rates.size();
    for (int i = 0; i < 3; ++i) {
        s.photo({0, 0, 1280, 720}, phase += 7);
        link.show(s);
        link.settle(1s);
    }
    ASSERT_GT(seen->rates.size(), before);
    for (std::size_t i = before; i < seen->rates.size(); ++i) EXPECT_LE(seen->rates[i], 480'000);
    seen->refuse = true;
    s.photo({0, 0, 1280, 720}, phase += 7);
    link.show(s);
    link.settle(2s);
    EXPECT_FALSE(link.encoder->movingArea());
    EXPECT_EQ(link.encoder->totals().videoEnds, 1);
}

TEST(PieceKernelsTest, RowSpansSignaturesAndPhotoTest) {
    const std::uint32_t row[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    const std::uint32_t alphaOnly[] = {0x00000001, 0x00000002, 0x00000003, 0x00000004};
    const std::uint32_t changed[] = {0xFF000001, 0xFF000009, 0xFF000003, 0xFF000004};
    EXPECT_EQ(piece::rowSpan(row, alphaOnly, 4), std::pair(-1, 0));
    EXPECT_EQ(piece::rowSpan(row, changed, 4), std::pair(1, 2));
    EXPECT_EQ(piece::rowSignature(alphaOnly, 0, {0, 0, 0}), 0u) << "a flat row";
    EXPECT_EQ(piece::rowSignature(row, 0, {0, 1, 2}) & 1, 1u);

    Screen s(128, 128, 0xFFFFFFFF);
    EXPECT_FALSE(piece::photoTest({s.pixels.data(), 128, 128, 128}, {0, 0, 128, 128}, false).photo);
    s.photo({0, 0, 128, 128});
    EXPECT_TRUE(piece::photoTest({s.pixels.data(), 128, 128, 128}, {0, 0, 128, 128}, false).photo);
    s.noise({0, 0, 128, 128}, 3);  // more than 300 sampled colours, whatever the steps
    EXPECT_TRUE(piece::photoTest({s.pixels.data(), 128, 128, 128}, {0, 0, 128, 128}, false).photo);
}

TEST(PieceKernelsTest, SegmentationJoinsDiagonalsAndSeparatesGaps) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> dots;
        std::size_t boxes;
    };
    // Isolated dots on white are detail pixels.
    const Case cases[] = {
        {"diagonal neighbours", {{2, 2}, {3, 3}}, 1},
        {"one pixel apart in a row", {{2, 2}, {4, 2}}, 2},
        {"joined through the next row", {{2, 2}, {4, 2}, {3, 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(10, 8, 0xFFFFFFFF);
        std::uint32_t grey = 0xFF101010;
        for (auto [x, y] : c.dots) s.at(x, y) = grey += 0x00111111;
        piece::Segmenter seg;
        EXPECT_EQ(seg.segment({s.pixels.data(), 10, 10, 8}, {0, 8, 0, 10}).size(), c.boxes);
    }
}

TEST(PieceKernelsTest, ShapesRecordHashesAndAnchors) {
    Screen s(20, 300);
    s.noise({0, 0, 20, 300}, 7);
    const piece::PixelsView v{s.pixels.data(), 20, 20, 300};
    piece::ShapeTable t;
    t.record(v, 0, 0, 6, 2, 0, 0);  // 2 rows: hashes, no anchors
    EXPECT_EQ(t.shapes.size(), 1u);
    EXPECT_EQ(t.hashes.size(), 4u);
    EXPECT_TRUE(t.topAnchors.empty());
    t.record(v, 0, 0, 6, 256, 0, 0);  // 256 rows: no shape
    EXPECT_EQ(t.shapes.size(), 1u);
    t.record(v, 0, 10, 6, 19, 0, 2);
    EXPECT_EQ(t.shapes.size(), 2u);
    EXPECT_EQ(t.topAnchors.size(), 1u);
    EXPECT_EQ(t.bottomAnchors.size(), 1u);
}

TEST(PieceKernelsTest, PhotoBlocksFindThePhotoPartOfACell) {
    Screen s(128, 128);
    s.text(4, 80, "text below");
    s.photo({0, 0, 128, 24});
    const piece::PixelsView v{s.pixels.data(), 128, 128, 128};
    const auto whole = piece::photoTest(v, {0, 0, 128, 128}, true);
    EXPECT_FALSE(whole.photo);
    EXPECT_TRUE(whole.profile);
    EXPECT_EQ(piece::photoBlocks(v, {0, 0, 128, 128}), (std::vector<Rect>{{0, 0, 128, 24}}));
    EXPECT_TRUE(piece::photoBlocks(v, {0, 0, 15, 128}).empty()) << "narrower than 16";
    Screen plain(128, 128);
    plain.text(4, 4, "only text");
    EXPECT_TRUE(piece::photoBlocks({plain.pixels.data(), 128, 128, 128}, {0, 0, 128, 128}).empty());
}

TEST(PieceKernelsTest, BusyStrip) {
    Screen s(40, 10, 0xFFFFFFFF);
    const piece::PixelsView v{s.pixels.data(), 40, 40, 10};
    EXPECT_FALSE(piece::busyStrip(v, 0, 0, 16, 10, true)) << "flat";
    s.photo({0, 0, 40, 10});
    EXPECT_TRUE(piece::busyStrip(v, 0, 0, 16, 10, true)) << "smooth and busy";
    s.noise({0, 0, 40, 10}, 1);
    EXPECT_FALSE(piece::busyStrip(v, 0, 0, 16, 10, true)) << "busy but not smooth";
    EXPECT_TRUE(piece::busyStrip(v, 0, 0, 16, 10, false));
    EXPECT_FALSE(piece::busyStrip(v, 30, 0, 41, 10, false)) << "outside the picture";
}

}  // namespace
}  // namespace kn
