#include "picture/codec/decoder/packed_tile.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kn {
namespace {

std::vector<std::uint32_t> tileOf(int colors, std::uint32_t salt = 0) {
    std::vector<std::uint32_t> px(kPackedTilePixels);
    for (std::size_t i = 0; i < px.size(); ++i) {
        px[i] = 0xFF000000u | (static_cast<std::uint32_t>((i * 7 + i / 64) % static_cast<std::size_t>(colors)) * 0x010203u + salt);
    }
    return px;
}

// Draws a region into a 64-wide buffer and compares it with the source pixels.
void expectRegion(const std::vector<std::uint8_t>& packed, const std::vector<std::uint32_t>& px, int x, int w, int y,
                  int h) {
    std::vector<std::uint32_t> out(64 * 64, 0x12345678u);
    ASSERT_TRUE(drawPackedRegion(packed, 64, x, w, y, h, reinterpret_cast<std::uint8_t*>(out.data()), y, 256, x));
    for (int j = 0; j < 64; ++j) {
        for (int i = 0; i < 64; ++i) {
            const bool inside = i >= x && i < x + w && j >= y && j < y + h;
            ASSERT_EQ(out[static_cast<std::size_t>(j * 64 + i)], inside ? px[static_cast<std::size_t>(j * 64 + i)] : 0x12345678u)
                << i << "," << j;
        }
    }
}

TEST(PackedTile, DrawsExactlyThePixelsItCameFromForEveryIndexWidth) {
    // colours -> (bits, size)
    const std::vector<std::tuple<int, int, std::size_t>> cases = {
        {1, 1, 518}, {2, 1, 522}, {3, 2, 1038}, {4, 2, 1042}, {5, 4, 2070}, {16, 4, 2114}, {17, 8, 4166}, {256, 8, 5122}};
    for (auto [colors, bits, size] : cases) {
        SCOPED_TRACE(colors);
        const auto px = tileOf(colors);
        auto packed = packTilePalette(px);
        ASSERT_TRUE(packed);
        EXPECT_EQ((*packed)[0], bits);
        EXPECT_EQ((*packed)[1], colors - 1);
        EXPECT_EQ(packed->size(), size);
        EXPECT_TRUE(packedLooksWhole(*packed));
        expectRegion(*packed, px, 0, 64, 0, 64);
        for (int q = 0; q < 4; ++q) {
            expectRegion(*packed, px, (q & 1) * 32, 32, (q / 2) * 32, 32);
        }
        expectRegion(*packed, px, 0, 64, 0, 60);  // a tile cut by the picture's bottom edge
    }
}

TEST(PackedTile, RefusesWhatItCannotHoldOrDraw) {
    auto many = tileOf(256);
    many[4095] = 0x00FFFFFFu;  // a 257th colour
    EXPECT_FALSE(packTilePalette(many));
    // Colours that differ only in alpha are two entries.
    std::vector<std::uint32_t> alpha(kPackedTilePixels, 0xFF102030u);
    alpha[1] = 0x7F102030u;
    auto packed = packTilePalette(alpha);
    ASSERT_TRUE(packed);
    EXPECT_EQ((*packed)[1], 1);
    std::vector<std::uint32_t> out(64 * 64, 1);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    EXPECT_FALSE(drawPackedRegion(*packed, 64, 0, 60, 0, 64, dst, 0, 256, 0));  // width not a multiple of 8
    EXPECT_FALSE(drawPackedRegion(*packed, 64, 4, 32, 0, 32, dst, 0, 256, 0));
    EXPECT_FALSE(drawPackedRegion(*packed, 64, 32, 40, 0, 32, dst, 0, 256, 0));
    EXPECT_FALSE(drawPackedRegion(*packed, 64, 0, 32, 40, 32, dst, 0, 256, 0));
    auto cut = *packed;
    cut.pop_back();
    EXPECT_FALSE(drawPackedRegion(cut, 64, 0, 64, 0, 64, dst, 0, 256, 0));
    cut = *packed;
    cut[0] = 3;
    EXPECT_FALSE(drawPackedRegion(cut, 64, 0, 64, 0, 64, dst, 0, 256, 0));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t v) { return v == 1; }));
}

TEST(PackedTile, QuarterOfATwoColourTileReadsItsOwnBytes) {
    // The quarter at (32, 32) reads its first row from byte 2 + 8 + 32 x 8 + 4 = 270.
    std::vector<std::uint32_t> px(kPackedTilePixels, 0xFF000001u);
    px[1] = 0xFF000002u;
    auto packed = packTilePalette(px);
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->size(), 522u);
    (*packed)[270] = 0x01;
    std::vector<std::uint32_t> out(32 * 32, 0);
    ASSERT_TRUE(drawPackedRegion(*packed, 64, 32, 32, 32, 32, reinterpret_cast<std::uint8_t*>(out.data()), 0, 128, 0));
    EXPECT_EQ(out[0], 0xFF000002u);
    EXPECT_EQ(out[1], 0xFF000001u);
}

}  // namespace
}  // namespace kn
