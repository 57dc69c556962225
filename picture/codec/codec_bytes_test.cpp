#include <gtest/gtest.h>

#include "picture/codec/codec_bytes.h"

namespace kn {
namespace {

using ScreenCodec::Reader;

TEST(CodecBytesTest, WritersAreLittleEndianAndVarintsMinimal) {
    CodecBytes out;
    appendUInt16LE(0x0102, out);
    appendUInt32LE(0x03040506, out);
    appendUInt64LE(0x0708090A0B0C0D0Eull, out);
    EXPECT_EQ(out, (CodecBytes{2, 1, 6, 5, 4, 3, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 9, 8, 7}));

    const std::pair<std::uint64_t, CodecBytes> varints[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
        // Five full groups are 35 bits; FF FF FF FF 0F carries only 32 of them.
        {(1ull << 32) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {(1ull << 35) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& [value, bytes] : varints) {
        CodecBytes v;
        appendVarint(value, v);
        EXPECT_EQ(v, bytes) << value;
        Reader r{CodecView(v)};
        EXPECT_EQ(r.varint(), value);
        EXPECT_EQ(r.remaining(), 0);
    }
}

TEST(CodecBytesTest, ZigzagMapsSmallMagnitudesToSmallNumbers) {
    const std::pair<std::int64_t, std::uint64_t> cases[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT64_MIN, UINT64_MAX}};
    for (const auto& [d, z] : cases) {
        EXPECT_EQ(zigzag(d), z);
        EXPECT_EQ(unzigzag(z), d);
    }
}

TEST(CodecBytesTest, ShortReadsAnswerNoneAndKeepThePosition) {
    const CodecBytes three = {1, 2, 3};
    Reader r{CodecView(three)};
    EXPECT_FALSE(r.u32());
    EXPECT_EQ(r.at, 0);
    EXPECT_FALSE(r.u64());
    EXPECT_FALSE(r.slice(4));
    EXPECT_FALSE(r.slice(-1));
    EXPECT_EQ(r.at, 0);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_FALSE(r.u16());
    EXPECT_EQ(r.at, 2);

    const CodecBytes four = {1, 2, 3, 4};
    Reader f{CodecView(four)};
    EXPECT_EQ(f.u32(), 0x04030201u);
    EXPECT_EQ(f.remaining(), 0);
    EXPECT_FALSE(f.u8());
    auto empty = f.slice(0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    Reader none;
    EXPECT_EQ(none.remaining(), 0);
    EXPECT_FALSE(none.u8());
}

TEST(CodecBytesTest, VarintLimitsAndLeadingZeroGroups) {
    const CodecBytes padded = {0x81, 0x00};
    Reader p{CodecView(padded)};
    EXPECT_EQ(p.varint(), 1u);

    const CodecBytes tooLong = {0xFF, 0xFF, 0xFF, 0xFF, 0x80};
    Reader t{CodecView(tooLong)};
    EXPECT_FALSE(t.varint());

    const CodecBytes cut = {0x80, 0x80};
    Reader c{CodecView(cut)};
    EXPECT_FALSE(c.varint());
    EXPECT_EQ(c.at, 2);  // consumed bytes stay consumed; the message is abandoned anyway
}

}  // namespace
}  // namespace kn
