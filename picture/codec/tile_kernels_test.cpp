#include "picture/codec/tile_kernels.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

std::array<std::uint32_t, 256> tableOf(std::initializer_list<std::uint32_t> colors) {
    std::array<std::uint32_t, 256> table;
    table.fill(kOpaqueBlack);
    std::size_t i = 0;
    for (auto c : colors) table[i++] = c;
    return table;
}

TEST(TileKernelsTest, UnpacksIndicesOfEveryWidth) {
    const auto redBlue = tableOf({kRed, kBlue});
    // 1 bit, 3 pixels: 0b00000101 gives blue, red, blue; the upper five bits are not read.
    const std::uint8_t oneBit[] = {0b11111101};
    EXPECT_EQ(unpackPaletteIndices(redBlue, 1, oneBit, 1, 3, 8, 1, 1),
              (std::vector<std::uint32_t>{kBlue, kRed, kBlue}));

    std::array<std::uint32_t, 256> ramp;
    for (std::uint32_t i = 0; i < 256; ++i) ramp[i] = 0xFF000000u | i;
    // 4 bits: 0x21 gives table[1] then table[2].
    const std::uint8_t fourBits[] = {0x21};
    EXPECT_EQ(unpackPaletteIndices(ramp, 1, fourBits, 1, 2, 2, 15, 4),
              (std::vector<std::uint32_t>{ramp[1], ramp[2]}));
    // 8 bits map byte for byte; each row starts on its own byte (2 rows of 2 pixels at 2 bits: 1 byte each).
    const std::uint8_t eightBits[] = {7, 200, 0, 255};
    EXPECT_EQ(unpackPaletteIndices(ramp, 2, eightBits, 2, 2, 1, 255, 8),
              (std::vector<std::uint32_t>{ramp[7], ramp[200], ramp[0], ramp[255]}));
    const std::uint8_t twoRows[] = {0b0110, 0b1001};
    EXPECT_EQ(unpackPaletteIndices(ramp, 2, twoRows, 1, 2, 4, 3, 2),
              (std::vector<std::uint32_t>{ramp[2], ramp[1], ramp[1], ramp[2]}));
    // Fewer index bytes than the rows need: nothing rather than a read past the end.
    EXPECT_TRUE(unpackPaletteIndices(ramp, 3, twoRows, 1, 2, 4, 3, 2).empty());
}

std::uint32_t mix(std::uint32_t a, std::uint32_t b, int wa, int wb) {
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t v = (wa * ((a >> shift) & 0xFF) + wb * ((b >> shift) & 0xFF) + 8) >> 4;
        out |= v << shift;
    }
    return out;
}

TEST(TileKernelsTest, UpscalesWithFixedBilinearWeights) {
    // 1 x 1 to 2 x 2: four copies with alpha 255.
    const std::uint32_t one[] = {0x00123456u};
    EXPECT_EQ(upscaleHalf(one, 1, 1, 2, 2), std::vector<std::uint32_t>(4, 0xFF123456u));

    // 2 x 1 [A, B] to 4 x 2: both rows A, (12A + 4B + 8) >> 4, (4A + 12B + 8) >> 4, B per channel.
    const std::uint32_t A = 0x80FF1000u, B = 0x1000F0FFu;
    const std::uint32_t pair[] = {A, B};
    const std::vector<std::uint32_t> row = {A | 0xFF000000u, mix(A, B, 12, 4), mix(A, B, 4, 12), B | 0xFF000000u};
    std::vector<std::uint32_t> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(upscaleHalf(pair, 2, 1, 4, 2), expected);

    // A short source gives an opaque black picture of the output size.
    EXPECT_EQ(upscaleHalf(pair, 2, 2, 4, 4), std::vector<std::uint32_t>(16, kOpaqueBlack));
}

TEST(TileKernelsTest, UpscaleClampsAtTheEdges) {
    // A source whose columns are all distinct: the output column shows which source columns it mixed.
    auto check = [](int sw, int W, int column, int x0, int x1) {
        std::vector<std::uint32_t> src(static_cast<std::size_t>(sw));
        for (int i = 0; i < sw; ++i) src[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i * 7) << 16;
        const auto out = upscaleHalf(src, sw, 1, W, 2);
        EXPECT_EQ(out[static_cast<std::size_t>(column)], mix(src[x0], src[x1], 12, 4)) << sw << " " << column;
    };
    check(16, 32, 31, 15, 15);  // the last column of a full tile: x1 clamped to x0
    check(17, 33, 32, 16, 15);  // an odd edge tile: output column 32 is even, its neighbour lies left
    check(16, 32, 0, 0, 0);     // column 0 is even: its left neighbour clamps to 0
}

}  // namespace
}  // namespace kn
