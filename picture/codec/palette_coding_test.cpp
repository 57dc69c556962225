#include "picture/codec/palette_coding.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "picture/codec/palette_split.h"

namespace kn {
namespace {

// A picture of 32-bit pixels with `stride` bytes a row.
struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Picture(int w, int h, std::uint32_t fill = 0xFF000000u) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    std::uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(pixels.data()); }
    std::size_t stride() const { return std::size_t(width) * 4; }
};

TEST(PaletteCodingTest, WritesTheWorkedExample) {
    const std::uint32_t c0 = 0xFF112233u, c1 = 0xFFAABBCCu;
    const std::uint8_t indices[] = {0, 1, 1, 1, 0, 0};
    std::vector<std::uint8_t> out = {0xEE};  // appends after what is there
    writePalette(std::vector<std::uint32_t>{c0, c1}, indices, 3, 2, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xEE, 0x01, 0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA, 0x01, 0x06, 0x01}));
}

TEST(PaletteCodingTest, IndexWidthAndRowBytesFollowTheColourCount) {
    struct Case {
        std::size_t colors;
        int bits;
        std::size_t rowBytes;  // for a 13-pixel row
    };
    const Case cases[] = {{1, 1, 2}, {2, 1, 2}, {3, 2, 4}, {4, 2, 4}, {5, 4, 7}, {16, 4, 7}, {17, 8, 13}, {256, 8, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colors);
        std::vector<std::uint32_t> colors(c.colors, 0xFF000000u);
        std::vector<std::uint8_t> indices(13);
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % c.colors);
        std::vector<std::uint8_t> out;
        writePalette(colors, indices, 13, 1, out);
        ASSERT_EQ(out.size(), 1 + 3 * c.colors + 1 + c.rowBytes);
        EXPECT_EQ(out[1 + 3 * c.colors], c.bits);
    }
}

TEST(PaletteCodingTest, ExactPaletteInOrderOfFirstAppearance) {
    PaletteTables tables;
    std::vector<std::uint8_t> indices(64 * 64);
    Picture flat(64, 64, 0x00336699u);
    EXPECT_EQ(paletteIndices(flat.data(), flat.stride(), 0, 0, 64, 64, tables, indices), 1);
    EXPECT_EQ(tables.palette[0], 0xFF336699u);
    EXPECT_EQ(std::set<std::uint8_t>(indices.begin(), indices.end()), std::set<std::uint8_t>{0});

    // Alpha does not count; order is row by row inside the rectangle, not the buffer.
    Picture p(4, 3, 0xFF000000u);
    p.at(1, 1) = 0x10FFFFFFu;
    p.at(2, 1) = 0xFFFFFFFFu;
    p.at(1, 2) = 0xFF0000FFu;
    ASSERT_EQ(paletteIndices(p.data(), p.stride(), 1, 1, 2, 2, tables, indices), 3);
    EXPECT_EQ(tables.palette[0], 0xFFFFFFFFu);
    EXPECT_EQ(tables.palette[1], 0xFF0000FFu);
    EXPECT_EQ(tables.palette[2], 0xFF000000u);
    EXPECT_EQ(std::vector<std::uint8_t>(indices.begin(), indices.begin() + 4), (std::vector<std::uint8_t>{0, 0, 1, 2}));

    // 256 colours pass; a 257th in the last pixel answers 0; no pixels answers 0.
    Picture many(257, 1);
    for (int i = 0; i < 257; ++i) many.at(i, 0) = 0xFF000000u | std::uint32_t(i) * 0x010101u;
    EXPECT_EQ(paletteIndices(many.data(), many.stride(), 0, 0, 256, 1, tables, indices), 256);
    EXPECT_EQ(paletteIndices(many.data(), many.stride(), 0, 0, 257, 1, tables, indices), 0);
    EXPECT_EQ(paletteIndices(many.data(), many.stride(), 0, 0, 0, 1, tables, indices), 0);
}

TEST(PaletteCodingTest, SharpEdgesCountPairsAboveTheThreshold) {
    Picture p(3, 2, 0xFF000000u);
    p.at(1, 0) = 0xFF000030u;  // blue 48 against 0: exactly D = 48 is not sharp
    EXPECT_FALSE(hasSharpEdges(p.data(), p.stride(), 0, 0, 3, 2, 1, 48));
    p.at(1, 0) = 0xFF003100u;  // green 49: pairs with its left, right and lower neighbour
    EXPECT_TRUE(hasSharpEdges(p.data(), p.stride(), 0, 0, 3, 2, 3, 48));
    EXPECT_FALSE(hasSharpEdges(p.data(), p.stride(), 0, 0, 3, 2, 4, 48));
    // A 1 x 1 rectangle has no pairs: true only for P <= 0; no rows is false at once.
    EXPECT_TRUE(hasSharpEdges(p.data(), p.stride(), 0, 0, 1, 1, 0, 48));
    EXPECT_FALSE(hasSharpEdges(p.data(), p.stride(), 0, 0, 1, 1, 1, 48));
    EXPECT_FALSE(hasSharpEdges(p.data(), p.stride(), 0, 0, 3, 0, 0, 48));
}

