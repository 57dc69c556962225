// Dragging remote files out of the view: the asking, the answer, the start of the local drag, and the
// names a host's paths may give.

#include "viewer/screen/drag_out.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(DragOut, AsksOnceThenStartsOutside) {
    DragOut d;
    EXPECT_FALSE(d.moved(true, false).ask);
    EXPECT_TRUE(d.moved(false, false).ask);
    EXPECT_FALSE(d.moved(false, false).ask);  // once per press
    d.answered({{"/Users/ann/a.pdf", false}, {"/Users/ann/Photos", true}, {"/Users/ann/..", false}});
    EXPECT_EQ(d.state(), DragOut::State::ready);
    EXPECT_TRUE(d.moved(true, false).start.empty());  // back inside: nothing yet
    auto step = d.moved(false, false);
    ASSERT_EQ(step.start.size(), 2u);
    EXPECT_TRUE(step.start[1].isDirectory);
    EXPECT_EQ(d.state(), DragOut::State::dragging);
    EXPECT_TRUE(d.moved(false, false).start.empty());
    d.answered({{"/late", false}});  // not asking any more
    EXPECT_EQ(d.state(), DragOut::State::dragging);
    d.reset();
    EXPECT_EQ(d.state(), DragOut::State::idle);

    d.moved(false, false);
    d.answered({});
    EXPECT_EQ(d.state(), DragOut::State::none);  // the drag stays on the remote computer
    d.reset();
    EXPECT_FALSE(d.moved(false, true).ask);  // no files right: no drag out
}

TEST(DragOut, PromisedNames) {
    struct Row {
        const char* path;
        std::optional<std::string> name;
    } rows[] = {
        {"/Users/ann/report.pdf", "report.pdf"}, {"/Users/ann/Folder/", "Folder"}, {"plain", "plain"},
        {"", std::nullopt},                      {"/", std::nullopt},             {"/Users/ann/.", std::nullopt},
        {"/Users/..", std::nullopt},             {"/tmp/a\nb", std::nullopt},    {"/tmp/\x7f", std::nullopt},
        {"C:\\Users\\x.txt", "C:\\Users\\x.txt"},
    };
    for (const auto& r : rows) EXPECT_EQ(promisedName(r.path), r.name) << r.path;
}

}  // namespace
}  // namespace kn
