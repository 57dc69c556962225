#include <gtest/gtest.h>

#include "picture/codec/codec_records.h"

namespace kn::ScreenCodec {
namespace {

const Grid kGrid{1000, 700, 64};  // 16 x 11 tiles, the last column 40 wide, the last row 60 high

std::optional<Record> parse(const CodecBytes& bytes, const Grid& grid = kGrid, std::int64_t* end = nullptr) {
    Reader r{CodecView(bytes)};
    auto record = readRecord(r, grid);
    if (end) {
        *end = r.at;
    }
    return record;
}

CodecBytes tileRecord(std::uint16_t tile, std::uint8_t op, std::uint64_t hash = 0x1122334455667788ull) {
    CodecBytes b;
    appendTileRecord(b, tile, op, hash);
    return b;
}

CodecBytes operator+(CodecBytes a, const CodecBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CodecRecordsTest, GoldenBytes) {
    CodecBytes move;
    appendMove(move, 10, 20, 100, 50, 200, 300);
    EXPECT_EQ(move, (CodecBytes{0xFF, 0xFF, 0x06, 0x0A, 0x00, 0x14, 0x00, 0x64, 0x00, 0x32, 0x00, 0xC8, 0x00, 0x2C, 0x01}));
    EXPECT_EQ(move.size(), kMoveRecordBytes);

    EXPECT_EQ(storedOpByte(true), 0x4B);
    EXPECT_EQ(storedOpByte(false), 0x0B);
    EXPECT_EQ(opByte(Op::palette, true, true), 0xC2);
    EXPECT_EQ(opByte(Op::solid, true, true), 0xC1);
    EXPECT_EQ(opByte(Op::solid, false, true), 0x01);  // fine only travels with keep

    const CodecBytes cached = tileRecord(0x0102, 0x00, 0x0807060504030201ull);
    EXPECT_EQ(cached, (CodecBytes{0x02, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));

    CodecBytes keep;
    appendKeepList(keep, {});
    EXPECT_EQ(keep, (CodecBytes{0xFF, 0xFF, 0x0C, 0, 0}));
    ASSERT_TRUE(parse(keep));
    EXPECT_TRUE(std::get<KeepRecord>(*parse(keep)).tiles.empty());

    CodecBytes scroll;
    appendScroll(scroll, 0, 1000, 10, 0, 600);
    EXPECT_EQ(scroll.size(), kScrollRecordBytes);

    CodecBytes solid = tileRecord(3, opByte(Op::solid));
    appendSolidBody(solid, 1, 2, 3);
    EXPECT_EQ(solid.size(), 14u);

    // A patch over the whole tile is written as 0, 0, 63, 63.
    CodecBytes patch = tileRecord(0, opByte(Op::patch));
    appendPatchHead(patch, 0, 0, 64, 64, Op::solid);
    EXPECT_EQ(CodecBytes(patch.begin() + 11, patch.end()), (CodecBytes{0, 0, 63, 63, 1}));

    // The intra kind byte: 1 HEVC, 2 H.264, 3 LZMA.
    EXPECT_EQ(intraKindToWire(IntraKind::hevc), 1);
    EXPECT_EQ(intraKindToWire(IntraKind::h264), 2);
    EXPECT_EQ(intraKindToWire(IntraKind::lzma), 3);
    for (std::uint8_t b : {1, 2, 3}) {
        EXPECT_EQ(intraKindToWire(*intraKindFromWire(b)), b);
    }
    EXPECT_FALSE(intraKindFromWire(0));
    EXPECT_FALSE(intraKindFromWire(4));
}

TEST(CodecRecordsTest, TileGrid) {
    EXPECT_EQ(kGrid.cols(), 16);
    EXPECT_EQ(kGrid.rows(), 11);
    EXPECT_EQ(kGrid.tileRect(15), (Rect{960, 0, 40, 64}));
    EXPECT_EQ(kGrid.tileRect(175), (Rect{960, 640, 40, 60}));
    EXPECT_TRUE(kGrid.validTile(175));
    EXPECT_FALSE(kGrid.validTile(176));
}

TEST(CodecRecordsTest, OpBytesAndModifiers) {
    const CodecBytes rgb = {1, 2, 3};
    EXPECT_FALSE(parse(tileRecord(0, 0x52) + rgb));  // op 18

    auto stored = parse(tileRecord(0, 0x4B));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::get<StoredRecord>(*stored).fine);
    EXPECT_FALSE(std::get<StoredRecord>(parse(tileRecord(0, 0x8B)).value()).fine);  // bit 7 is not read

    const CodecBytes solidBytes = tileRecord(0, 0xC1) + rgb;  // records point into their batch
    auto solid = parse(solidBytes);
    ASSERT_TRUE(solid);
    const auto& content = std::get<ContentRecord>(*solid);
    EXPECT_EQ(content.keep, 0xC0);
    EXPECT_EQ(content.op, Op::solid);
    EXPECT_EQ(CodecBytes(content.bytes.begin(), content.bytes.end()), rgb);

    EXPECT_EQ(std::get<IntraExactRecord>(parse(tileRecord(4, 0x90)).value()).keep, 0x80);
}

TEST(CodecRecordsTest, DamagedRecordsAndTheirValidNeighbours) {
    auto scroll = [](std::uint16_t tile, std::uint16_t x, std::uint16_t w, std::uint16_t srcY, std::uint16_t dstY,
                     std::uint16_t h) {
        CodecBytes b;
        appendScroll(b, x, w, srcY, dstY, h);
        b[0] = static_cast<std::uint8_t>(tile), b[1] = static_cast<std::uint8_t>(tile >> 8);
        return b;
    };
    auto move = [](std::uint16_t srcX, std::uint16_t srcY, std::uint16_t w, std::uint16_t h, std::uint16_t dstX,
                   std::uint16_t dstY) {
        CodecBytes b;
        appendMove(b, srcX, srcY, w, h, dstX, dstY);
        return b;
    };
    auto patch = [](std::uint16_t tile, std::uint8_t x, std::uint8_t w1, std::uint8_t coding) {
        return tileRecord(tile, opByte(Op::patch)) + CodecBytes{x, 0, w1, 0, coding, 9, 9, 9};
    };
    auto palette = [](std::uint16_t tile, std::uint8_t bits, std::size_t indexBytes) {
        CodecBytes b = tileRecord(tile, opByte(Op::palette)) + CodecBytes{2, 0, 0, 0, 1, 1, 1, 2, 2, 2, bits};
        b.resize(b.size() + indexBytes, 0);
        return b;
    };
    auto recall = [](std::uint16_t first, std::uint16_t last, std::uint16_t count) {
        CodecBytes b;
        appendRecall(b, {RecallGroup{first, last, {RecallRun{0, count}}}});
        return b;
    };
    auto intra = [](std::uint8_t kind, std::uint8_t sets) {
        CodecBytes b = {0xFF, 0xFF, 14, kind, 0, 0, 0, 0, 64, 0, 64, 0, 1, 0, 4, sets};
        for (int i = 0; i < sets; ++i) {
            b.insert(b.end(), {2, 0, 0xAA, 0xBB});
        }
        return b + CodecBytes{3, 0, 0, 0, 1, 2, 3};
    };
    CodecBytes keepBad;
    appendKeepList(keepBad, {3, 176});
    CodecBytes keepGood;
    appendKeepList(keepGood, {3, 175});
    const CodecBytes quartersMask0 = tileRecord(0, opByte(Op::quarters)) + CodecBytes{0x00};
    const CodecBytes quartersCode3 = tileRecord(0, opByte(Op::quarters)) + CodecBytes{0x03};
    const CodecBytes quartersEdge = tileRecord(15, opByte(Op::quarters)) + CodecBytes{0x00};
    const CodecBytes quartersMixed = tileRecord(0, opByte(Op::quarters)) +
                                     CodecBytes{0x09, 1, 0, 0, 0, 0, 0, 0, 0, 3, 1, 7, 7, 7};  // q0 ref, q1 solid
    const CodecBytes quartersSource4 = tileRecord(0, opByte(Op::quarters)) + CodecBytes{0x01, 1, 0, 0, 0, 0, 0, 0, 0, 4};
    const CodecBytes solid = tileRecord(0, opByte(Op::solid)) + CodecBytes{1, 2, 3};

    struct Case {
        const char* name;
        CodecBytes bytes;
        bool valid;
    };
    const Case cases[] = {
        {"scroll on a tile", scroll(5, 0, 10, 0, 1, 10), false},
        {"scroll", scroll(0xFFFF, 0, 10, 0, 1, 10), true},
        {"scroll past the bottom", scroll(0xFFFF, 0, 10, 0, 691, 10), false},
        {"solid on 0xFFFF", tileRecord(0xFFFF, opByte(Op::solid)) + CodecBytes{1, 2, 3}, false},
        {"solid", solid, true},
        {"solid cut short", CodecBytes(solid.begin(), solid.end() - 1), false},
        {"header only", CodecBytes{0, 0}, false},
        {"tile 176", tileRecord(176, opByte(Op::cached)), false},
        {"move to the right edge", move(0, 0, 40, 10, 960, 0), true},
        {"move one past the right edge", move(0, 0, 40, 10, 961, 0), false},
        {"move of width 0", move(0, 0, 0, 10, 0, 0), false},
        {"patch to the tile's edge", patch(0, 60, 3, 1), true},
        {"patch past the tile's edge", patch(0, 60, 4, 1), false},
        {"patch on a 40 wide tile", patch(15, 36, 3, 1), true},
        {"patch coding 11", patch(0, 0, 0, 11), false},
        {"patch coding 0", patch(0, 0, 0, 0), false},
        {"patch coding 4", patch(0, 0, 0, 4), false},
        {"patch coding with keep bits", patch(0, 0, 0, 0xC1), false},
        {"refine coding 4", tileRecord(0, opByte(Op::refine)) + CodecBytes{4, 1, 2, 3}, false},
        {"palette of 3 colours, 4 bits on a 40 x 64 tile", palette(15, 4, 20 * 64), true},
        {"palette one index byte short", palette(15, 4, 20 * 64 - 1), false},
        {"palette with 3 bits", palette(0, 3, 24 * 64), false},
        {"quarters mask 0", quartersMask0, true},
        {"quarters code 3", quartersCode3, false},
        {"quarters on an edge tile", quartersEdge, false},
        {"quarters reference and coded", quartersMixed, true},
        {"quarters source 4", quartersSource4, false},
        {"recall", recall(2, 3, 1), true},
        {"recall first after last", recall(3, 2, 1), false},
        {"recall last at cols", recall(3, 16, 1), false},
        {"recall run of 0", recall(3, 3, 0), false},
        {"recall no groups", CodecBytes{0xFF, 0xFF, 17, 0, 0}, true},
        {"intra kind 0", intra(0, 0), false},
        {"intra kind 4", intra(4, 0), false},
        {"intra no sets", intra(1, 0), true},
        {"intra two sets", intra(2, 2), true},
        {"keep naming tile 176", keepBad, false},
        {"keep", keepGood, true},
        {"jpeg length past the end", tileRecord(0, opByte(Op::jpeg)) + CodecBytes{5, 0, 0, 0, 1, 2}, false},
        {"qoi", tileRecord(0, opByte(Op::qoi)) + CodecBytes{2, 0, 0, 0, 1, 2}, true},
    };
    for (const auto& c : cases) {
        std::int64_t end = -1;
        auto record = parse(c.bytes, kGrid, &end);
        EXPECT_EQ(record.has_value(), c.valid) << c.name;
        // A good record is read to its last byte; a damaged one leaves the reader where it was.
        EXPECT_EQ(end, c.valid ? static_cast<std::int64_t>(c.bytes.size()) : 0) << c.name;
    }

    auto mixed = std::get<QuartersRecord>(parse(quartersMixed).value());
    EXPECT_EQ(mixed.parts[0].code, 1);
    EXPECT_EQ(mixed.parts[0].tile, 1u);
    EXPECT_EQ(mixed.parts[0].quarter, 3);
    EXPECT_EQ(mixed.parts[1].code, 2);
    EXPECT_EQ(mixed.parts[1].op, Op::solid);
    EXPECT_EQ(mixed.parts[2].code, 0);

    auto picture = std::get<IntraImageRecord>(parse(intra(2, 2)).value());
    EXPECT_EQ(picture.picture.kind, IntraKind::h264);
    EXPECT_EQ(picture.picture.sets.size(), 2u);
    EXPECT_EQ(picture.picture.sample.size(), 3u);
    EXPECT_EQ(picture.tiles, 1);
}

TEST(CodecRecordsTest, PaletteContentSizes) {
    // 3 colours for a 5 x 2 patch at 2 bits: 2 bytes a row, 4 index bytes in all.
    CodecBytes body;
    const CodecBytes colors = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    const CodecBytes indices = {0x24, 0x00, 0x12, 0x01};
    appendPaletteBody(body, colors, 2, indices);
    Reader r{CodecView(body)};
    auto content = readTileContent(Op::palette, r, 5, 2);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->size(), 1 + 9 + 1 + 4u);
    EXPECT_TRUE(r.atEnd());
    Reader shortReader{CodecView(body).first(body.size() - 1)};
    EXPECT_FALSE(readTileContent(Op::palette, shortReader, 5, 2));
    EXPECT_EQ(shortReader.at, 0);
}

TEST(CodecRecordsTest, WrittenRecordsReadBack) {
    CodecBytes body;
    appendMove(body, 1, 2, 3, 4, 5, 6);
    appendTileRecord(body, 17, opByte(Op::webp), 42);
    appendLengthPrefixedBody(body, CodecBytes{9, 8, 7});
    const std::size_t refineAt = body.size();
    appendTileRecord(body, 18, opByte(Op::refine), 43);
    body.push_back(static_cast<std::uint8_t>(Op::solid));
    appendSolidBody(body, 4, 5, 6);
    markKeep(body, refineAt, true);
    const CodecBytes sps = {0x67, 0x42}, sample = {0, 0, 0, 1, 0x65};
    appendIntraImage(body, IntraPicture{IntraKind::lzma, 0, 64, 128, 64, 4, {CodecView(sps)}, CodecView(sample)}, 2);
    appendRecall(body, {RecallGroup{1, 2, {RecallRun{0, 3}, RecallRun{5, 1}}}});

    Reader r{CodecView(body)};
    std::vector<Record> records;
    while (!r.atEnd()) {
        auto record = readRecord(r, kGrid);
        ASSERT_TRUE(record);
        records.push_back(*record);
    }
    ASSERT_EQ(records.size(), 5u);
    const auto& m = std::get<MoveRecord>(records[0]);
    EXPECT_EQ((std::array{m.srcX, m.srcY, m.w, m.h, m.dstX, m.dstY}), (std::array<std::int64_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::get<ContentRecord>(records[1]).bytes.size(), 7u);  // the length field is part of it
    const auto& refine = std::get<RefineRecord>(records[2]);
    EXPECT_EQ(refine.keep, 0xC0);
    EXPECT_EQ(refine.hash, 43u);
    const auto& intra = std::get<IntraImageRecord>(records[3]);
    EXPECT_EQ(intra.picture.kind, IntraKind::lzma);
    EXPECT_EQ(intra.picture.y, 64);
    EXPECT_EQ(intra.tiles, 2);
    const auto& recall = std::get<RecallRecord>(records[4]);
    ASSERT_EQ(recall.groups.size(), 1u);
    EXPECT_EQ(recall.groups[0].runs, (std::vector<RecallRun>{{0, 3}, {5, 1}}));
}

}  // namespace
}  // namespace kn::ScreenCodec
