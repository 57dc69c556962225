#include "picture/capture/color_reducer.h"

#include <gtest/gtest.h>

#include <set>

namespace kn {
namespace {

// A frame whose blocks take their colour from colour(blockX, blockY) → {Y, Cb, Cr}.
PixelBuffer frame(int width, int height, const std::function<std::array<int, 3>(int, int)>& colour) {
    PixelBuffer b = *PixelBuffer::black(width, height);
    for (int by = 0; by < b.chromaHeight(); ++by)
        for (int bx = 0; bx < b.chromaWidth(); ++bx) {
            auto c = colour(bx, by);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (2 * by + dy < height && 2 * bx + dx < width) b.luma[(2 * by + dy) * width + 2 * bx + dx] = c[0];
            b.chroma[(by * b.chromaWidth() + bx) * 2] = std::uint8_t(c[1]);
            b.chroma[(by * b.chromaWidth() + bx) * 2 + 1] = std::uint8_t(c[2]);
        }
    return b;
}

std::array<int, 3> many(int x, int y) { return {(x * 37 + y * 11) % 256, (x * 13) % 256, (y * 29) % 256}; }

TEST(ColorReducerTest, ModeNumbers) {
    struct Case {
        const char* text;
        std::optional<int> number;
    } cases[] = {{"16", 16}, {"+8", 8}, {"-3", -3}, {"0", 0}, {"full", {}}, {"", {}}, {"1e3", {}},
                 {"+-5", {}}, {"99999999999", {}}, {" 16", {}}, {"16 ", {}}, {"-", {}}};
    for (const auto& c : cases) EXPECT_EQ(ColorReduction::Mode{c.text}.number(), c.number) << c.text;
}

TEST(ColorReducerTest, FlatFrameGivesOneColourAndStaysTheSame) {
    auto reducer = ColorReducer::make();
    PixelBuffer b = frame(64, 32, [](int, int) { return std::array<int, 3>{90, 100, 160}; });
    PixelBuffer before = b;
    ColorReducer::reduce({"16"}, b, *reducer);
    ASSERT_TRUE(reducer->palette());
    EXPECT_EQ(reducer->palette()->luma.size(), 1u);
    EXPECT_EQ(b.luma, before.luma);
    EXPECT_EQ(b.chroma, before.chroma);
}

TEST(ColorReducerTest, NearlyNeutralBecomesExactGrey) {
    auto reducer = ColorReducer::make();
    PixelBuffer b = frame(16, 16, [](int, int) { return std::array<int, 3>{100, 130, 126}; });
    ColorReducer::reduce({"8"}, b, *reducer);
    ASSERT_EQ(reducer->palette()->pair.size(), 1u);
    EXPECT_EQ(reducer->palette()->pair[0], 128 * 256 + 128);
    EXPECT_EQ(b.chroma[0], 128);
    EXPECT_EQ(b.chroma[1], 128);
}

TEST(ColorReducerTest, ModeChangeDropsThePaletteAndChoosesAgain) {
    auto reducer = ColorReducer::make();
    PixelBuffer b = frame(128, 128, many);
    ColorReducer::reduce({"64"}, b, *reducer);
    auto first = reducer->palette();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mode, "64");
    EXPECT_LE(first->luma.size(), 64u);
    EXPECT_GT(first->luma.size(), 16u);
    PixelBuffer c = frame(128, 128, many);
    ColorReducer::reduce({"16"}, c, *reducer);
    auto second = reducer->palette();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode, "16");
    EXPECT_LE(second->luma.size(), 16u);
    // Every pixel now holds one of the palette's colours.
    std::set<int> lumas(second->luma.begin(), second->luma.end());
    for (auto y : c.luma) ASSERT_TRUE(lumas.contains(y));
}

TEST(ColorReducerTest, GrayKeepsLumaAndClearsColour) {
    auto reducer = ColorReducer::make();
    PixelBuffer b = frame(30, 20, many);
    auto luma = b.luma;
    ColorReducer::reduce({"gray"}, b, *reducer);
    EXPECT_EQ(b.luma, luma);
    for (auto c : b.chroma) ASSERT_EQ(c, 128);
}

TEST(ColorReducerTest, OddModesNeverSizeAnything) {
    for (const char* mode : {"0", "-5", "1", "2147483647", "abc"}) {
        auto reducer = ColorReducer::make();
        PixelBuffer b = frame(20, 10, many);
        ColorReducer::reduce({mode}, b, *reducer);
        if (auto p = reducer->palette()) {
            EXPECT_LE(p->luma.size(), 50u) << mode;  // at most one per block
        }
    }
}

TEST(ColorReducerTest, OnlyAClearlyBetterPaletteReplacesTheCurrent) {
    EXPECT_FALSE(ColorReducer::clearlyBetter(1000, 900));  // 10 % better
    EXPECT_TRUE(ColorReducer::clearlyBetter(1000, 750));   // 25 % better
    // A one-colour palette against a picture of many colours: a fresh choice is far better.
    auto reducer = ColorReducer::make();
    PixelBuffer flat = frame(64, 64, [](int, int) { return std::array<int, 3>{128, 128, 128}; });
    ColorReducer::reduce({"16"}, flat, *reducer);
    auto current = reducer->palette();
    PixelBuffer busy = frame(64, 64, many);
    auto sample = ColorReducer::sample(busy, 64, 64);
    ColorReducer::rechoosePalette(sample, 16, "16", current, reducer);
    EXPECT_NE(reducer->palette(), current);
    // The same choice again finds nothing clearly better than itself.
    auto now = reducer->palette();
    ColorReducer::rechoosePalette(sample, 16, "16", now, reducer);
    EXPECT_EQ(reducer->palette(), now);
}

TEST(ColorReducerTest, SampleStaysNearItsLimit) {
    PixelBuffer big = *PixelBuffer::black(3840, 2160);
    auto sample = ColorReducer::sample(big, 3840, 2160);
    EXPECT_LE(sample.size() / 6, 130000u);
    EXPECT_EQ(sample.size() / 6, 384u * 216u);  // every fifth block in both directions
    EXPECT_TRUE(ColorReducer::sample(*PixelBuffer::black(8, 1), 8, 1).empty());
}

TEST(ColorReducerTest, GrayTable) {
    const auto& table = grayTable();
    ASSERT_EQ(table.size(), 262144u);
    EXPECT_EQ(table[0], 0xFF000000u);
    EXPECT_EQ(table[63 * 4096 + 63 * 64 + 63], 0xFFFFFFFFu);
    EXPECT_EQ(table[63 * 4096], 0xFF363636u);  // pure red: 0.2126 × 255 = 54.2
}

}  // namespace
}  // namespace kn
