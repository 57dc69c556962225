#include "picture/overlay/tile_update_stats.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Kind = ScreenCodec::TileUpdate::Kind;
ScreenCodec::TileUpdate update(Kind kind, std::int64_t x = 0, std::int64_t w = 64) { return {{x, 0, w, 64}, kind}; }
double width(const std::string& text) { return 6.0 * static_cast<double>(text.size()); }

TEST(TileUpdateStats, MarksFadeWithinASecond) {
    TileUpdateStats stats;
    stats.add({update(Kind::sent, 128), update(Kind::moved)}, 512, 256, 10.0);
    auto at = [&](double now) { return stats.marks(256, 256, now); };  // the view half as wide
    auto marks = at(10.0);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0].x, 64);
    EXPECT_DOUBLE_EQ(marks[0].w, 32);
    EXPECT_DOUBLE_EQ(marks[0].fillAlpha, 0.32);
    EXPECT_DOUBLE_EQ(marks[1].fillAlpha, 0);  // moved: an outline only
    EXPECT_DOUBLE_EQ(marks[1].strokeAlpha, 0.9);
    EXPECT_DOUBLE_EQ(marks[1].lineWidth, 2);
    EXPECT_DOUBLE_EQ(at(10.5)[0].fillAlpha, 0.16);
    stats.prune(11.01);
    EXPECT_EQ(stats.markCount(), 0u);
    EXPECT_EQ(stats.historyCount(), 1u);

    stats.add({update(Kind::sent)}, 512, 256, 12);
    stats.add({update(Kind::sent)}, 1024, 256, 12.1);  // a new size drops the old marks at once
    EXPECT_EQ(stats.markCount(), 1u);
    stats.add({}, 1024, 256, 12.2);  // an empty batch: history, no marks
    EXPECT_EQ(stats.historyCount(), 4u);
    EXPECT_EQ(stats.markCount(), 1u);
}

TEST(TileUpdateStats, BoxCountsAndPlace) {
    TileUpdateStats stats;
    auto empty = stats.box(600, 0, width);
    EXPECT_EQ(empty.header, "Last 10 s: 0 tiles, 0 % from memory or disk");
    stats.add({update(Kind::memory), update(Kind::memory), update(Kind::sent), update(Kind::moved)}, 100, 100, 5);
    auto box = stats.box(600, 5.5, width);
    EXPECT_EQ(box.tiles, 3);
    EXPECT_EQ(box.share, 66);
    EXPECT_EQ(box.header, "Last 10 s: 3 tiles, 66 % from memory or disk");
    ASSERT_EQ(box.rows.size(), 8u);
    EXPECT_EQ(box.rows[4], "From memory  2");
    EXPECT_EQ(box.rows[7], "Moved  1");
    EXPECT_DOUBLE_EQ(box.height, 151);
    EXPECT_DOUBLE_EQ(box.x, 10);
    EXPECT_DOUBLE_EQ(box.y, 600 - 151 - 10);
    EXPECT_DOUBLE_EQ(box.width, width(box.header) + 16);
    EXPECT_EQ(stats.box(600, 7, width).rows[4], "From memory  0");  // older than a second
}

}  // namespace
}  // namespace kn
