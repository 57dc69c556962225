#include "picture/codec/frontmost_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kn::ScreenCodec {
namespace {

TEST(FrontmostApp, QuestionMarkUntilKnown) {
    unsetenv("DISPLAY");  // no X: nothing to read or follow
    EXPECT_EQ(frontmostAppName(), "?");
    noteFrontmostApp("Firefox");
    EXPECT_EQ(frontmostAppName(), "Firefox");
    noteFrontmostApp("");
    EXPECT_EQ(frontmostAppName(), "?");
}

}  // namespace
}  // namespace kn::ScreenCodec
