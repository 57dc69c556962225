#pragma once
// The application's tray icon: it stands for the application while the application is "regular"
// (the main window or another ordinary window is open, or "showMenuBarItem" is off), carries the menu
// of recent computers, and a click on it brings the main window forward.

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/mainwindow/status_item.h"
#include "app/ui/dock_visibility.h"

class QMenu;

namespace kn {
class UserDefaults;
}

namespace kn::ui {

// Replaces the menu's items with the rows: separators, disabled labels, submenus and actions.
void fillStatusMenu(QMenu* menu, const std::vector<MenuRow>& rows);

// The icon with the number painted on it (from two sessions on; one session gets the dot alone).
QIcon badgedIcon(const QIcon& base, int count);

class TrayIcon : public QObject {
public:
    // fillMenu: replaces the menu's items with the present ones, each time it is about to open;
    // activated: a click on the icon; setHostInBackground: the host controller's background flag (empty
    // while there is no host controller).
    TrayIcon(UserDefaults& defaults, std::function<void(QMenu*)> fillMenu, std::function<void()> activated,
             std::function<void(bool)> setHostInBackground);
    ~TrayIcon() override;

    // The hook for AppWindows::onMainVisibility.
    void mainVisibilityChanged(bool visible);
    // Shows the icon (the regular state), as the session log does.
    void becomeRegular() { setPolicy(ActivationPolicy::regular); }
    // Sets the state at start, before any window shows: accessory when the application starts hidden.
    void setPolicy(ActivationPolicy policy);
    ActivationPolicy policy() const { return policy_; }
    QMenu* menu() const { return menu_.get(); }
    // Shows the tray content: the badge on the icon and the tooltip.
    void setLook(const StatusLook& look);
    QString toolTip() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<WindowFacts> windowFacts() const;
    void watchClosesIfNeeded();

    std::function<void(QMenu*)> fillMenu_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    DockVisibility visibility_;
    bool filtering_ = false;
};

}  // namespace kn::ui
