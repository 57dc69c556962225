// The rich kinds beside copied text: what fits the budget, pictures dropped from HTML and RTF, and a
// peer's message read strictly.
#include "platform/clipboard/rich_kinds.h"

#include <gtest/gtest.h>

namespace kn::clipboard {
namespace {

TEST(RichKinds, RTFPictureGroupsGoAndEverythingElseStays) {
    struct Row {
        std::string in, out;
    };
    const std::string bin = std::string("{\\pict\\bin4 }}{{") + "}after";
    std::vector<Row> rows{
        {"{\\rtf1 a{\\pict\\pngblip 89504e}b}", "{\\rtf1 ab}"},
        {"{\\rtf1 {\\*\\shppict{\\pict 00}}{\\nonshppict{\\pict 11}}c}", "{\\rtf1 c}"},
        {"{\\rtf1 { \r\n\\object\\objemb {\\*\\objdata 01}}d}", "{\\rtf1 d}"},
        // A word that only begins like one of them is not a picture.
        {"{\\rtf1 {\\pictures x}{\\objectx y}}", "{\\rtf1 {\\pictures x}{\\objectx y}}"},
        // Escaped braces and the bytes of \bin do not open or close groups.
        {"{\\pict \\{ \\} x}y", "y"},
        {bin, "after"},
        {"keep \\bin3 {}}z", "keep \\bin3 {}}z"},
        // An unclosed picture runs to the end; a backslash at the very end ends the data.
        {"a{\\pict {b}", "a"},
        {"a\\", "a\\"},
        {"{\\pict\\bin99999999999999999999999 x}", ""},
    };
    for (auto& row : rows) EXPECT_EQ(stripRTFPictures(row.in), row.out) << row.in;
}

TEST(RichKinds, HTMLLosesOnlyInlinePictures) {
    EXPECT_EQ(withoutInlinePictures(R"h(<p>a<IMG class="x" SRC='data:image/png;base64,AAAA'>b<img src="https://e/x.png">)h"),
              R"h(<p>ab<img src="https://e/x.png">)h");
    EXPECT_EQ(withoutInlinePictures(R"h(<div style="background: URL( 'data:image/png;base64,AA' )">x</div>)h"),
              R"h(<div style="background: none">x</div>)h");
    EXPECT_EQ(withoutInlinePictures("<p>plain</p>"), "<p>plain</p>");
}

TEST(RichKinds, BudgetSharedWithTheText) {
    RichData data;
    data.html = "<b>x</b>";
    data.rtf = "{\\rtf1 x}";
    EXPECT_EQ(richKindsWithin(1, data), (Json{{"html", "<b>x</b>"}, {"rtf", "e1xydGYxIHh9"}}));
    EXPECT_EQ(richKindsWithin(kRichBudget, data), Json::object());

    // Too big with its pictures, small enough without them; still too big: left out.
    const std::string picture = "<img src=\"data:image/png;base64," + std::string(kRichBudget, 'A') + "\">";
    data.html = "<b>x</b>" + picture;
    data.rtf.reset();
    EXPECT_EQ(richKindsWithin(10, data), (Json{{"html", "<b>x</b>"}}));
    data.html = std::string(kRichBudget, 'y');
    EXPECT_EQ(richKindsWithin(10, data), Json::object());

    // RTF counts by its base64 length; its pictures go when it does not fit.
    data.html.reset();
    data.rtf = "{\\rtf1 z{\\pict " + std::string(kRichBudget, '0') + "}}";
    EXPECT_EQ(richKindsWithin(10, data), (Json{{"rtf", "e1xydGYxIHp9"}}));
    EXPECT_EQ(clipboardMessageSize(3, Json{{"html", "ab"}, {"rtf", "cd"}, {"n", 5}}), 7u);
}

TEST(RichKinds, PeerMessageReadStrictly) {
    struct Row {
        Json message;
        std::optional<std::string> html, rtf;
    };
    std::vector<Row> rows{
        {{{"text", "a"}, {"html", "<b>a</b>"}, {"rtf", "e1xydGYxIGF9"}}, "<b>a</b>", "{\\rtf1 a}"},
        {{{"text", "a"}, {"html", ""}, {"rtf", ""}}, std::nullopt, std::nullopt},
        {{{"text", "a"}, {"html", 5}, {"rtf", Json::array()}}, std::nullopt, std::nullopt},
        {{{"text", "a"}, {"rtf", "e1xydGYx\nIGF9"}}, std::nullopt, std::nullopt},
        {{{"text", "a"}, {"rtf", "e1xydGYxIGF9="}}, std::nullopt, std::nullopt},
        {Json::array(), std::nullopt, std::nullopt},
    };
    for (auto& row : rows) {
        auto data = richDataOf(row.message);
        EXPECT_EQ(data.html, row.html) << row.message.dump();
        EXPECT_EQ(data.rtf, row.rtf) << row.message.dump();
    }
}

}  // namespace
}  // namespace kn::clipboard
