#include "picture/codec/column_transform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "picture/codec/codec_parts.h"
#include "picture/codec/codec_zstd.h"

namespace kn {
namespace {

// Builds record streams field by field.
struct Records {
    CodecBytes bytes;
    Records& tile(std::uint16_t index, std::uint8_t opByte) {
        appendUInt16LE(index, bytes);
        bytes.push_back(opByte);
        return *this;
    }
    Records& frame(std::uint8_t opByte) { return tile(0xFFFF, opByte); }
    Records& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Records& u16(std::uint16_t v) {
        appendUInt16LE(v, bytes);
        return *this;
    }
    Records& u32(std::uint32_t v) {
        appendUInt32LE(v, bytes);
        return *this;
    }
    Records& hash(std::uint64_t v) {
        appendUInt64LE(v, bytes);
        return *this;
    }
    Records& fill(std::size_t n, std::uint8_t v) {
        bytes.insert(bytes.end(), n, v);
        return *this;
    }
    Records& sized(std::size_t n, std::uint8_t v) { return u32(static_cast<std::uint32_t>(n)).fill(n, v); }
    // A palette content of `colors` colours at `bits` bits for w x h pixels.
    Records& palette(int colors, int bits, int w, int h) {
        u8(static_cast<std::uint8_t>(colors - 1)).fill(std::size_t(colors) * 3, 0x5A).u8(static_cast<std::uint8_t>(bits));
        return fill(std::size_t((w * bits + 7) / 8) * h, 0x33);
    }
};

// A 1,000 x 700 picture: 16 x 11 tiles, the last column 40 wide, the last row 60 high.
constexpr int kWidth = 1000, kHeight = 700, kTile = 64;

TEST(ColumnTransformTest, WorkedExample) {
    const CodecBytes records = {0x00, 0x00, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x0B, 0x0C, 0x0D};
    const CodecBytes body = {0x01, 0x87, 0x00, 0x01, 0x01, 0x08, 0x03, 0x01, 0x00, 0xA0,
                             0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(packColumns(records, kWidth, kHeight, kTile), body);
    EXPECT_EQ(unpackColumns(body, kWidth, kHeight, kTile), records);
}

// Every op, nested coders, falling tile order, frame records between tile records, modifier bits.
Records everyRecord() {
    Records r;
    r.tile(17, 0x00).hash(1);                                  // cached
    r.tile(5, 0xC1).hash(2).u8(1).u8(2).u8(3);                  // solid with keep bits, falling index
    r.frame(0x04).u16(0).u16(64).u16(10).u16(0).u16(100);       // scroll between tile records
    r.tile(15, 0x02).hash(3).palette(3, 2, 40, 64);             // palette on the narrow last column
    r.tile(175, 0x03).hash(4).sized(5, 0xD8);                   // jpeg on the corner tile (40 x 60)
    r.tile(6, 0x05).hash(5).u8(60).u8(1).u8(3).u8(9).u8(0x02).palette(17, 8, 4, 10);  // patch
    r.frame(0x06).u16(0).u16(0).u16(8).u16(8).u16(100).u16(100);  // move
    r.tile(7, 0x47).hash(6).sized(3, 0x52);                     // webp
    r.tile(8, 0x08).hash(7).sized(0, 0);                        // qoi, empty
    r.tile(9, 0x09).hash(8).u8(0x08).sized(4, 0x71);            // refine with qoi
    r.tile(10, 0x0A).hash(9).u8(0b10'00'10'01);                 // quarters: 1, 2, 0, 2
    r.hash(10).u8(3);                                           //   quarter 0 from quarter 3 of tile 10
    r.u8(0x01).u8(4).u8(5).u8(6);                               //   quarter 1 solid
    r.u8(0x0F).sized(2, 0x48);                                  //   quarter 3 half
    r.tile(11, 0x4B).hash(11);                                  // stored, fine
    r.frame(0x0C).u16(3).u16(1).u16(2).u16(175);                // keep
    r.tile(12, 0x0D).hash(12);                                  // intra
    r.frame(0x0E).u8(1).u16(0).u16(0).u16(64).u16(64).u16(1).u8(4).u8(2);  // intraImage, 2 sets
    r.u16(3).fill(3, 0x67).u16(0).u32(6).fill(6, 0x65);
    r.tile(13, 0x0F).hash(13).sized(7, 0x48);                   // half
    r.tile(0, 0x90).hash(14);                                   // intraExact with keep bits
    r.frame(0x11).u16(2).u16(0).u16(3).u16(1).u16(5).u16(2);    // recall: 2 groups
    r.u16(4).u16(5).u16(1).u16(1).u16(2);
    r.tile(1, 0x01).hash(15).u8(9).u8(9).u8(9);
    return r;
}

TEST(ColumnTransformTest, RoundTripsEveryRecordKind) {
    const CodecBytes records = everyRecord().bytes;
    const auto body = packColumns(records, kWidth, kHeight, kTile);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)[0], 1);
    EXPECT_EQ((*body)[1] | (*body)[2] << 8, 0x7FFF);  // every column in use
    EXPECT_EQ(unpackColumns(*body, kWidth, kHeight, kTile), records);

    // An empty stream: version 1 and an empty mask; bit 15 of the mask is ignored.
    EXPECT_EQ(packColumns({}, kWidth, kHeight, kTile), (CodecBytes{1, 0, 0}));
    EXPECT_EQ(unpackColumns(CodecBytes{1, 0, 0}, kWidth, kHeight, kTile), CodecBytes{});
    EXPECT_EQ(unpackColumns(CodecBytes{1, 0, 0x80}, kWidth, kHeight, kTile), CodecBytes{});
}

TEST(ColumnTransformTest, TileStepsAreZigzagDeltas) {
    // Index 5 first: step 5, d = 10; then index 0: step -6, d = 11 (odd: negative).
    Records r;
    r.tile(5, 0x00).hash(0).tile(0, 0x00).hash(0);
    const auto body = packColumns(r.bytes, kWidth, kHeight, kTile);
    ASSERT_TRUE(body);
    // Head: 1, mask (columns 0, 1, 3), lengths 2, 2, 16; column 0 is two op bytes, column 1 the steps.
    EXPECT_EQ(CodecBytes(body->begin(), body->begin() + 10), (CodecBytes{1, 0x0B, 0, 2, 2, 16, 0, 0, 10, 11}));
}

TEST(ColumnTransformTest, WriterDeclinesWhatBreaksTheLayout) {
    struct Case {
        const char* name;
        Records records;
    };
    const Case cases[] = {
        {"ends inside a record", Records().tile(0, 0x01).hash(0).u8(1).u8(2)},
        {"frame op on a tile", Records().tile(3, 0x04).fill(10, 0)},
        {"tile op with the frame marker", Records().frame(0x00).hash(0)},
        {"tile outside the grid", Records().tile(176, 0x00).hash(0)},
        {"op 18", Records().tile(0, 0x12).hash(0)},
        {"palette of 3 bits", Records().tile(0, 0x02).hash(0).palette(2, 3, 64, 64)},
        {"inner op with modifier bits", Records().tile(0, 0x09).hash(0).u8(0x41).fill(3, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(packColumns(c.records.bytes, kWidth, kHeight, kTile));
    }
    EXPECT_FALSE(packColumns({}, 0, kHeight, kTile));
}

// Bodies with one thing wrong. The solid body of the worked example, byte by byte: [0] version,
// [1, 2] mask, [3 .. 6] lengths of columns 0, 1, 2, 7, [7] op, [8] step, [9 .. 16] hash, [17 .. 19] colour.
TEST(ColumnTransformTest, ReaderRefusesMalformedBodies) {
    const CodecBytes solid = {1, 0x87, 0, 1, 1, 8, 3, 0x01, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0B, 0x0C, 0x0D};
    ASSERT_TRUE(unpackColumns(solid, kWidth, kHeight, kTile));
    auto with = [](CodecBytes b, std::size_t at, std::uint8_t v) {
        b.at(at) = v;
        return b;
    };
    auto packed = [](const Records& r) { return packColumns(r.bytes, kWidth, kHeight, kTile).value_or(CodecBytes{}); };

    // A direct solid keeps its modifier bits; the same byte as a refine's inner op is refused. The refine
    // body's columns are 0, 1, 2, 5, 7: the inner op is column 5's only byte, before the 3 colour bytes.
    ASSERT_TRUE(unpackColumns(with(solid, 7, 0x41), kWidth, kHeight, kTile));
    const CodecBytes refine = packed(Records().tile(0, 0x09).hash(0).u8(0x01).u8(1).u8(2).u8(3));
    ASSERT_TRUE(unpackColumns(refine, kWidth, kHeight, kTile));
    // Patch x = 60, w - 1 = 3 fits a 64-pixel tile; w - 1 = 4 does not. Column 5 holds x, y, w - 1, h - 1
    // and the inner op, before column 7's 3 bytes.
    const CodecBytes patch = packed(Records().tile(0, 0x05).hash(0).u8(60).u8(0).u8(3).u8(0).u8(1).fill(3, 7));
    ASSERT_TRUE(unpackColumns(patch, kWidth, kHeight, kTile));
    // Quarters with one code-1 quarter: column 5 ends with the mask and the source quarter.
    const CodecBytes quarters = packed(Records().tile(0, 0x0A).hash(0).u8(0b01).hash(1).u8(0));
    ASSERT_TRUE(unpackColumns(quarters, 100, 100, kTile));
    // One cached record, and the same with a stray ninth byte in column 3.
    const CodecBytes cachedLeftover = {1, 0x0B, 0, 1, 1, 9, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // An intraImage with one parameter set: columns 0, 4, 6 and 14; the set's length in column 6 is
    // 65,535 (FF FF 03) or 65,536 (80 80 04), the sample's 0.
    auto intra = [](std::initializer_list<std::uint8_t> setLength) {
        CodecBytes b = {1, 0x51, 0x40, 1, 13, 4, 0xFF, 0xFF, 0x03};  // column 14: 65,535 bytes
        b.push_back(0x0E);
        const CodecBytes head = {1, 0, 0, 0, 0, 64, 0, 64, 0, 1, 0, 4, 1};
        b.insert(b.end(), head.begin(), head.end());
        b.insert(b.end(), setLength.begin(), setLength.end());
        b.push_back(0);
        b.insert(b.end(), 65535, 0x42);
        return b;
    };
    ASSERT_TRUE(unpackColumns(intra({0xFF, 0xFF, 0x03}), kWidth, kHeight, kTile));

    CodecBytes extra = solid;
    extra.push_back(0);
    struct Case {
        const char* name;
        CodecBytes body;
        int width = kWidth, height = kHeight;
    };
    const Case cases[] = {
        {"version 2", with(solid, 0, 2)},
        {"one extra byte", extra},
        {"a column one byte too long", with(solid, 6, 4)},
        {"cut short", CodecBytes(solid.begin(), solid.end() - 1)},
        {"a length whose fifth byte continues", CodecBytes{1, 1, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0}},
        {"a length past the head", CodecBytes{1, 1, 0, 0x80}},
        {"only part of the mask", CodecBytes{1, 0}},
        {"tile outside the grid", with(solid, 8, 2 * 10), 640, 64},
        {"step below tile 0", with(solid, 8, 1)},
        {"op 18", with(solid, 7, 0x12)},
        {"refine inner op 0x41", with(refine, refine.size() - 4, 0x41)},
        {"refine inner op 11", with(refine, refine.size() - 4, 11)},
        {"patch past its tile", with(patch, patch.size() - 3 - 5 + 2, 4)},
        {"quarters on a cut tile", quarters, 40, 100},
        {"quarter code 3", with(quarters, quarters.size() - 2, 0b11)},
        {"leftover in a column", cachedLeftover},
        {"intraImage set longer than 65,535", intra({0x80, 0x80, 0x04})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(unpackColumns(c.body, c.width, c.height, kTile));
    }
    EXPECT_FALSE(unpackColumns(solid, kWidth, kHeight, 0));
    EXPECT_FALSE(unpackColumns(solid, 0, kHeight, kTile));
}

// The batches of the shared vectors (written by a generator apart from this code) split into columns
// and come back unchanged.
TEST(ColumnTransformTest, SharedVectorBatchesRoundTrip) {
    using namespace ScreenCodec;
    int split = 0;
    for (const char* name : {"records", "evictions", "flags", "parse_only"}) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".bin", std::ios::binary);
        const CodecBytes all((std::istreambuf_iterator<char>(file)), {});
        Reader messages{CodecView(all)};
        std::optional<ScreenCodec::Setup> setup;
        PartGatherer gatherer;
        ZstdUnstream unstream;
        while (auto length = messages.u32()) {
            const auto message = messages.slice(*length);
            ASSERT_TRUE(message);
            if (message->empty()) continue;
            if ((*message)[0] == static_cast<std::uint8_t>(MessageKind::setup)) {
                if (auto s = readSetup(*message)) {
                    setup = *s;
                    unstream.reset();
                }
                continue;
            }
            const auto part = readPartHeader(*message);
            if (!setup || !part || gatherer.take(*part) != PartGatherer::Outcome::batch) continue;
            const auto batch = unpackBody(gatherer.batch(), part->flags, &unstream, part->rawLength);
            if (!batch || (part->flags & kFlagColumns)) continue;
            const auto body = packColumns(*batch, setup->width, setup->height, setup->tile);
            if (!body) continue;  // a batch the vectors damage on purpose
            EXPECT_EQ(unpackColumns(*body, setup->width, setup->height, setup->tile), *batch);
            ++split;
        }
    }
    EXPECT_GT(split, 10);
}

}  // namespace
}  // namespace kn
