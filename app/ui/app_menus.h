#pragma once
// The application's menu bar: its menus, items, shortcuts and the command each item runs. The
// commands are closures that the application object fills; an empty one makes its item do nothing
// (its window or target does not exist yet), while the item stays shown and enabled.

#include <functional>
#include <string>
#include <vector>

class QMenuBar;

namespace kn::ui {

struct HelpPageCommand {
    std::string title;
    std::function<void()> open;
};

struct AppCommands {
    // The application menu.
    std::function<void()> about;            // the about panel with the application's updater
    std::function<void()> checkForUpdates;  // the update channel's check, not quiet
    std::function<void()> openSettings;     // the settings window at the remembered tab
    std::function<void()> quit;
    // File.
    std::function<void()> newConnectionTab;    // a tab in the front terminal, browser or session window
    std::function<void()> connectScreenSharing;
    std::function<void()> newMeeting;          // the meetings window with a new draft
    std::function<void()> closeWindow;         // closes the active window
    // Window.
    std::function<void()> showMain;
    std::function<void()> showLog;  // the session log without a search text
    std::function<void()> tasksAndScripts;
    std::function<void()> meetings;
    std::function<void()> taskQueue;
    std::function<void()> observe;
    std::function<void()> aiAssistant;
    std::function<void()> knowledgeBase;
    // Help.
    std::function<void()> helpIndex;
    std::vector<HelpPageCommand> helpPages;  // in the order of the help pages
    std::function<void()> sendDiagnostics;
};

struct MenuCommand {
    std::string title;  // empty for a separator
    std::string shortcut;  // a key sequence in Qt's portable text form, or empty
    std::function<void()> action;
    bool isSeparator() const { return title.empty(); }
};

struct MenuSpec {
    std::string title;
    std::vector<MenuCommand> items;
};

// The menus in their order, each with its items in order.
std::vector<MenuSpec> appMenus(const AppCommands& commands);

// Fills the menu bar with the menus (each window that has a menu bar gets the same one). The shortcuts
// work while the bar's window is active.
void fillMenuBar(QMenuBar* bar, const std::vector<MenuSpec>& menus);

}  // namespace kn::ui
