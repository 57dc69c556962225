#include "app/ui/form_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "testing/main_loop.h"

using namespace kn::ui;

namespace {
// Counts the double clicks that reach a widget, to show that the watcher lets them through.
struct DoubleClickCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonDblClick) ++count;
        return false;
    }
};
}  // namespace

TEST(DoubleClickWatcher, RunsOnDoubleClicksInsideTheRowAndPassesClicksOn) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new QWidget;
    auto* rowLayout = new QVBoxLayout(row);
    auto* button = new QPushButton("Open");
    rowLayout->addWidget(button);
    auto* outside = new QLabel("elsewhere");
    layout->addWidget(row);
    layout->addWidget(outside);
    int actions = 0, clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    DoubleClickCounter reached;
    button->installEventFilter(&reached);
    auto* watcher = new DoubleClickWatcher(row, [&] { ++actions; });
    EXPECT_FALSE(watcher->isWatching());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(watcher->isWatching());

    QTest::mouseClick(button, Qt::LeftButton);
    kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(actions, 0);

    QTest::mouseDClick(button, Qt::LeftButton);
    kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(reached.count, 1);  // the button still got the double click

    QTest::mouseDClick(outside, Qt::LeftButton);
    kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(actions, 1);

    row->hide();
    EXPECT_FALSE(watcher->isWatching());
    row->show();
    EXPECT_TRUE(watcher->isWatching());
}

TEST(FormRows, ValueIsSelectableAndFieldHeightFollowsLines) {
    LabeledRow row("Serial number", "C02X");
    EXPECT_TRUE(row.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    MultilineField field("Notes", {3, 6}, "Anything to add?");
    EXPECT_EQ(field.minimumHeight(), 54);
    EXPECT_EQ(field.maximumHeight(), 108);
    std::string bound;
    field.onChange = [&](const std::string& t) { bound = t; };
    field.setPlainText("hello");
    EXPECT_EQ(bound, "hello");
}

TEST(SymbolName, UsesTheStandInOnlyWhenTheThemeLacksTheIcon) {
    auto none = [](std::string_view) { return false; };
    auto all = [](std::string_view) { return true; };
    EXPECT_EQ(symbolName("wifi.router", none), "network");
    EXPECT_EQ(symbolName("wifi.router", all), "wifi.router");
    EXPECT_EQ(symbolName("eraser.fill", none), "pencil.slash");
    EXPECT_EQ(symbolName("folder", none), "folder");
}
