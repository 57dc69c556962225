#include "host/input/input_sequencer.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

Json msg(std::uint32_t q) { return Json{{"t", "key"}, {"q", q}}; }

std::vector<std::uint32_t> numbers(const std::vector<Json>& out) {
    std::vector<std::uint32_t> n;
    for (const auto& m : out) n.push_back(m["q"].get<std::uint32_t>());
    return n;
}

using V = std::vector<std::uint32_t>;

std::vector<std::uint32_t> feed(InputSequencer& s, std::uint32_t q, double now = 0) {
    return numbers(s.accept(msg(q), q, now));
}

TEST(InputSequencer, ReordersDropsDuplicatesAndDeliversLateGivenUpNumbersOnce) {
    InputSequencer s;
    EXPECT_EQ(feed(s, 7), V{7});
    EXPECT_EQ(s.next(), 8u);
    EXPECT_EQ(feed(s, 9), V{});
    EXPECT_EQ(feed(s, 8), (V{8, 9}));
    EXPECT_EQ(feed(s, 8), V{});  // a second copy
    EXPECT_EQ(feed(s, 12, 1.0), V{});
    EXPECT_EQ(numbers(s.flush(1.05)), V{});  // not yet 0.1 s
    EXPECT_EQ(numbers(s.flush(1.1)), V{12});
    EXPECT_EQ(feed(s, 11), V{11});  // given up, still delivered once
    EXPECT_EQ(feed(s, 11), V{});
    EXPECT_EQ(feed(s, 10), V{10});
    EXPECT_FALSE(s.hasWaiting());
}

TEST(InputSequencer, WithoutNumberPassesAtOnce) {
    InputSequencer s;
    auto out = s.accept(Json{{"t", "md"}}, std::nullopt, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(s.next());
}

TEST(InputSequencer, BehindByMoreThanTwoToTheTwentyRestartsCounting) {
    InputSequencer s;
    feed(s, 500);
    EXPECT_EQ(feed(s, 1), V{});  // behind by 499, never given up
    InputSequencer t;
    feed(t, 3000000);
    EXPECT_EQ(feed(t, 1), V{1});
    EXPECT_EQ(t.next(), 2u);
}

TEST(InputSequencer, OnlyTheLast1024OfAGivenUpGapCanComeLate) {
    InputSequencer s;
    feed(s, 1);
    feed(s, 5002, 0);
    EXPECT_EQ(numbers(s.flush(0.2)), V{5002});
    EXPECT_EQ(s.givenCount(), 1024u);
    EXPECT_EQ(feed(s, 5001), V{5001});
    EXPECT_EQ(feed(s, 3978), V{3978});
    EXPECT_EQ(feed(s, 3977), V{});
}

TEST(InputSequencer, WaitingNumbersPastTheWrapAreGivenUpInWrapAroundOrder) {
    InputSequencer s;
    feed(s, 0xFFFFFFFDu);
    // 0xFFFFFFFE is missing; 0xFFFFFFFF and 1 wait (0 is missing too).
    EXPECT_EQ(feed(s, 1, 0), V{});
    EXPECT_EQ(feed(s, 0xFFFFFFFFu, 0), V{});
    // The nearest waiting number is 0xFFFFFFFF, not the plainly smallest 1.
    EXPECT_EQ(numbers(s.flush(0.1)), V{0xFFFFFFFFu});
    EXPECT_EQ(numbers(s.flush(0.25)), V{1});
    EXPECT_FALSE(s.hasWaiting());
    EXPECT_EQ(feed(s, 0), V{0});
    EXPECT_EQ(feed(s, 0xFFFFFFFEu), V{0xFFFFFFFEu});
    EXPECT_EQ(feed(s, 2), V{2});
}

TEST(InputSequencer, AFarAheadFloodGivesUpTheGapPastTheLimit) {
    InputSequencer s;
    feed(s, 1);
    for (std::uint32_t q = 100000; q < 100000 + InputSequencer::kMaxWaiting; ++q) EXPECT_EQ(feed(s, q), V{});
    // One more waiting message gives up 2...99999 at once and delivers the whole run.
    auto out = feed(s, 100000 + InputSequencer::kMaxWaiting);
    EXPECT_EQ(out.size(), InputSequencer::kMaxWaiting + 1);
    EXPECT_EQ(out.front(), 100000u);
    EXPECT_FALSE(s.hasWaiting());
    // Waiting room never holds more than the limit, even with gaps between the flood's numbers.
    InputSequencer g;
    feed(g, 1);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        feed(g, 10 + 2 * i);
        ASSERT_LE(g.givenCount(), InputSequencer::kMaxGiven);
    }
}

}  // namespace
}  // namespace kn
