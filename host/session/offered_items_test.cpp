#include "host/session/offered_items.h"

#include <gtest/gtest.h>

#include <limits>

namespace kn {
namespace {

TEST(OfferedItems, SizesCountsAndTotal) {
    SendOffer one{{{"report.pdf", 10'000'000}}, 1, 10'000'000};
    TakenItems taken;
    EXPECT_EQ(checkOfferedItem(one, taken, "report.pdf", 11'100'001), "bigger than offered");
    EXPECT_EQ(checkOfferedItem(one, taken, "report.pdf", 11'100'000), std::nullopt);
    EXPECT_EQ(checkOfferedItem(one, taken, "report.pdf", 5), std::nullopt) << "the same item again replaces its size";
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken["report.pdf"], 5);
    EXPECT_EQ(checkOfferedItem(one, taken, "other.txt", 1), "not offered");

    SendOffer three{{{"a.txt", 100}}, 3, 300};
    taken.clear();
    EXPECT_EQ(checkOfferedItem(three, taken, "x.txt", 100), std::nullopt);
    EXPECT_EQ(checkOfferedItem(three, taken, "y.txt", 100), std::nullopt);
    EXPECT_EQ(checkOfferedItem(three, taken, "z.txt", 100), "not offered");
    EXPECT_EQ(checkOfferedItem(three, taken, "a\x07.txt", 100), std::nullopt) << "control characters are not part of the name";

    SendOffer total{{}, 2, 1'000'000};
    taken.clear();
    EXPECT_EQ(checkOfferedItem(total, taken, "p", 1'500'000), std::nullopt);
    EXPECT_EQ(checkOfferedItem(total, taken, "q", 510'001), "more than offered in all");
    EXPECT_EQ(checkOfferedItem(total, taken, "q", 510'000), std::nullopt);
    EXPECT_EQ(checkOfferedItem(total, taken, "r", 0), "not offered");
}

TEST(OfferedItems, HugeSizesSaturate) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    SendOffer offer{{{"big", kMax}}, 2, kMax};
    TakenItems taken;
    EXPECT_EQ(checkOfferedItem(offer, taken, "big", kMax), std::nullopt);
    EXPECT_EQ(checkOfferedItem(offer, taken, "other", kMax), std::nullopt) << "the total saturates, never wraps";
    EXPECT_EQ(checkOfferedItem(offer, taken, "third", 1), "not offered");
    SendOffer listedMore{{{"a", 1}, {"b", 1}}, 1, 2};
    taken.clear();
    EXPECT_EQ(checkOfferedItem(listedMore, taken, "a", 1), std::nullopt);
    EXPECT_EQ(checkOfferedItem(listedMore, taken, "b", 1), "more items than offered");
    SendOffer small{{}, 1, 10};
    taken.clear();
    EXPECT_EQ(checkOfferedItem(small, taken, "n", -5), std::nullopt) << "a negative size counts as 0";
}

}  // namespace
}  // namespace kn
