#include "host/input/input_order.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

TEST(InputOrder, GapsAreGivenUpAfterATenthOfASecondAndUnnumberedInputPasses) {
    dispatch::ManualClock clock;
    std::vector<Json> delivered;
    InputOrder order(dispatch::makeSerialQueue("kestrelon.test.input-order"), [&](Json m) { delivered.push_back(m); });
    auto qs = [&] {
        std::vector<Json> q;
        for (auto& m : std::exchange(delivered, {})) q.push_back(m.contains("q") ? m["q"] : m["t"]);
        return q;
    };
    order.receive({{"t", "key"}, {"q", 1}});
    order.receive({{"t", "key"}, {"q", 4}});
    order.receive({{"t", "md"}});
    order.receive({{"t", "key"}, {"q", 3}});
    order.receive({{"t", "key"}, {"q", "2"}});  // not a number: passes at once
    clock.runUntilIdle();
    EXPECT_EQ(qs(), (std::vector<Json>{1, "md", "2"}));
    clock.advance(99ms);
    EXPECT_TRUE(qs().empty());
    clock.advance(1ms);
    EXPECT_EQ(qs(), (std::vector<Json>{3, 4}));
    order.receive({{"t", "key"}, {"q", 2}});
    order.receive({{"t", "key"}, {"q", 2}});
    clock.runUntilIdle();
    EXPECT_EQ(qs(), (std::vector<Json>{2}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace kn
