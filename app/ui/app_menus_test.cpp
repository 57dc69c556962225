#include "app/ui/app_menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace kn::ui;

namespace {
const MenuSpec& menuNamed(const std::vector<MenuSpec>& menus, const std::string& title) {
    for (const auto& m : menus)
        if (m.title == title) return m;
    throw std::runtime_error("no menu " + title);
}
}  // namespace

TEST(AppMenus, ItemsShortcutsAndHelpPagesInOrder) {
    AppCommands commands;
    for (const char* page : {"Installing and Updating", "Connecting", "Troubleshooting"})
        commands.helpPages.push_back({page, {}});
    auto menus = appMenus(commands);

    std::vector<std::pair<std::string, std::string>> window;
    for (const auto& item : menuNamed(menus, "Window").items) window.emplace_back(item.title, item.shortcut);
    EXPECT_EQ(window, (std::vector<std::pair<std::string, std::string>>{
                          {"Kestrelon", "Ctrl+0"},
                          {"Session Log", "Ctrl+Shift+L"},
                          {"Tasks and Scripts\u2026", "Ctrl+Alt+R"},
                          {"Meetings", ""},
                          {"Task Queue\u2026", ""},
                          {"Observe\u2026", "Ctrl+Alt+O"},
                          {"AI Assistant", ""},
                          {"Knowledge Base", ""}}));

    std::vector<std::string> file, help;
    for (const auto& item : menuNamed(menus, "File").items) file.push_back(item.title + "|" + item.shortcut);
    EXPECT_EQ(file, (std::vector<std::string>{"New Connection Tab|Ctrl+T", "Connect to Screen Sharing\u2026|",
                                              "New Meeting\u2026|Ctrl+Shift+N", "|", "Close Window|Ctrl+W"}));
    for (const auto& item : menuNamed(menus, "Help").items) help.push_back(item.title);
    EXPECT_EQ(help, (std::vector<std::string>{"Kestrelon Help", "", "Installing and Updating", "Connecting",
                                              "Troubleshooting", "", "Send Diagnostics\u2026"}));
    std::vector<std::string> app;
    for (const auto& item : menuNamed(menus, "Kestrelon").items) app.push_back(item.title);
    EXPECT_EQ(app[0], "About Kestrelon");
    EXPECT_EQ(app[1], "Check for Updates\u2026");
}

TEST(AppMenus, MenuBarRunsTheCommandsAndKeepsUnsetOnesEnabled) {
    int logs = 0;
    AppCommands commands;
    commands.showLog = [&] { ++logs; };
    QMenuBar bar;
    fillMenuBar(&bar, appMenus(commands));
    ASSERT_EQ(bar.actions().size(), 4);
    QMenu* window = bar.actions()[2]->menu();
    ASSERT_EQ(window->title(), "Window");
    QAction* log = window->actions()[1];
    EXPECT_EQ(log->text(), "Session Log");
    EXPECT_EQ(log->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    log->trigger();
    EXPECT_EQ(logs, 1);
    QAction* meetings = window->actions()[3];
    EXPECT_TRUE(meetings->isEnabled());
    meetings->trigger();  // nothing to open yet: nothing happens
}
