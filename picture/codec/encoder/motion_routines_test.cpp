#include "picture/codec/encoder/motion_routines.h"

#include <gtest/gtest.h>

#include <random>

namespace kn::motion {
namespace {

std::vector<std::uint32_t> noise(std::int64_t w, std::int64_t h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w * h));
    for (auto& v : p) v = random() | 0xFF000000u;
    return p;
}
Picture view(const std::vector<std::uint32_t>& p, std::int64_t w) {
    return {reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<std::size_t>(w) * 4};
}

TEST(MotionRoutines, StrongDifferencesAreCountedAgainstTheLimit) {
    std::vector<std::uint32_t> a(16, 0xFF808080u), b = a;
    b[0] = 0xFF808080u + 48;        // 48 apart: not strong
    b[5] = 0xFF808080u + (49 << 8);  // strong
    b[9] = 0x00808080u + 49;         // strong; alpha never counts
    EXPECT_TRUE(strongDifferenceCount(a.data(), b.data(), 16, 2));
    EXPECT_FALSE(strongDifferenceCount(a.data(), b.data(), 16, 1));
    b[15] = 0xFF000000u;  // a third, in the last group
    EXPECT_FALSE(strongDifferenceCount(a.data(), b.data(), 16, 2));
    EXPECT_TRUE(strongDifferenceCount(a.data(), b.data(), 15, 2));  // 15 pixels: the last three one by one
}

TEST(MotionRoutines, ShiftOfARegionHoldsOnItsOverlap) {
    const std::int64_t w = 256, h = 160;
    auto old = noise(w, h, 1);
    auto now = old;
    // The region [40, 200) x [30, 130) shows the old content from 10 left and 5 up.
    for (std::int64_t y = 30; y < 130; ++y)
        for (std::int64_t x = 40; x < 200; ++x) now[static_cast<std::size_t>(y * w + x)] = old[static_cast<std::size_t>((y - 5) * w + x - 10)];
    std::vector<ProbePoint> probes;
    for (std::int64_t y = 35; y < 130; y += 10) probes.push_back({y, 60 + y});
    auto overlap = verifyShift(10, 5, false, 40, 200, w, 30, 130, h, probes, view(now, w), view(old, w));
    ASSERT_TRUE(overlap.has_value());
    EXPECT_EQ(*overlap, (Overlap{40, 30, 160, 100}));
    EXPECT_FALSE(verifyShift(11, 5, false, 40, 200, w, 30, 130, h, probes, view(now, w), view(old, w)));
    EXPECT_FALSE(verifyShift(0, 0, false, 40, 200, w, 30, 130, h, probes, view(now, w), view(old, w)));
    // A source beyond the picture leaves an overlap below 32 rows: rejected.
    EXPECT_FALSE(verifyShift(10, 140, false, 40, 200, w, 30, 170, h, probes, view(now, w), view(old, w)));
    // Small colour differences pass only the tolerant comparison.
    auto tinted = now;
    for (auto& v : tinted) v += 3;
    EXPECT_FALSE(verifyShift(10, 5, false, 40, 200, w, 30, 130, h, probes, view(tinted, w), view(old, w)));
    EXPECT_TRUE(verifyShift(10, 5, true, 40, 200, w, 30, 130, h, probes, view(tinted, w), view(old, w)));
}

TEST(MotionRoutines, StripShiftFromRowHashes) {
    std::vector<std::uint64_t> old(200), now(200);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = 1000 + i;
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = i >= 7 ? old[i - 7] : 5'000 + i;
    auto strip = findStripScroll(64, 128, 0, true, old, now);
    ASSERT_TRUE(strip.has_value());
    EXPECT_EQ(*strip, (Strip{64, 64, 7, 7, 193}));
    // The hint is tried first.
    EXPECT_EQ(findStripScroll(64, 128, 7, false, old, now), strip);
    // Runs of fewer than 48 rows, a shift of 0 and fewer than 16 changed rows give nothing.
    EXPECT_FALSE(longestMatchingRun(std::span(old).first(50), std::span(now).first(50), 0, 64, 7));
    EXPECT_FALSE(longestMatchingRun(old, now, 0, 64, 0));
    auto few = old;
    for (std::size_t i = 0; i < 15; ++i) few[i * 10] = 9;
    EXPECT_FALSE(findStripScroll(0, 64, 0, true, old, few));
}

TEST(MotionRoutines, StripsGroupIntoScrollAreas) {
    const std::vector<Strip> strips = {
        {0, 64, -20, 10, 150}, {64, 64, -20, 12, 146}, {128, 64, -20, 10, 150},  // one area
        {192, 64, 5, 0, 40},                                                      // too short
        {320, 64, -20, 0, 100},                                                   // not adjacent
    };
    const auto scrolls = groupStrips(strips, 100);
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0], (Scroll{0, 192, 132, 112, 146, std::nullopt}));
    EXPECT_EQ(scrolls[1], (Scroll{320, 64, 120, 100, 100, std::nullopt}));
}

TEST(MotionRoutines, BlendOfTwoShiftedRows) {
    const std::int64_t w = 128, h = 128;
    auto old = noise(w, h, 3);
    for (auto& v : old) v = (v & 0xFF7F7F7Fu);
    std::vector<std::uint32_t> now(old.size());
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint32_t a = old[static_cast<std::size_t>(y * w + x)];
            const std::uint32_t b = old[static_cast<std::size_t>(std::min<std::int64_t>(y + 1, h - 1) * w + x)];
            std::uint32_t p = 0xFF000000u;
            for (int s = 0; s < 24; s += 8) p |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
            now[static_cast<std::size_t>(y * w + x)] = p;
        }
    EXPECT_TRUE(blendFits({3, 128, 1, 0, h, true}, 2, 64, w, h, view(now, w), view(old, w)));
    EXPECT_FALSE(blendFits({3, 128, 9, 0, h, true}, 2, 64, w, h, view(now, w), view(old, w)));
    EXPECT_FALSE(blendFits({3, 0, 1, 0, h, true}, 2, 64, w, h, view(old, w), view(old, w)));  // nothing changed
    EXPECT_FALSE(blendFits({5, 128, 1, 0, h, false}, 2, 64, w, h, view(now, w), view(old, w)));  // outside
}

}  // namespace
}  // namespace kn::motion
