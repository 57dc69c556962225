// Copy Text's assembly of recognised lines, its window size and its status line.

#include "viewer/screen/screen_text.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(ScreenText, AssemblesRowsTopToBottomAndWordsLeftToRight) {
    EXPECT_EQ(assembleText({}), "");
    // Two words on one visual line, slightly offset; a line below; a line above, given last.
    std::vector<RecognizedLine> lines{
        {0.5, 0.50, 0.2, 0.10, "world"},
        {0.1, 0.52, 0.3, 0.10, "hello"},
        {0.1, 0.20, 0.5, 0.10, "second line"},
        {0.1, 0.80, 0.5, 0.10, "title"},
    };
    EXPECT_EQ(assembleText(lines), "title\nhello world\nsecond line");
    // Centres further apart than half the smaller height make rows of their own.
    EXPECT_EQ(assembleText({{0.1, 0.50, 0.2, 0.10, "a"}, {0.5, 0.44, 0.2, 0.10, "b"}}), "a\nb");
}

TEST(ScreenText, WindowSize) {
    auto big = screenTextWindowSize(2880, 1800, 2, PointSize{1440, 900});
    EXPECT_NEAR(big.width, 848, 1);
    EXPECT_NEAR(big.height, 720, 1);
    auto small = screenTextWindowSize(400, 300, 2, PointSize{1440, 900});
    EXPECT_EQ(small.width, 640);
    EXPECT_EQ(small.height, 480);
    auto none = screenTextWindowSize(2880, 1800, std::nullopt, std::nullopt);
    EXPECT_NEAR(none.height, 720, 1);
}

TEST(ScreenText, ResultHints) {
    EXPECT_EQ(screenTextResultHint(""), "No text found there – drag over it again.");
    EXPECT_EQ(screenTextResultHint("one"), "Copied.");
    EXPECT_EQ(screenTextResultHint("a\nb\nc"), "Copied: 3 lines.");
    EXPECT_EQ(screenTextResultHint("a\n\nb"), "Copied: 2 lines.");
}

}  // namespace
}  // namespace kn
