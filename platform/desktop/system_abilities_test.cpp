#include "platform/desktop/system_abilities.h"

#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace kn::desktop {
namespace {

TEST(SystemAbilities, AskedOfTheDisplay) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    EXPECT_TRUE(screenCanBeRead(xvfb.display()));
    EXPECT_TRUE(inputCanBePosted(xvfb.display()));  // Xvfb carries XTEST
    EXPECT_FALSE(screenCanBeRead(std::string(":9998")));
    EXPECT_FALSE(inputCanBePosted(std::string(":9998")));
}

}  // namespace
}  // namespace kn::desktop
