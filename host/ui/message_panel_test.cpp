#include "host/ui/message_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace kn {
namespace {

TEST(MessagePanel, PanelsStayUntilTheNextMessageAfterTheyClose) {
    HostTasks::showMessage("", "Ana");
    ASSERT_EQ(HostTasks::messagePanels().size(), 1u);
    QPointer<QWidget> first = HostTasks::messagePanels()[0];
    EXPECT_EQ(first->windowTitle(), "Message from Ana");
    EXPECT_EQ(first->findChild<QLabel*>()->text(), "");
    HostTasks::showMessage("Back in five minutes.", "Ana");
    QWidget* second = HostTasks::messagePanels()[1];
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    // "OK" closes its panel; Return presses it.
    QTest::keyClick(first->findChild<QPushButton*>(), Qt::Key_Return);
    first->findChild<QPushButton*>()->click();
    EXPECT_FALSE(first->isVisible());
    ASSERT_FALSE(first.isNull());
    HostTasks::showMessage("Third", "Ana");
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(HostTasks::messagePanels().size(), 2u);
    EXPECT_EQ(HostTasks::messagePanels()[0], second);
}

}  // namespace
}  // namespace kn
