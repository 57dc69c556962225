#include "platform/render/scaling.h"

#include <gtest/gtest.h>

#include "platform/render/test_pattern.h"

namespace kn::render {
namespace {

Image flat(int w, int h, std::uint32_t colour) { return Image{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour)}; }

TEST(Scaling, LanczosAndBicubicAtTheirOwnSizeAreTheIdentity) {
    Image pattern = testPatternRGB(97, 61);
    EXPECT_EQ(lanczosEnlarge(pattern, 97, 61).pixels, pattern.pixels);
    EXPECT_EQ(bicubic(pattern, 97, 61).pixels, pattern.pixels);
    EXPECT_DOUBLE_EQ(lanczos2(0), 1);
    EXPECT_DOUBLE_EQ(lanczos2(2), 0);
    EXPECT_NEAR(lanczos2(1), 0, 1e-12);
}

TEST(Scaling, LanczosEnlargementRingsNoFurtherThanItsNearestPixels) {
    // A hard edge between black and white: no overshoot below black or above white.
    Image edge = flat(8, 4, 0xff000000u);
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) edge.pixels[static_cast<std::size_t>(y) * 8 + x] = 0xffffffffu;
    Image big = lanczosEnlarge(edge, 32, 16);
    EXPECT_EQ(big.at(0, 0), 0xff000000u);
    EXPECT_EQ(big.at(31, 0), 0xffffffffu);
    for (int x = 0; x < 32; ++x) {
        int v = static_cast<int>(big.at(x, 8) & 0xff);
        if (x > 0) {
            EXPECT_GE(v, static_cast<int>(big.at(x - 1, 8) & 0xff)) << x;  // monotone: no ringing
        }
    }
}

TEST(Scaling, SharpeningLeavesFlatAreasAndClippedChannelsAlone) {
    Image grey = flat(9, 7, 0xff808080u);
    EXPECT_EQ(sharpen(grey, 0.5).pixels, grey.pixels);
    // Red at 255 and blue at 0 have no room: those channels stay; green gains contrast.
    Image spot = flat(5, 5, 0xffff6000u);
    spot.pixels[12] = 0xffffa000u;
    Image out = sharpen(spot, 1);
    EXPECT_EQ((out.at(2, 2) >> 16) & 0xff, 0xffu);
    EXPECT_EQ(out.at(2, 2) & 0xff, 0u);
    EXPECT_GT((out.at(2, 2) >> 8) & 0xff, 0xa0u);
    EXPECT_LT((out.at(1, 2) >> 8) & 0xff, 0x60u);
    // At the border the missing neighbour is the border pixel itself: a flat border stays, also at the
    // strongest amount, where the formula as written divides by zero.
    EXPECT_EQ(out.at(0, 0), 0xffff6000u);
    EXPECT_EQ(sharpen(flat(4, 4, 0xff404040u), 1).pixels, flat(4, 4, 0xff404040u).pixels);
}

TEST(Scaling, ShrinkKeepsFlatColoursAndCorners) {
    EXPECT_EQ(lanczosShrink(flat(100, 50, 0xff204060u), 37, 19).pixels, flat(37, 19, 0xff204060u).pixels);
    Image pattern = testPatternRGB(320, 192);
    Image small = lanczosShrink(pattern, 160, 96);
    auto distance = [](std::uint32_t a, std::uint32_t b) {
        int most = 0;
        for (int s : {0, 8, 16}) most = std::max(most, std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)));
        return most;
    };
    EXPECT_LE(distance(small.at(2, 2), kMarkTopLeft), 2);
    EXPECT_LE(distance(small.at(157, 93), kMarkBottomRight), 2);
    // Threads change nothing.
    EXPECT_EQ(lanczosShrink(pattern, 160, 96, 1).pixels, lanczosShrink(pattern, 160, 96, 8).pixels);
    EXPECT_EQ(lanczosEnlarge(pattern, 400, 240, 1).pixels, lanczosEnlarge(pattern, 400, 240, 3).pixels);
}

}  // namespace
}  // namespace kn::render
