#include <gtest/gtest.h>

#include "platform/compress/compress.h"
#include "platform/compress/test_support.h"

namespace kn::compress {
namespace {

using test::bytes;
using test::fixture;

TEST(LzmaTest, DecodesOracleStreamsWithTheirChecksUpToExactlyTheLimit) {
    const Bytes text = fixture("text.txt");
    for (const char* name : {"text.xz", "text_sha256.xz"}) {  // Python's lzma: CRC64 default, and SHA-256
        SCOPED_TRACE(name);
        const Bytes packed = fixture(name);
        auto out = lzmaDecompress(packed, text.size());
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, text);
        auto over = lzmaDecompress(packed, text.size() - 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().code, outputTooLarge);
    }
}

TEST(LzmaTest, WritesAnXzStreamWithCrc64AndRoundTrips) {
    const Bytes inputs[] = {{}, bytes("x"), test::textLike(200'000), test::randomBytes(30'000), Bytes(1 << 20, 0)};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        auto packed = lzmaCompress(input);
        ASSERT_TRUE(packed) << packed.error().message;
        // Stream header: magic FD '7zXZ' 00, then stream flags 00 04 (check type 4 = CRC64).
        ASSERT_GE(packed->size(), 12u);
        EXPECT_EQ(Bytes(packed->begin(), packed->begin() + 8), Bytes({0xfd, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04}));
        auto out = lzmaDecompress(*packed, input.size());
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, input);
        if (!input.empty()) {
            EXPECT_EQ(lzmaDecompress(*packed, input.size() - 1).error().code, outputTooLarge);
        }
    }
}

TEST(LzmaTest, DamagedInputFailsCleanly) {
    const Bytes packed = fixture("text.xz");
    for (std::size_t n = 0; n < packed.size(); ++n) {
        auto out = lzmaDecompress(ByteView(packed).first(n), 1 << 20);
        ASSERT_FALSE(out) << "prefix of " << n << " bytes";
        EXPECT_EQ(out.error().code, corruptInput);
    }
    auto trailing = lzmaDecompress(test::concat(packed, bytes("junk")), 1 << 20);
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().code, corruptInput);
    // Any flipped byte, in headers, data, check or index, is caught.
    for (std::size_t at = 0; at < packed.size(); at += 17) {
        Bytes flipped = packed;
        flipped[at] ^= 0x01;
        auto out = lzmaDecompress(flipped, 1 << 20);
        ASSERT_FALSE(out) << "flipped byte " << at;
        EXPECT_EQ(out.error().code, corruptInput);
    }
}

}  // namespace
}  // namespace kn::compress
