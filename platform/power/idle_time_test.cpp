#include "platform/power/idle_time.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/xvfb.h"

namespace kn::power {
namespace {

TEST(IdleTime, GrowsWhileNobodyTouchesAndRestartsWithInput) {
    EXPECT_FALSE(idleSeconds(std::string(":999")));  // no server there
    testing::Xvfb xvfb(320, 200);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    auto first = idleSeconds(xvfb.display());
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto later = idleSeconds(xvfb.display());
    ASSERT_TRUE(later);
    EXPECT_GE(*later - *first, 0.2);
    // A pointer motion through XTest counts as input.
    ASSERT_EQ(xvfb.run("xdotool", "mousemove 10 10"), 0);
    auto after = idleSeconds(xvfb.display());
    ASSERT_TRUE(after);
    EXPECT_LT(*after, *later);
}

}  // namespace
}  // namespace kn::power
