#include "app/ui/app_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <filesystem>

#include "platform/defaults/user_defaults.h"
#include "testing/main_loop.h"

using namespace kn::ui;

TEST(AppWindows, MainWindowReportsComingOnScreenAndClosingOnce) {
    AppWindows windows;
    windows.countLogOpened = [] {};
    std::vector<bool> reports;
    windows.onMainVisibility = [&](bool visible) { reports.push_back(visible); };
    windows.showMain();  // no main view yet: an empty window with the product's title
    ASSERT_NE(windows.mainWindow(), nullptr);
    EXPECT_EQ(windows.mainWindow()->windowTitle(), "Kestrelon");
    EXPECT_EQ(windows.mainWindow()->objectName(), "main");
    EXPECT_TRUE(windows.isMainWindowVisible());
    windows.showMain();
    windows.mainWindow()->close();
    EXPECT_FALSE(windows.isMainWindowVisible());
    QMainWindow* first = windows.mainWindow();
    windows.showMain();
    EXPECT_EQ(windows.mainWindow(), first);  // the same window, shown again
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

TEST(AppWindows, MainViewFillsTheWindowAndTheLogOpensOnceCountingEachTime) {
    AppWindows windows;
    int counted = 0;
    std::vector<std::string> searches;
    windows.countLogOpened = [&] { ++counted; };
    windows.setLogSearch = [&](const std::string& s) { searches.push_back(s); };
    windows.makeMainView = [] { return new QLabel("connect here"); };
    windows.showMain();
    auto* label = qobject_cast<QLabel*>(windows.mainWindow()->centralWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "connect here");

    windows.showLog();
    QMainWindow* log = windows.logWindow();
    windows.showLog("123456789");
    EXPECT_EQ(windows.logWindow(), log);
    EXPECT_EQ(log->windowTitle(), "Session Log");
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(searches, (std::vector<std::string>{"123456789"}));
}

TEST(Appearance, DarkLightAndBackToTheSystemPalette) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-appearance-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    kn::UserDefaults defaults(dir / "defaults.json", dir / "managed");
    applyAppearance(defaults);  // absent: the system's palette
    QColor system = QApplication::palette().color(QPalette::Window);
    defaults.set("appearance", "dark");
    applyAppearance(defaults);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
    defaults.set("appearance", "light");
    applyAppearance(defaults);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 180);
    defaults.set("appearance", "Dark");  // not exactly "dark": follows the system
    applyAppearance(defaults);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), system);
    std::filesystem::remove_all(dir);
}
