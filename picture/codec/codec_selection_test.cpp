#include <gtest/gtest.h>

#include "picture/codec/codec_selection.h"

namespace kn::ScreenCodec {
namespace {

TEST(CodecSelectionTest, ConfirmScrollsAtTheThreshold) {
    // 100 samples: 25 sampled rows (every 4th of 100) x 4 sampled columns (every 8th of 32).
    const std::int64_t W = 32, H = 200;
    std::vector<std::uint8_t> previous(W * H * 4), current(W * H * 4);
    for (std::size_t i = 0; i < previous.size(); ++i) {
        previous[i] = static_cast<std::uint8_t>(i * 7 + i / 128);
    }
    const Scroll scroll{0, 32, 50, 40, 100, Scroll::Blend{0.5, 3}};
    auto build = [&](int mismatches) {
        for (std::int64_t r = 0; r < H; ++r) {
            const std::int64_t source = r + 10;
            for (std::int64_t i = 0; i < W * 4; ++i) {
                current[r * W * 4 + i] = source < H ? previous[source * W * 4 + i] : 0;
            }
        }
        int done = 0;
        for (std::int64_t r = 40; r < 140 && done < mismatches; r += 4) {
            for (std::int64_t c = 0; c < 32 && done < mismatches; c += 8, ++done) {
                current[(r * W + c) * 4 + 1] ^= 0x55;
            }
        }
        // Alpha is not compared.
        current[(44 * W + 8) * 4 + 3] ^= 0xFF;
    };
    build(3);
    EXPECT_FALSE(confirmScrolls(std::span(&scroll, 1), current.data(), W * 4, previous.data(), W * 4, H)[0].blend);
    build(4);
    EXPECT_TRUE(confirmScrolls(std::span(&scroll, 1), current.data(), W * 4, previous.data(), W * 4, H)[0].blend);

    // Every source row outside the picture: no samples, the blend stays.
    const Scroll outside{0, 8, 300, 0, 8, Scroll::Blend{}};
    EXPECT_TRUE(confirmScrolls(std::span(&outside, 1), current.data(), W * 4, previous.data(), W * 4, H)[0].blend);
}

TEST(CodecSelectionTest, CoverageAndOverlap) {
    const std::vector<Scroll> scrolls = {{0, 64, 10, 0, 50, {}}, {128, 64, 0, 100, 50, Scroll::Blend{}}};
    const std::vector<std::int64_t> positions = {0, 64, 128, 192, 0, 64, 128, 192};
    const std::vector<std::int64_t> all = {0, 1, 2, 3};
    EXPECT_EQ(uncoveredIndices(all, positions, scrolls, {0, 64}), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(uncoveredInRange(0, 4, positions, scrolls, {120, 64}), (std::vector<std::int64_t>{0, 1, 3}));
    const std::vector<std::uint8_t> marks = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(uncoveredInRangeMarked(0, 8, positions, scrolls, {300, 10}, false, marks),
              (std::vector<std::int64_t>{0, 1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(uncoveredInRangeMarked(0, 8, positions, scrolls, {300, 10}, true, marks),
              (std::vector<std::int64_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(scrollsWithBlend(scrolls).size(), 1u);
    EXPECT_TRUE(scrollOverlapsOthers(scrolls, 0, 2, 1, Scroll{32, 10, 40, 30, 5, {}}));
    EXPECT_FALSE(scrollOverlapsOthers(scrolls, 0, 2, 0, Scroll{32, 10, 40, 30, 5, {}}));
}

TEST(CodecSelectionTest, MappingsChoicesAndOrders) {
    const Grid grid{1000, 700, 64};
    const std::vector<std::int64_t> last = {175};
    EXPECT_EQ(tileRects(last, grid)[0], (Rect{960, 640, 40, 60}));
    const std::vector<std::uint64_t> table = {10, 11, 12};
    const std::vector<std::int64_t> picks = {2, 0};
    EXPECT_EQ(gather<std::uint64_t>(picks, table), (std::vector<std::uint64_t>{12, 10}));
    const std::vector<std::int64_t> starts = {0, 960};
    const std::vector<std::int64_t> which = {1, 0};
    EXPECT_EQ(spansFrom(which, starts, 64, 1000), (std::vector<std::pair<std::int64_t, std::int64_t>>{{960, 1000}, {0, 64}}));
    EXPECT_EQ(bands(7, 0, 130, 64, 64, 130), (std::vector<BandStep>{{7, 0, 64}, {7, 64, 128}, {7, 128, 130}}));

    const std::vector<double> shownAt = {5, 2, 2, 9};
    const std::vector<std::int64_t> surfaces = {0, 1, 2, 3};
    EXPECT_EQ(oldestShown(surfaces, shownAt), 1);
    EXPECT_EQ(newestShown(surfaces, shownAt), 3);
    EXPECT_FALSE(oldestShown({}, shownAt));
    const std::vector<std::int64_t> one = {2};
    EXPECT_EQ(oldestShown(one, shownAt), 2);
    EXPECT_EQ(cheapest(shownAt, 1, 4), 1u);
    EXPECT_FALSE(cheapest(shownAt, 2, 2));

    std::vector<std::pair<std::int64_t, std::int64_t>> d = {{-2, 0}, {0, -1}, {1, 0}};
    sortDisplacements(d);
    EXPECT_EQ(d, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, -1}, {1, 0}, {-2, 0}}));
    std::vector<Rect> rects = {{0, 0, 2, 2}, {0, 0, 1, 4}, {0, 0, 3, 3}};
    sortByAreaDescending(rects);
    EXPECT_EQ(rects, (std::vector<Rect>{{0, 0, 3, 3}, {0, 0, 2, 2}, {0, 0, 1, 4}}));

    const std::unordered_set<std::uint64_t> set = {11};
    EXPECT_EQ(keysIn(table, set), (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(keysNotIn(table, set), (std::vector<std::uint64_t>{10, 12}));
    const std::vector<std::uint8_t> flags = {1, 0, 1, 2};
    EXPECT_EQ(indicesWithFlag(0, 4, flags), (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(indicesWithoutFlag(0, 4, flags), (std::vector<std::int64_t>{1}));
}

}  // namespace
}  // namespace kn::ScreenCodec
