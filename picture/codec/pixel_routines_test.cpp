#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "picture/codec/pixel_routines.h"

namespace kn {
namespace {

std::vector<std::uint8_t> counting(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t k = 0; k < size; ++k) {
        b[k] = static_cast<std::uint8_t>(k);
    }
    return b;
}

TEST(PixelRoutinesTest, HashPixelsKnownValues) {
    const std::vector<std::uint8_t> black = {0, 0, 0, 0};
    const std::vector<std::uint8_t> opaque = {0, 0, 0, 0xFF};
    EXPECT_EQ(hashPixels(black.data(), 4, 0, 0, 1, 1), 0x9F89ADE4CA37A075ull);
    EXPECT_EQ(hashPixels(opaque.data(), 4, 0, 0, 1, 1), 0xB0828A57A6645A9Dull);

    const std::vector<std::uint8_t> white(64 * 64 * 4, 0xFF);
    EXPECT_EQ(hashPixels(white.data(), 256, 0, 0, 64, 64), 0x013CB84CD4B0D91Bull);
    const std::vector<std::uint8_t> zero(100 * 70 * 4, 0);
    EXPECT_EQ(hashPixels(zero.data(), 256, 0, 0, 64, 64), 0xC0F388543698EEE6ull);
    EXPECT_EQ(hashPixels(zero.data(), 400, 3, 2, 64, 64), 0xC0F388543698EEE6ull);

    std::vector<std::uint8_t> twoRows(32);
    for (int i = 0; i < 8; ++i) {
        twoRows[i] = static_cast<std::uint8_t>(i);
        twoRows[16 + i] = static_cast<std::uint8_t>(0x10 + i);
    }
    EXPECT_EQ(hashPixels(twoRows.data(), 16, 0, 0, 2, 2), 0xC50AB32F98CC2BDCull);

    const auto ramp = counting(256);
    EXPECT_EQ(hashPixels(ramp.data(), 64, 1, 1, 11, 3), 0x0C170FF1B4F317B0ull);
}

TEST(PixelRoutinesTest, HashPixelsDependsOnPixelsAndShapeOnly) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> a(13 * 5 * 4);
    for (auto& b : a) {
        b = static_cast<std::uint8_t>(random());
    }
    // The same 13 x 5 pixels inside a wider buffer at another place.
    std::vector<std::uint8_t> b(40 * 9 * 4, 0xAA);
    for (int r = 0; r < 5; ++r) {
        std::copy_n(a.begin() + r * 52, 52, b.begin() + (r + 3) * 160 + 7 * 4);
    }
    EXPECT_EQ(hashPixels(a.data(), 52, 0, 0, 13, 5), hashPixels(b.data(), 160, 7, 3, 13, 5));

    const std::vector<std::uint8_t> same(64, 0x5C);
    EXPECT_NE(hashPixels(same.data(), 8, 0, 0, 2, 8), hashPixels(same.data(), 16, 0, 0, 4, 4));
}

TEST(PixelRoutinesTest, HashSpansEqualsHashPixelsPerSpan) {
    std::mt19937 random(11);
    const std::int64_t width = 64 * 30 + 17;
    const std::size_t stride = static_cast<std::size_t>(width) * 4 + 12;
    std::vector<std::uint8_t> picture(stride * 70);
    for (auto& b : picture) {
        b = static_cast<std::uint8_t>(random() % 3);  // few values: collisions would show
    }
    for (std::size_t count : {std::size_t{3}, std::size_t{25}, std::size_t{31}}) {
        std::vector<PixelSpan> spans;
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t x = static_cast<std::int64_t>(i) * 64;
            spans.push_back({x, std::min<std::int64_t>(64, width - x)});
        }
        spans.push_back({5, 0});  // an empty span hashes as an empty rectangle
        std::vector<std::uint64_t> out(spans.size());
        hashSpans(picture.data(), stride, spans, 3, 64, out);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_EQ(out[i], hashPixels(picture.data(), stride, spans[i].x, 3, spans[i].w, 64)) << count << "/" << i;
        }
    }
}

