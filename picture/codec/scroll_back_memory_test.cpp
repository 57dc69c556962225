#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "picture/codec/pixel_routines.h"
#include "picture/codec/scroll_back_memory.h"

namespace kn {
namespace {

using Hashes = ScrollBackMemory<ScrollBackHashes>;
using Pixels = ScrollBackMemory<ScrollBackPixels>;

// The host's taker without a picture: the row number stands in for the hash.
auto rowNumber = [](ScrollBackHashes& stack, std::int64_t, std::int64_t, std::int64_t y) {
    stack.append(static_cast<std::uint64_t>(y), 0);
};

TEST(ScrollBackMemoryTest, RowsThatLeftComeBackNearestFirst) {
    Hashes memory;
    const std::int64_t top = 100, h = 500;
    EXPECT_TRUE(memory.noteScroll(0, 1920, top + 10, top, h, 64, rowNumber).empty());  // up by 10
    auto came = memory.noteScroll(0, 1920, top, top + 10, h, 64, rowNumber);         // down by 10
    ASSERT_EQ(came.size(), 30u);
    for (std::size_t c = 0; c < came.size(); ++c) {
        EXPECT_EQ(came[c].column, static_cast<std::int64_t>(c));
        ASSERT_EQ(came[c].at.size(), 10u);
        for (std::int64_t i = 0; i < 10; ++i) {
            EXPECT_EQ(came[c].at[static_cast<std::size_t>(i)], top + 9 - i);
            EXPECT_EQ(came[c].rows.hashes[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(top + 9 - i));
        }
    }
    // They were consumed: the same scroll again returns what the down scroll pushed out, not them.
    EXPECT_TRUE(memory.noteScroll(0, 1920, top, top + 10, h, 64, rowNumber).empty());
}

TEST(ScrollBackMemoryTest, StackLimitFollowsTheAreaWidth) {
    // A shift beyond the limit keeps only `limit` rows; they come back when the scroll is undone.
    for (auto [width, limit] : {std::pair<std::int64_t, std::int64_t>{64, 24'576}, {1920, 819}, {3840, 409}}) {
        Hashes memory;
        const std::int64_t shift = limit + 100;
        memory.noteScroll(0, width, shift, 0, 30'000, 64, rowNumber);
        auto came = memory.noteScroll(0, width, 0, shift, 30'000, 64, rowNumber);
        ASSERT_FALSE(came.empty());
        EXPECT_EQ(came[0].rows.count(), limit) << width;
    }
    // A stack that passes 1.25 times the limit is cut back to the limit, dropping the farthest rows.
    Hashes memory;
    for (int i = 0; i < 26; ++i) {  // 26 x 40 = 1040 > 1023 (819 + 204)
        memory.noteScroll(0, 1920, 40, 0, 5000, 64, rowNumber);
    }
    // The same area (0, 5040) scrolled down by 1000 returns what is left.
    auto came = memory.noteScroll(0, 1920, 0, 1000, 4040, 64, rowNumber);
    ASSERT_FALSE(came.empty());
    EXPECT_EQ(came[0].rows.count(), 819);
}

TEST(ScrollBackMemoryTest, AreasAndColumns) {
    Hashes memory;
    memory.noteScroll(0, 128, 10, 0, 100, 64, rowNumber);    // area (0, 110)
    memory.noteScroll(0, 128, 20, 0, 100, 64, rowNumber);    // area (0, 120)
    memory.noteScroll(0, 128, 10, 0, 100, 64, rowNumber);    // (0, 110) again: moves to the end
    ASSERT_EQ(memory.areas().size(), 2u);
    EXPECT_EQ(memory.areas()[1].bottom, 110);
    memory.noteScroll(0, 128, 30, 0, 100, 64, rowNumber);    // a third area drops (0, 120)
    ASSERT_EQ(memory.areas().size(), 2u);
    EXPECT_EQ(memory.areas()[0].bottom, 110);
    EXPECT_EQ(memory.areas()[1].bottom, 130);

    // Narrowing the scroll in the same area resets only the column whose span changed.
    Hashes narrow;
    narrow.noteScroll(0, 128, 10, 0, 100, 64, rowNumber);
    narrow.noteScroll(0, 100, 10, 0, 100, 64, rowNumber);  // column 1 becomes [64, 100)
    auto came = narrow.noteScroll(0, 100, 0, 10, 100, 64, rowNumber);
    ASSERT_EQ(came.size(), 2u);
    EXPECT_EQ(came[0].rows.count(), 10);  // column 0 kept its first 10 rows too, 10 come back
    EXPECT_EQ(came[1].x1, 100);
    EXPECT_EQ(came[1].rows.count(), 10);  // column 1 holds only the rows since its reset

    EXPECT_TRUE(narrow.noteScroll(0, 0, 0, 10, 100, 64, rowNumber).empty());
    EXPECT_TRUE(narrow.noteScroll(0, 10, 5, 5, 100, 64, rowNumber).empty());
}

// One random sequence of scrolls over a changing picture, noted by a host (hashes) and a viewer
// (pixels): the returned lists agree, and each returned pixel row hashes to the host's stored hash.
TEST(ScrollBackMemoryTest, HostAndViewerReturnTheSameRows) {
    const std::int64_t W = 320, H = 240;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(W * H * 4));
    std::mt19937 random(5);
    for (auto& b : picture) {
        b = static_cast<std::uint8_t>(random());
    }
    Hashes host(40'000);  // a small budget so that limits and trimming take part
    Pixels viewer(40'000);
    auto hashRow = [&](ScrollBackHashes& stack, std::int64_t x0, std::int64_t x1, std::int64_t y) {
        stack.append(hashPixels(picture.data(), W * 4, x0, y, x1 - x0, 1), static_cast<std::uint8_t>(y & 0x7F));
    };
    auto copyRow = [&](ScrollBackPixels& stack, std::int64_t x0, std::int64_t x1, std::int64_t y) {
        std::vector<std::uint32_t> row(static_cast<std::size_t>(x1 - x0));
        copyRows(picture.data(), W * 4, x0, y, x1 - x0, 1, row.data());
        stack.append(row, true);
    };
    int returned = 0;
    for (int step = 0; step < 400; ++step) {
        const std::int64_t x = (random() % 3) * 40, w = W - x - (random() % 2) * 50;
        // Few areas (top, bottom), so that scrolls meet rows that earlier ones pushed out.
        const std::int64_t top = (random() % 2) * 20, bottom = 200 + (random() % 3) * 20;
        const std::int64_t shift = 1 + random() % 60, h = bottom - top - shift;
        const bool up = random() % 2;
        const std::int64_t srcY = up ? top + shift : top, dstY = up ? top : top + shift;
        auto hc = host.noteScroll(x, w, srcY, dstY, h, 64, hashRow);
        auto vc = viewer.noteScroll(x, w, srcY, dstY, h, 64, copyRow);
        ASSERT_EQ(hc.size(), vc.size());
        for (std::size_t i = 0; i < hc.size(); ++i) {
            EXPECT_EQ(hc[i].column, vc[i].column);
            EXPECT_EQ(hc[i].at, vc[i].at);
            ASSERT_EQ(hc[i].rows.count(), vc[i].rows.count());
            for (std::int64_t r = 0; r < vc[i].rows.count(); ++r) {
                auto px = vc[i].rows.row(r);
                EXPECT_EQ(hashPixels(reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 4, 0, 0,
                                     static_cast<std::int64_t>(px.size()), 1),
                          hc[i].rows.hashes[static_cast<std::size_t>(r)]);
                ++returned;
            }
        }
        shiftRows(picture.data(), W * 4, x, srcY, x, dstY, w, h);
        for (int k = 0; k < 50; ++k) {  // and some new content
            picture[random() % picture.size()] = static_cast<std::uint8_t>(random());
        }
    }
    EXPECT_GT(returned, 1000);
}

}  // namespace
}  // namespace kn
