#pragma once
// The process-wide hook slots: how parts below the application object reach objects that only the
// application object holds. Each slot is empty at process start and filled once, at start-up, by the
// application object (or by the views' wiring for the window slots). An empty slot means the facility
// is not available: its caller does nothing, or takes the default its header states.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle/quit_reason.h"

namespace kn {

// One entry of the menu at the application's icon (the tray icon's menu): a title and what choosing
// it does. An entry without a title is a separator; one without an action is shown but cannot be
// chosen (a heading). A checked entry carries a check mark.
struct DockMenuItem {
    std::string title;
    std::function<void()> action;
    bool checked = false;
};

struct AppHooks {
    // May the application quit now for this reason? Empty: yes.
    std::function<bool(QuitReason)> askBeforeQuit;
    // Ends the sessions for the quit; answers true when the quit must wait for the completion, which
    // may then be called once from any thread. Empty: nothing to wait for.
    std::function<bool(QuitReason, std::function<void()> completion)> waitBeforeQuit;
    // Opens a connect or call link (the URL as text).
    std::function<void(const std::string& url)> handleConnectLink;
    // Builds the icon menu anew for each request; none: no menu.
    std::function<std::optional<std::vector<DockMenuItem>>()> makeDockMenu;
    // The first step of the launch work.
    std::function<void()> launchWork;
    // Opens the settings window on the AI tab.
    std::function<void()> openAISettings;
    // Questions of the update channel.
    std::function<bool()> isBusyForUpdate;
    std::function<bool()> hasAnySession;
    std::function<std::optional<std::string>(std::optional<std::string> sessionId)> updateBusyReason;
    std::function<bool()> isSignedOut;
    std::function<bool()> isMainWindowVisible;
    std::function<bool()> isQuietMomentForUpdate;

    // Filled by the views' wiring.
    // Makes the main window if needed and brings it to the front.
    std::function<void()> showMain;
    // Activates the application and opens the settings window at the tab stored under "settingsTab".
    std::function<void()> openSettingsWindow;
    // Regular (a window and task-bar presence) or accessory (the tray icon alone).
    std::function<void(bool regular)> setActivationPolicy;
    std::function<bool()> isRegularActivationPolicy;
    // Shows a desktop notification (title, body, identifier).
    std::function<void(const std::string&, const std::string&, const std::string&)> postUserNotification;
};

// The process's slots.
AppHooks& appHooks();

}  // namespace kn