TEST(PixelRoutinesTest, HashRowSpanKnownValues) {
    const auto ramp = counting(512);
    EXPECT_EQ(hashRowSpan(ramp.data(), 256, 0, 5, 5), 0xF676D6C852352E4Full);
    EXPECT_EQ(hashRowSpan(ramp.data(), 256, 1, 9, 9), 0xF676D6C852352E4Full);
    EXPECT_EQ(hashRowSpan(ramp.data(), 256, 0, 0, 16), 0x994E191314DAD04Bull);
    EXPECT_EQ(hashRowSpan(ramp.data(), 256, 0, 0, 3), 0x4365F2C64DEF3358ull);
    EXPECT_EQ(hashRowSpan(ramp.data(), 256, 1, 2, 26), 0xAEC9F1CEF35C5E05ull);
}

// The serial move, row by row through a copy: what every form of shiftRows must give.
std::vector<std::uint8_t> referenceShift(std::vector<std::uint8_t> picture, std::size_t stride, std::int64_t srcX,
                                         std::int64_t srcRow, std::int64_t dstX, std::int64_t dstRow, std::int64_t width,
                                         std::int64_t count) {
    const auto before = picture;
    for (std::int64_t i = 0; i < count; ++i) {
        std::copy_n(before.begin() + (srcRow + i) * stride + srcX * 4, width * 4,
                    picture.begin() + (dstRow + i) * stride + dstX * 4);
    }
    return picture;
}

TEST(PixelRoutinesTest, ShiftRowsPartsAndResults) {
    EXPECT_EQ(shiftRowsParts(1920, 1079, 1), 8);
    EXPECT_EQ(shiftRowsParts(1920, 1000, 200), 5);
    EXPECT_EQ(shiftRowsParts(1920, 1000, 600), 1);
    EXPECT_EQ(shiftRowsParts(262'143, 1, 0), 1);
    EXPECT_EQ(shiftRowsParts(1920, 1000, 0), 8);

    struct Case {
        std::int64_t srcX, srcRow, dstX, dstRow, width, count;
    };
    const std::int64_t W = 1920, H = 1200;
    const Case cases[] = {
        {0, 0, 0, 1, 1920, 1079},    {0, 200, 0, 0, 1920, 1000}, {0, 0, 0, 200, 1920, 1000},
        {0, 0, 0, 600, 1920, 600},   {10, 5, 3, 5, 1000, 600},    {3, 5, 10, 5, 1000, 600},
        {0, 1, 0, 0, 1920, 1199},    {5, 9, 0, 0, 20, 7},
    };
    std::mt19937 random(3);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(W * H * 4));
    for (auto& b : picture) {
        b = static_cast<std::uint8_t>(random());
    }
    for (const auto& c : cases) {
        auto moved = picture;
        shiftRows(moved.data(), W * 4, c.srcX, c.srcRow, c.dstX, c.dstRow, c.width, c.count);
        EXPECT_TRUE(moved == referenceShift(picture, W * 4, c.srcX, c.srcRow, c.dstX, c.dstRow, c.width, c.count))
            << c.srcRow << "->" << c.dstRow << " " << c.width << "x" << c.count;
    }
}

TEST(PixelRoutinesTest, UnchangedSpansAndCopyRows) {
    std::vector<std::uint8_t> a(16 * 4 * 4, 1), b = a;
    b[0] = 9;                  // span 0 differs in its first row only
    b[2 * 64 + 3 * 4 + 1] = 9;  // span 1 differs in row 2
    const PixelSpan spans[] = {{0, 2}, {2, 2}, {4, 12}};
    std::uint8_t flags[3] = {7, 7, 7};
    unchangedSpans(a.data(), 64, b.data(), 64, 0, 4, spans, flags);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 1);
    unchangedSpans(a.data(), 64, b.data(), 64, 0, 4, {}, {});

    const auto ramp = counting(256);
    std::uint32_t out[6];
    copyRows(ramp.data(), 32, 1, 1, 2, 3, out);
    EXPECT_EQ(out[0], 0x27262524u);
    EXPECT_EQ(out[2], 0x47464544u);
    EXPECT_EQ(out[5], 0x6B6A6968u);
}

}  // namespace
}  // namespace kn
