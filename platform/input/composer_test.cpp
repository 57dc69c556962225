#include "platform/input/composer.h"

#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace kn::input {
namespace {

using Kind = Composer::Kind;
using Result = Composer::Result;

TEST(Composer, DeadKeysOnTheInternationalLayout) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(xvfb.run("setxkbmap", "-layout us -variant intl"), 0);
    auto composer = openComposer(xvfb.display());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->compose(0, 0x20000), (Result{Kind::Text, "A"}));
    // The apostrophe key is a dead acute here: it waits, and the next "e" makes "é".
    EXPECT_EQ(composer->compose(39, 0), (Result{Kind::Pending, ""}));
    EXPECT_TRUE(composer->pending());
    EXPECT_EQ(composer->compose(14, 0), (Result{Kind::Text, "\xC3\xA9"}));
    EXPECT_FALSE(composer->pending());
    composer->compose(39, 0);
    composer->reset();
    EXPECT_EQ(composer->compose(14, 0), (Result{Kind::Text, "e"}));
    EXPECT_EQ(composer->compose(53, 0), (Result{}));  // Escape types nothing
    EXPECT_FALSE(openComposer(std::string(":4711")));
}

}  // namespace
}  // namespace kn::input
