// The search field on the offscreen platform: edits reach the parent at once, the parent's text shows,
// the focus counter focuses once per raise, Down Arrow and Return go to the parent's actions.

#include "viewer/ui/search_field.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(SearchField, FollowsItsParent) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    SearchField field("Search", 0, &window);
    window.show();
    window.activateWindow();
    other->setFocus();
    QApplication::processEvents();
    std::string parentText;
    int downs = 0, returns = 0;
    field.onTextChanged = [&](const std::string& t) { parentText = t; };
    auto update = [&](int focus, bool actions) {
        field.update("Search computers", parentText, focus, actions ? std::function<void()>([&] { ++downs; }) : nullptr,
                     actions ? std::function<void()>([&] { ++returns; }) : nullptr);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    update(0, true);
    EXPECT_EQ(field.placeholderText(), "Search computers");
    EXPECT_NE(window.focusWidget(), &field);  // an unchanged counter takes no focus
    update(1, true);
    EXPECT_EQ(window.focusWidget(), &field);
    QTest::keyClicks(&field, "ab");
    EXPECT_EQ(parentText, "ab");
    field.setCursorPosition(1);
    update(1, true);
    EXPECT_EQ(field.cursorPosition(), 1);  // equal text: left alone
    other->setFocus();
    update(1, true);
    EXPECT_NE(window.focusWidget(), &field);
    update(2, true);
    EXPECT_EQ(window.focusWidget(), &field);
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(field.cursorPosition(), 1);  // Down did not move the insertion point
    update(2, false);
    QTest::keyClick(&field, Qt::Key_Down);  // handled by the field itself
    EXPECT_EQ(downs, 1);
    parentText = "set elsewhere";
    update(2, false);
    EXPECT_EQ(field.text(), "set elsewhere");
}

}  // namespace
}  // namespace kn
