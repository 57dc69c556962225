#include "app/wiring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "account/account_prompt.h"
#include "account/account_services.h"
#include "account/account_store.h"
#include "app/lifecycle/kestrelon_app.h"
#include "app/notices/help_links.h"
#include "app/ui/app_windows.h"
#include "app/ui/settings_window.h"
#include "platform/keychain/keychain.h"

namespace kn {
namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/kn-wiring-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

QAction* findAction(QMenuBar* bar, const QString& menu, const QString& item) {
    for (QAction* top : bar->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* a : top->menu()->actions())
            if (a->text() == item) return a;
    }
    return nullptr;
}

QWidget* topLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

std::vector<QString> tabTexts(QTabWidget* tabs) {
    std::vector<QString> texts;
    for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i));
    return texts;
}

bool hasTab(QTabWidget* tabs, const QString& text) { return std::ranges::count(tabTexts(tabs), text) == 1; }

// The application object with its views, as the program wires it, on hooks and settings of its own.
TEST(Wiring, TheViewsServeTheApplicationsSlotsAndCommands) {
    TempFolder folder;
    UserDefaults defaults(folder.path / "defaults.json", folder.path / "managed");
    AppHooks hooks;
    KestrelonApp app(hooks, defaults, {}, folder.path / "build-info.json", {});
    app.init();
    int exits = 0;
    app.delegate().steps.exitProcess = [&] { ++exits; };
    wireViews(app);
    auto& windows = ui::AppWindows::shared();

    // The launch work shows the main window of an ordinary start; the slots see it.
    ASSERT_TRUE(hooks.isMainWindowVisible && hooks.launchWork);
    EXPECT_FALSE(hooks.isMainWindowVisible());
    hooks.launchWork();
    ASSERT_NE(windows.mainWindow(), nullptr);
    EXPECT_TRUE(hooks.isMainWindowVisible());

    // The main window's menu bar runs the application's commands; Help lists every help page.
    QMenuBar* bar = windows.mainWindow()->menuBar();
    for (HelpLinks::Page page : HelpLinks::allCases)
        EXPECT_NE(findAction(bar, "Help", QString::fromStdString(HelpLinks::title(page))), nullptr);
    QAction* settings = findAction(bar, "Kestrelon", "Settings\u2026");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    QWidget* settingsWindow = topLevel("settings");
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_TRUE(settingsWindow->isVisible());
    auto* tabs = settingsWindow->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "General");

    // The tray icon is the activation policy.
    hooks.setActivationPolicy(false);
    EXPECT_FALSE(hooks.isRegularActivationPolicy());
    hooks.setActivationPolicy(true);
    EXPECT_TRUE(hooks.isRegularActivationPolicy());

    // The icon menu comes from the delegate; with no computers yet it holds "New Connection…", which
    // brings the closed main window back.
    windows.mainWindow()->close();
    EXPECT_FALSE(hooks.isMainWindowVisible());
    auto menu = app.delegate().dockMenu();
    ASSERT_TRUE(menu.has_value());
    ASSERT_EQ(menu->size(), 1u);
    EXPECT_EQ(menu->front().title, "New Connection\u2026");
    ASSERT_TRUE(menu->front().action);
    menu->front().action();
    EXPECT_TRUE(hooks.isMainWindowVisible());

    // Quit takes the delegate's quit path to its end.
    QAction* quit = findAction(bar, "Kestrelon", "Quit Kestrelon");
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(app.delegate().quitUnderWay());
}

// The account subsystem as the program wires it: the account pane is there; the team pane only while
// an administrator is signed in; a sign-out by the server opens the account pane.
TEST(Wiring, TheAccountAndTeamPanesFollowTheAccount) {
    TempFolder folder;
    UserDefaults defaults(folder.path / "defaults.json", folder.path / "managed");
    FileKeychain keychain(folder.path / "keychain");
    AppHooks hooks;
    KestrelonApp app(hooks, defaults, {}, folder.path / "build-info.json", {});
    wireAccount(app);
    accountServices().keychain = &keychain;
    resetAccountTokenCacheForTesting();
    // A store that does not observe, so that the test sends nothing to a server.
    app.steps.makeAccountStore = [] { return AccountStore::make(false); };
    app.init();
    wireViews(app);
    ASSERT_TRUE(app.account());
    EXPECT_EQ(AccountStore::current(), app.account());

    app.account()->onSignedOutByServer();
    QWidget* settingsWindow = topLevel("settings");
    ASSERT_NE(settingsWindow, nullptr);
    auto* tabs = settingsWindow->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Account");
    EXPECT_FALSE(hasTab(tabs, "Team"));

    AccountStore::User user;
    user.id = "u1";
    user.email = "ada@halden.example";
    user.admin = true;
    app.account()->setUser(user);
    EXPECT_TRUE(hasTab(tabs, "Team"));
    EXPECT_TRUE(hasTab(tabs, "Account"));
    user.admin = false;
    app.account()->setUser(user);
    EXPECT_FALSE(hasTab(tabs, "Team"));

    settingsWindow->close();
    AccountPrompt::resetForTesting();
    AccountStore::setCurrent(nullptr);
    accountServices() = {};
    resetAccountTokenCacheForTesting();
}

}  // namespace
}  // namespace kn
