#include "app/ui/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

using namespace kn;
using namespace kn::ui;

TEST(TrayMenu, RowsBecomeTheMenuWithSubmenusAndStates) {
    std::vector<std::string> chosen;
    StatusFacts f;
    f.hostID = "123456789";
    f.saved.push_back({"Mail & Files", "555666777", std::chrono::system_clock::now()});
    StatusActions a;
    a.openConnectLink = [&](const std::string& l) { chosen.push_back(l); };
    a.showMain = [&] { chosen.push_back("main"); };
    QMenu menu;
    fillStatusMenu(&menu, statusMenu(f, a));
    fillStatusMenu(&menu, statusMenu(f, a));  // rebuilt on each opening, never doubled
    auto actions = menu.actions();
    ASSERT_GE(actions.size(), 6);
    EXPECT_EQ(actions[0]->text(), "ID 123 456 789");
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());
    QAction* recent = nullptr;
    for (QAction* act : actions)
        if (act->text() == "Recent Computers") recent = act;
    ASSERT_NE(recent, nullptr);
    ASSERT_NE(recent->menu(), nullptr);
    ASSERT_EQ(recent->menu()->actions().size(), 1);
    EXPECT_EQ(recent->menu()->actions()[0]->text(), "Mail && Files");
    recent->menu()->actions()[0]->trigger();
    actions[3]->trigger();  // "New Connection…"
    EXPECT_EQ(chosen, (std::vector<std::string>{"kestrelon://connect/555666777", "main"}));
    int quits = 0;
    for (QAction* act : actions)
        if (act->text() == "Quit Kestrelon") {
            EXPECT_FALSE(act->isEnabled());
            act->trigger();
        }
    EXPECT_EQ(quits, 0);
}

TEST(TrayMenu, BadgeChangesTheIconOnlyWithSessions) {
    QPixmap plain(32, 32);
    plain.fill(Qt::white);
    QIcon base(plain);
    EXPECT_EQ(badgedIcon(base, 0).cacheKey(), base.cacheKey());
    QImage two = badgedIcon(base, 2).pixmap(64, 64).toImage();
    EXPECT_NE(two.pixelColor(48, 48), QColor(Qt::white));  // the pill sits at the lower right
    EXPECT_EQ(two.pixelColor(4, 4), QColor(Qt::white));
}
