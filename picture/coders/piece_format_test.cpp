#include "picture/coders/piece_format.h"

#include <gtest/gtest.h>

#include "picture/codec/webp_coder.h"
#include "picture/coders/piece_test_frames.h"

namespace kn::piece {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000;
std::uint32_t px(std::uint32_t rgb) { return 0xFF000000 | rgb; }

// A canvas of w x h made by a fresh frame whose row r is filled with colour r + 1.
Canvas striped(int w, int h) {
    Canvas c;
    Frame f(w, h);
    f.u8(2).rect(0, 0, w, h);
    for (int r = 0; r < h; ++r) f.u8(1).varint(std::uint64_t(w) << 1 | 1).colour(std::uint32_t(r + 1));
    EXPECT_TRUE(applyFrame(c, f.end().bytes));
    return c;
}
std::uint32_t at(const Canvas& c, int x, int y) { return c.pixels[std::size_t(y) * c.width + x]; }

TEST(PieceFormat, MessagesBetweenHostAndViewer) {
    EXPECT_EQ(acknowledgement(kKindFrame, 258), (CodecBytes{0x50, 0x04, 0x01, 0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(pictureAnewRequest(), (CodecBytes{0x50, 0x02}));

    struct Case { CodecBytes message; std::optional<Feedback> read; } feedback[] = {
        {{0x50, 0x02}, Feedback{true, false, 0}},
        {{0x50, 0x04, 0x01, 0x02, 0x01, 0x00, 0x00}, Feedback{false, false, 258}},
        {{0x50, 0x04, 0x03, 0x07, 0x00, 0x00, 0x00, 0xee}, Feedback{false, true, 7}},
        {{0x50, 0x04, 0x09, 0x07, 0x00, 0x00, 0x00}, Feedback{false, false, 7}},  // another kind byte: a frame
        {{0x50, 0x04, 0x01, 0x02, 0x01, 0x00}, std::nullopt},
        {{0x50}, std::nullopt},
        {{0x51, 0x02}, std::nullopt},
        {{0x50, 0x05, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (auto& c : feedback) {
        auto read = readFeedback(c.message);
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (read) {
            EXPECT_EQ(std::tuple(read->pictureAnew, read->video, read->number),
                      std::tuple(c.read->pictureAnew, c.read->video, c.read->number));
        }
    }

    EXPECT_EQ(chunkSize(std::nullopt), 16000u);
    EXPECT_EQ(chunkSize(8000.0), 2000u);
    EXPECT_EQ(chunkSize(200000.0), 16000u);
    EXPECT_EQ(chunkSize(20000.0), 5000u);

    CodecBytes body(4500, 0xab);
    auto chunks = splitIntoChunks(kKindFrame, kChunkStreamFresh, 9, 77777, body, 2000);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(CodecBytes(chunks[0].begin(), chunks[0].begin() + 11), (CodecBytes{0x50, 1, 2, 9, 0, 0, 0, 0xd1, 0x2f, 1, 0}));
    EXPECT_EQ(chunks[0].size(), 2011u);
    EXPECT_EQ(chunks[2].size(), 511u);
    EXPECT_EQ(chunks[2][2], kChunkStreamFresh | kChunkLast);
    auto head = readChunkHead(chunks[2]);
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->last());
    EXPECT_EQ(head->length, 77777u);
    EXPECT_TRUE(splitIntoChunks(kKindVideo, 0, 1, 0, {}, 2000).empty());
    EXPECT_FALSE(readChunkHead(CodecBytes{0x50, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(readChunkHead(CodecBytes{0x50, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PieceFormat, VarintsOfAtMostSixBytes) {
    CodecBytes six{0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
    ScreenCodec::Reader r(six);
    EXPECT_EQ(readVarint(r), (1ull << 35) | ((1ull << 35) - 1));
    CodecBytes seven{0xff, 0xff, 0xff, 0xff, 0xff, 0x81, 0x01};
    ScreenCodec::Reader longer(seven);
    EXPECT_FALSE(readVarint(longer));
    CodecBytes cut{0x80};
    ScreenCodec::Reader ended(cut);
    EXPECT_FALSE(readVarint(ended));
}

TEST(PieceFormat, FramesThatAreDamaged) {
    struct Case { const char* what; CodecBytes frame; bool valid; };
    Case cases[] = {
        {"ops end without op 0", Frame(4, 4).u8(2).rect(0, 0, 4, 0).bytes, false},
        {"op 2 with h = 0 and w = 5", Frame(5, 4).u8(2).rect(0, 0, 5, 0).end().bytes, true},
        {"op 2 with w = 0", Frame(5, 4).u8(2).rect(0, 0, 0, 1).end().bytes, false},
        {"op 2 leaving the picture", Frame(5, 4).u8(2).rect(1, 0, 5, 0).end().bytes, false},
        {"a row token of n = 0", Frame(4, 4).u8(2).rect(0, 0, 4, 1).u8(1).varint(1).colour(1).end().bytes, false},
        {"a token past the row's end", Frame(4, 4).u8(2).rect(0, 0, 4, 1).u8(1).varint(11).colour(1).end().bytes, false},
        {"the first row repeating the row above", Frame(4, 4).u8(2).rect(0, 1, 4, 1).u8(0).end().bytes, false},
        {"version 2", [] { auto f = Frame(4, 4).end(); f.bytes[0] = 2; return f.bytes; }(), false},
        {"width 0", Frame(0, 4).end().bytes, false},
        {"op 7", Frame(4, 4).u8(7).end().bytes, false},
        {"op 1 shift 0", Frame(4, 4).u8(1).rect(0, 0, 4, 2).u16(0).end().bytes, false},
        {"op 1 shift 2 on a band of height 2", Frame(4, 4).u8(1).rect(0, 0, 4, 2).u16(2).end().bytes, false},
        {"op 1 shift -1 on a band of height 2", Frame(4, 4).u8(1).rect(0, 0, 4, 2).u16(0xffff).end().bytes, true},
        {"op 3 tag 7", Frame(4, 4).u8(3).u32(1).u16(0).u16(0).varint(7).end().bytes, false},
        {"op 3 placing a piece the dictionary lacks", Frame(4, 4).u8(3).u32(1).u16(0).u16(0).varint(0).end().bytes, false},
        {"op 3 with no records", Frame(4, 4).u8(3).u32(0).end().bytes, true},
        {"op 3 learning outside the picture", Frame(4, 4).u8(3).u32(1).u16(2).u16(0).varint(3).u16(3).u8(1).end().bytes, false},
        {"op 4 with 11 bytes of RIFF goes to the system decoder and is left alone",
         Frame(4, 4).u8(4).rect(0, 0, 2, 2).u32(11).raw("RIFF0000000").end().bytes, true},
        {"op 4 with 12 bytes of RIFF goes to the WebP decoder and fails",
         Frame(4, 4).u8(4).rect(0, 0, 2, 2).u32(12).raw("RIFF00000000").end().bytes, false},
        {"op 4 cut short", Frame(4, 4).u8(4).rect(0, 0, 2, 2).u32(12).raw("RIFF").bytes, false},
        {"op 5 without a scroll", Frame(4, 4).u8(5).u16(1).u16(0).u16(1).u8(1).end().bytes, false},
        {"op 6 naming cell 1 of one", Frame(100, 100).u8(6).u16(1).u16(1).u16(0).end().bytes, false},
        {"op 6 putting an empty rectangle", Frame(100, 100).u8(6).u16(0).u16(1).rect(0, 0, 0, 1).end().bytes, false},
        {"a canvas past the limit", Frame(65535, 65535).end().bytes, false},
        {"a canvas of 16,385 on a side", Frame(16385, 1).end().bytes, false},
        {"a canvas of 16,384 on a side", Frame(1, 16384).end().bytes, true},
        {"op 6 putting 4,096 rectangles", [] { Frame f(8, 8); f.u8(6).u16(0).u16(4096); for (int i = 0; i < 4096; ++i) f.rect(0, 0, 1, 1); return f.end().bytes; }(), true},
        {"op 6 putting 4,097 rectangles", [] { Frame f(8, 8); f.u8(6).u16(0).u16(4097); for (int i = 0; i < 4097; ++i) f.rect(0, 0, 1, 1); return f.end().bytes; }(), false},
    };
    for (auto& c : cases) {
        Canvas canvas;
        EXPECT_EQ(applyFrame(canvas, c.frame).has_value(), c.valid) << c.what;
    }

    Canvas canvas = striped(4, 4);
    EXPECT_FALSE(applyFrame(canvas, Frame(4, 5, 0).end().bytes)) << "another size without fresh";
    EXPECT_TRUE(applyFrame(canvas, Frame(4, 4, 0).end().bytes));
    Canvas none;
    EXPECT_FALSE(applyFrame(none, Frame(4, 4, 0).end().bytes)) << "no canvas yet";
}

TEST(PieceFormat, RowsScrollsAndChangedArea) {
    Canvas c;
    auto result = applyFrame(c, Frame(6, 3)
                                    .u8(2).rect(0, 0, 6, 3)
                                    .u8(1).varint(7).colour(0x112233).varint(6).colour(1).colour(2).colour(3)  // run of 3, 3 literals
                                    .u8(0)                                                                     // copy of row 0
                                    .u8(1).varint(13).colour(0xffffff)
                                    .u8(2).rect(1, 1, 5, 0)
                                    .end().bytes);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->fresh);
    EXPECT_EQ(result->changedArea, 18u);
    EXPECT_EQ(result->changed, (std::vector<Rect>{{0, 0, 6, 3}, {1, 1, 5, 0}}));
    EXPECT_EQ(at(c, 2, 0), px(0x112233));
    EXPECT_EQ(at(c, 5, 1), px(3));
    EXPECT_EQ(at(c, 0, 2), px(0xffffff));

    Canvas s = striped(3, 4);  // rows hold 1, 2, 3, 4
    ASSERT_TRUE(applyFrame(s, Frame(3, 4, 0).u8(1).rect(0, 1, 3, 2).u16(0xffff).end().bytes));
    EXPECT_EQ((std::vector{at(s, 0, 0), at(s, 0, 1), at(s, 0, 2), at(s, 0, 3)}), (std::vector{px(1), px(3), px(3), px(4)}))
        << "shift -1 moves one row up; the uncovered row keeps its pixels";
    ASSERT_TRUE(applyFrame(s, Frame(3, 4, 0).u8(1).rect(0, 0, 3, 4).u16(2).end().bytes));
    EXPECT_EQ((std::vector{at(s, 0, 0), at(s, 0, 1), at(s, 0, 2), at(s, 0, 3)}), (std::vector{px(1), px(3), px(1), px(3)}));
}

TEST(PieceFormat, DictionaryPieces) {
    Canvas c = striped(8, 8);
    Frame f(8, 8, 0);
    f.u8(3).u32(4);
    f.u16(1).u16(1).varint(1).u16(2).u8(2).colour(0xa).colour(0xb).colour(0xc).colour(0xd);  // new piece 0
    f.u16(5).u16(6).varint(0);                                                                // placed piece 0
    f.u16(0).u16(4).varint(3).u16(3).u8(1);                                                    // learned piece 1
    f.u16(4).u16(0).varint(5).varint(0).u8(1).u8(1);                                           // band: row 1 of piece 0
    auto result = applyFrame(c, f.end().bytes);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->changedArea, 0u);
    EXPECT_EQ(result->changed, (std::vector<Rect>{{1, 1, 2, 2}, {5, 6, 2, 2}, {4, 0, 2, 1}}));
    EXPECT_EQ(at(c, 2, 2), px(0xd));
    EXPECT_EQ(at(c, 6, 7), px(0xd));
    EXPECT_EQ(at(c, 4, 0), px(0xc));
    ASSERT_EQ(c.dictionary.size(), 2u);
    EXPECT_EQ(c.dictionary[1].pixels, (std::vector<std::uint32_t>(3, px(5)))) << "learned from row 4 of the canvas";
    EXPECT_EQ(c.dictionaryPixels, 7u);

    // Ids go on across frames until a reset; a new piece that does not fit is still added.
    ASSERT_FALSE(applyFrame(c, Frame(8, 8, 0).u8(3).u32(1).u16(7).u16(0).varint(1).u16(2).u8(1).colour(1).colour(2).end().bytes));
    EXPECT_EQ(c.dictionary.size(), 3u);
    ASSERT_TRUE(applyFrame(c, Frame(8, 8, 0).u8(3).u32(1).u16(0).u16(0).varint(4).end().bytes));
    EXPECT_EQ(at(c, 1, 0), px(2));
    EXPECT_FALSE(applyFrame(c, Frame(8, 8, kFrameResetDictionary).u8(3).u32(1).u16(0).u16(0).varint(0).end().bytes));

    // 255 rows high is accepted when the bytes are there.
    Canvas tall = striped(2, 255);
    Frame t(2, 255, 0);
    t.u8(3).u32(1).u16(0).u16(0).varint(1).u16(2).u8(255);
    for (int i = 0; i < 510; ++i) t.colour(0x77);
    EXPECT_TRUE(applyFrame(tall, t.end().bytes));
    EXPECT_EQ(at(tall, 1, 254), px(0x77));
}

TEST(PieceFormat, ScrollBackRecall) {
    Canvas c = striped(70, 10);  // two scroll columns: 0..63 and 64..69
    // Up by 3: rows 0..2 leave over the top and are remembered.
    ASSERT_TRUE(applyFrame(c, Frame(70, 10, kFrameScrollBack).u8(1).rect(0, 0, 70, 10).u16(std::uint16_t(-3)).end().bytes));
    // Down by 3 brings them back; recall rows 0 and 2 of the first column's entry only (n = 3, bits 101).
    Frame back(70, 10, kFrameScrollBack);
    back.u8(1).rect(0, 0, 70, 10).u16(3).u8(5).u16(1).u16(0).u16(3).u8(0b101);
    ASSERT_TRUE(applyFrame(c, back.end().bytes));
    // The returning rows, nearest first: at[0] is row 2 (it held colour 3), at[2] is row 0 (colour 1).
    EXPECT_EQ(at(c, 0, 2), px(3));
    EXPECT_EQ(at(c, 0, 0), px(1));
    EXPECT_NE(at(c, 0, 1), px(2)) << "row 1 was not asked for";
    EXPECT_EQ(at(c, 64, 0), px(4)) << "the second column was not recalled";

    Frame wrongCount(70, 10, kFrameScrollBack);
    wrongCount.u8(1).rect(0, 0, 70, 10).u16(std::uint16_t(-3)).u8(1).rect(0, 0, 70, 10).u16(3).u8(5).u16(1).u16(0).u16(9).u8(0).u8(0);
    EXPECT_FALSE(applyFrame(c, wrongCount.end().bytes)) << "n must equal the rows remembered; n = 9 reads two bytes";
    Frame noFlag(70, 10, 0);
    noFlag.u8(1).rect(0, 0, 70, 10).u16(3).u8(5).u16(1).u16(0).u16(3).u8(1);
    EXPECT_FALSE(applyFrame(c, noFlag.end().bytes)) << "without the flag a scroll returns nothing";
}

TEST(PieceFormat, UnderPictureCells) {
    Canvas c = striped(200, 130);  // cells: 2 across (128 and 72 wide), 2 down (128 and 2 high)
    // Keep cell 1 (the narrow one); put back part of it, which the under-picture holds as black.
    auto result = applyFrame(c, Frame(200, 130, 0).u8(6).u16(1).u16(1).u16(1).rect(150, 0, 10, 2).end().bytes);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->changed, (std::vector<Rect>{{150, 0, 10, 2}}));
    EXPECT_EQ(at(c, 150, 0), kBlack);
    EXPECT_EQ(at(c, 160, 0), px(1));
    ASSERT_EQ(c.under.size(), 200u * 130);
    EXPECT_EQ(c.under[199], px(1)) << "the narrow cell's pixels went under, inside the picture only";
    EXPECT_EQ(c.under[127], kBlack);
    EXPECT_EQ(c.under[200 * 129 + 199], kBlack);
    // Putting it back from under restores what the canvas showed before.
    ASSERT_TRUE(applyFrame(c, Frame(200, 130, 0).u8(6).u16(0).u16(1).rect(150, 0, 10, 2).end().bytes));
    EXPECT_EQ(at(c, 150, 0), px(1));
    EXPECT_EQ(at(c, 150, 1), px(2));
}

TEST(PieceFormat, ImagesReplaceTheirRectangle) {
    std::vector<std::uint32_t> picture(6, 0x80102030);
    auto webp = encodeWebP(reinterpret_cast<const std::uint8_t*>(picture.data()), 12, 0, 0, 3, 2, 100, true, 1);
    ASSERT_TRUE(webp);
    Canvas c = striped(4, 4);
    Frame f(4, 4, 0);
    f.u8(4).rect(1, 1, 3, 2).u32(std::uint32_t(webp->size())).raw(std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()));
    auto result = applyFrame(c, f.end().bytes);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->changedArea, 6u);
    EXPECT_EQ(at(c, 3, 2), 0xFF102030u) << "alpha set opaque";
    EXPECT_EQ(at(c, 0, 1), px(2));
    Frame wrongSize(4, 4, 0);
    wrongSize.u8(4).rect(0, 0, 2, 2).u32(std::uint32_t(webp->size())).raw(std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()));
    EXPECT_FALSE(applyFrame(c, wrongSize.end().bytes)) << "WebP of another size";
}

TEST(PieceFormat, VideoBodies) {
    auto body = [](int x, int y, int w, int h, int codec, int packed, std::vector<int> window, std::vector<std::string> sets,
                   std::string sample) {
        CodecBytes b;
        for (int v : {x, y, w, h}) appendUInt16LE(std::uint16_t(v), b);
        b.push_back(std::uint8_t(codec));
        b.push_back(std::uint8_t(packed));
        b.push_back(std::uint8_t(sets.size()));
        for (int v : window) appendUInt16LE(std::uint16_t(v), b);
        for (auto& s : sets) {
            appendUInt16LE(std::uint16_t(s.size()), b);
            b.insert(b.end(), s.begin(), s.end());
        }
        b.insert(b.end(), sample.begin(), sample.end());
        return b;
    };
    auto good = body(10, 20, 64, 30, 2, 4, {}, {"sps", "pps"}, "sample");
    auto v = readVideoBody(good, std::uint32_t(good.size()), 100, 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::tuple(v->x, v->y, v->w, v->h, v->codec, v->nalLength, v->top, v->fullHeight), std::tuple(10, 20, 64, 30, 2, 4, 0, 30));
    EXPECT_EQ(v->parameterSets.size(), 2u);
    EXPECT_EQ(v->sample.size(), 6u);
    auto windowed = body(0, 0, 64, 30, 1, 0x84, {2, 40}, {}, "s");
    v = readVideoBody(windowed, std::uint32_t(windowed.size()), 100, 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::tuple(v->top, v->fullHeight), std::tuple(2, 40));

    struct Case { const char* what; CodecBytes body; } damaged[] = {
        {"LZMA", body(0, 0, 64, 30, 3, 4, {}, {}, "s")},
        {"odd width", body(0, 0, 63, 30, 2, 4, {}, {}, "s")},
        {"odd full height", body(0, 0, 64, 31, 2, 4, {}, {}, "s")},
        {"no sample", body(0, 0, 64, 30, 2, 4, {}, {"sps"}, "")},
        {"a set past the end", [&] { auto b = body(0, 0, 64, 30, 2, 4, {}, {"sps"}, "s"); b[11] = 9; return b; }()},
        {"the window does not fit", body(0, 0, 64, 30, 2, 0x84, {12, 40}, {}, "s")},
        {"leaving the picture", body(40, 0, 64, 30, 2, 4, {}, {}, "s")},
        {"too short", CodecBytes(11, 0)},
    };
    for (auto& c : damaged) EXPECT_FALSE(readVideoBody(c.body, std::uint32_t(c.body.size()), 100, 100)) << c.what;
    EXPECT_FALSE(readVideoBody(good, std::uint32_t(good.size() + 1), 100, 100)) << "a length other than the head's";
}

}  // namespace
}  // namespace kn::piece
