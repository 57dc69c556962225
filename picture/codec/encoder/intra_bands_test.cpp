#include "picture/codec/encoder/intra_bands.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kn {
namespace {

using ScreenCodec::IntraKind;

std::vector<std::int64_t> range(std::int64_t from, std::int64_t count) {
    std::vector<std::int64_t> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(IntraBands, PictureColumnsFollowTheCodersWidths) {
    EXPECT_EQ(intraPictureWidth(5'120, IntraKind::hevc), 5'120);
    EXPECT_EQ(intraPictureWidth(5'120, IntraKind::h264), 2'560);
    EXPECT_EQ(intraPictureWidth(1'000, IntraKind::h264), 1'024);  // rounded up to whole tiles
    EXPECT_EQ(intraPictureWidth(8'193, IntraKind::hevc), 4'160);
}

TEST(IntraBands, GroupsOfEightTileRowsByPictureColumnAndSmallGroupsFallBack) {
    // 1920 x 1080: 30 x 17 tiles. Row 0 whole, 7 tiles of band 1, the bottom row (band 2) whole.
    const std::int64_t cols = 30;
    std::vector<std::int64_t> tiles = range(0, 30);
    const auto few = range(8 * cols, 7);
    tiles.insert(tiles.end(), few.begin(), few.end());
    const auto bottom = range(16 * cols, 30);
    tiles.insert(tiles.end(), bottom.begin(), bottom.end());
    const BandPlan plan = planHardwareBands(tiles, cols, 1'920, 1'080, IntraKind::h264);
    ASSERT_EQ(plan.bands.size(), 2u);
    EXPECT_EQ(plan.fallback, few);
    EXPECT_EQ(plan.bands[0].y, 0);
    EXPECT_EQ(plan.bands[0].h, 512);
    EXPECT_EQ(plan.bands[0].w, 1'920);
    EXPECT_EQ(plan.bands[0].tiles.size(), 30u);
    EXPECT_EQ(plan.bands[1].y, 1'024);
    EXPECT_EQ(plan.bands[1].h, 56);
    EXPECT_EQ(plan.bands[1].tiles.back(), (ScreenCodec::Rect{1'856, 1'024, 64, 56}));
    EXPECT_EQ(plan.rawSizes.size(), 3u);
    EXPECT_EQ(plan.rawSizes[1], 7 * 64 * 64 * 3);

    // 5,120 wide with H.264: two picture columns of 2,560 pixels, 40 tiles a column in one tile row.
    const BandPlan wide = planHardwareBands(range(0, 80), 80, 5'120, 64, IntraKind::h264);
    ASSERT_EQ(wide.bands.size(), 2u);
    EXPECT_EQ(wide.bands[1].x, 2'560);
    EXPECT_EQ(wide.bandTiles[1].front(), 40);
    // Exact bands always span the whole width.
    EXPECT_EQ(planExactBands(range(0, 80), 80, 5'120, 64).bands.size(), 1u);
}

TEST(IntraBands, PackingPaysOnlyWhenSendingTakesLonger) {
    const std::vector<std::int64_t> bands(3, 40 * 64 * 64 * 3);  // 491,520 raw bytes each
    const auto slow = exactBandsCost(bands, 8, 2'500'000, 25, 62'500);
    EXPECT_NEAR(slow.packSeconds, 0.197, 0.001);
    EXPECT_NEAR(slow.sendSeconds, 0.944, 0.001);
    EXPECT_TRUE(slow.pays());
    const auto fast = exactBandsCost(bands, 8, 2'500'000, 25, 500'000);
    EXPECT_NEAR(fast.sendSeconds, 0.118, 0.001);
    EXPECT_FALSE(fast.pays());
    // One processor: one band at a time, the total decides.
    EXPECT_NEAR(exactBandsCost(bands, 1, 2'500'000, 25, 62'500).packSeconds, 0.590, 0.001);
}

}  // namespace
}  // namespace kn