TEST(PaletteCodingTest, SplitStepsOfTheMedianCut) {
    EXPECT_EQ(channelByte(0x00123456u, PaletteChannel::red), 0x12);
    EXPECT_EQ(channelByte(0x00123456u, PaletteChannel::green), 0x34);
    EXPECT_EQ(channelByte(0x00123456u, PaletteChannel::blue), 0x56);

    const std::vector<std::uint32_t> order = {0, 1, 2};
    const std::vector<double> weights = {1, 1, 1};
    // (10, 0, 0) and (20, 0, 0): red spread 50.
    const std::vector<std::uint32_t> reds = {0x0A0000u, 0x140000u, 0};
    auto split = boxSplitChannel(0, 2, order, weights, reds);
    EXPECT_EQ(split.channel, PaletteChannel::red);
    EXPECT_DOUBLE_EQ(split.spread, 50);
    // One colour, or an empty run: (red, 0). Equal red and green spreads: red; green beats blue on a tie.
    split = boxSplitChannel(1, 2, order, weights, reds);
    EXPECT_EQ(split.channel, PaletteChannel::red);
    EXPECT_EQ(split.spread, 0);
    EXPECT_EQ(boxSplitChannel(2, 2, order, weights, reds).spread, 0);
    const std::vector<std::uint32_t> redGreen = {0x000000u, 0x0A0A00u};
    EXPECT_EQ(boxSplitChannel(0, 2, order, weights, redGreen).channel, PaletteChannel::red);
    const std::vector<std::uint32_t> greenBlue = {0x000000u, 0x000A0Au};
    EXPECT_EQ(boxSplitChannel(0, 2, order, weights, greenBlue).channel, PaletteChannel::green);

    // A colour exactly between entries 3 and 7 goes to 3; the padding past 8 entries is never nearest.
    PaletteLists palette(9);
    for (std::size_t k = 0; k < 9; ++k) palette.set(k, 200, 200, 200);
    palette.set(3, 100, 0, 0);
    palette.set(7, 120, 0, 0);
    const std::vector<std::uint32_t> colors = {0x6E0000u, 0xFFFFFFu};
    std::vector<std::uint32_t> assigned = {99, 99};
    nearestPaletteEntries(palette, 2, colors, assigned);
    EXPECT_EQ(assigned, (std::vector<std::uint32_t>{3, 0}));
    std::vector<std::uint32_t> untouched = {5};
    nearestPaletteEntries(PaletteLists(0), 1, colors, untouched);
    EXPECT_EQ(untouched[0], 5u);

    EXPECT_EQ(roundToByte(2.5), 3);
    EXPECT_EQ(roundToByte(-0.4), 0);
    EXPECT_EQ(roundToByte(300), 255);
    EXPECT_EQ(roundToByte(254.49), 254);
}

TEST(PaletteCodingTest, BuildPaletteKeepsFewColoursExact) {
    // Six colours with target 8: every colour its own box, nothing changes.
    Picture p(6, 4);
    const std::uint32_t six[] = {0xFF102030u, 0xFFF0E0D0u, 0xFF808080u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) p.at(x, y) = six[(x + y) % 6];
    const auto built = buildPalette(p.data(), p.stride(), 0, 0, 6, 4, 256, 8);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->colors.size(), 6u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(built->colors[built->indices[std::size_t(y) * 6 + x]], six[(x + y) % 6]);
}

TEST(PaletteCodingTest, BuildPaletteLimitsDistinctColours) {
    Picture p(16, 17);
    for (int i = 0; i < 16 * 17; ++i) p.pixels[std::size_t(i)] = 0xFF000000u | std::uint32_t(i) * 0x0F0F01u;
    // 256 distinct colours with M = 256 pass; 257 do not.
    EXPECT_TRUE(buildPalette(p.data(), p.stride(), 0, 0, 16, 16, 256, 8));
    EXPECT_FALSE(buildPalette(p.data(), p.stride(), 0, 0, 16, 17, 256, 8));
}

TEST(PaletteCodingTest, BuildPaletteReducesByMedianCut) {
    // Two tight clusters, dark and light, of noisy grey: two entries, each the rounded cluster mean, and
    // every pixel maps to its own cluster.
    std::mt19937 random(7);
    Picture p(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t base = x < 16 ? 40 : 200;
            const std::uint32_t v = base + random() % 9;
            p.at(x, y) = 0xFF000000u | v * 0x010101u;
        }
    const auto built = buildPalette(p.data(), p.stride(), 0, 0, 32, 32, 1024, 2);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->colors.size(), 2u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t entry = built->colors[built->indices[std::size_t(y) * 32 + x]];
            EXPECT_LT(std::abs(int(entry & 0xFF) - (x < 16 ? 44 : 204)), 2);
        }

    // Reds 0, 10, 20, 30, 40 once and 200 ten times: the walk to half the pixels ends past the last
    // colour, so the cut falls before it; the first group has no dominant colour and becomes its mean.
    Picture r(15, 1, 0xFFC80000u);
    for (int i = 0; i < 5; ++i) r.at(i, 0) = 0xFF000000u | std::uint32_t(i * 10) << 16;
    const auto cut = buildPalette(r.data(), r.stride(), 0, 0, 15, 1, 1024, 2);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->colors, (std::vector<std::uint32_t>{0xFF140000u, 0xFFC80000u}));
    EXPECT_EQ(cut->indices, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // A colour covering at least a quarter of its group is kept as it is, not averaged.
    Picture q(8, 1, 0xFF646464u);
    q.at(6, 0) = 0xFF6E6E6Eu;
    q.at(7, 0) = 0xFF787878u;
    const auto dominant = buildPalette(q.data(), q.stride(), 0, 0, 8, 1, 1024, 1);
    ASSERT_TRUE(dominant);
    EXPECT_EQ(dominant->colors, std::vector<std::uint32_t>{0xFF646464u});
}

}  // namespace
}  // namespace kn
