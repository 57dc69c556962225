#pragma once
// The technician's session tabs: one top-level window with a tab bar that holds the session windows
// joined to it, each as a tab. The desktop has no window tab groups, so this container stands for one.
// Call windows, hidden sessions and monitor windows stay top-level windows of their own.
//
// A session window that joins another's tabs leaves its own top-level window and becomes a page of
// the container (made with the first join, in the host's place); closing a tab closes its session
// window; the container follows the current tab's title and closes with its last tab.
//
// The key monitor: Ctrl+1 to Ctrl+9 select a tab of the active container (tabShortcut decides), unless
// the current tab is a screen session that sends shortcuts to the remote computer and the local
// shortcut key is not held.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "connect/session/session_manager.h"

namespace kn {

class SessionTabs final : public QWidget {
public:
    // Adds `window` as the tab after `host`, making the container when `host` is still on its own.
    // The new tab becomes the current one. Answers the container.
    static SessionTabs* join(QWidget* window, QWidget* host);
    // The container holding the widget, none when it stands on its own.
    static SessionTabs* of(const QWidget* widget);
    // Every container that exists.
    static std::vector<SessionTabs*> all();

    std::vector<QWidget*> pages() const;
    int currentIndex() const { return tabs_->currentIndex(); }
    void select(int index);
    QTabWidget& tabWidget() { return *tabs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    SessionTabs();
    void addAfter(QWidget* window, QWidget* host);
    void pageGone(QWidget* page);
    void followTitle();

    QTabWidget* tabs_;
};

// The Ctrl+digit monitor over the session tabs, installed once on the application.
class SessionTabKeys final : public QObject {
public:
    // `remoteScreen` tells whether a tab's page shows a screen session; `transmitShortcuts` and the
    // local shortcut key ("none", "left", "right") are read at each key.
    SessionTabKeys(std::function<bool(QWidget* page)> remoteScreen, std::function<bool()> transmitShortcuts,
                   std::function<std::string()> localShortcutKey);
    static void install(SessionTabKeys* monitor);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(QWidget*)> remoteScreen_;
    std::function<bool()> transmitShortcuts_;
    std::function<std::string()> localShortcutKey_;
};

}  // namespace kn
