#pragma once
// The settings window: one tab per pane, in a fixed order, opened at the tab remembered in
// "settingsTab". The panes belong to their subsystems, which add them by tab name; a tab whose pane has
// not been added is not shown. The "Team" tab shows only while an administrator is signed in.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ui/settings_model.h"
#include "platform/defaults/user_defaults.h"

class QTabWidget;

namespace kn::ui {

using PaneMaker = std::function<QWidget*()>;

// The window's content: the tabs and their panes, rebuilt when the tab set changes.
class SettingsTabs : public QWidget {
public:
    SettingsTabs(UserDefaults& defaults, std::map<std::string, PaneMaker> panes, bool adminSignedIn,
                 QWidget* parent = nullptr);
    void setAdminSignedIn(bool admin);
    QTabWidget* tabWidget() const { return tabs_; }
    // The names of the shown tabs, in order.
    std::vector<std::string> tabNames() const;
    std::string currentTab() const;

private:
    void rebuild();
    void selectStored();

    UserDefaults& defaults_;
    std::map<std::string, PaneMaker> panes_;
    bool admin_;
    std::vector<SettingsTab> shown_;
    QTabWidget* tabs_;
    bool rebuilding_ = false;
    UserDefaults::Observation tabObservation_;
};

// Opens the settings window, keeps the pane makers and the administrator flag.
class SettingsWindow {
public:
    explicit SettingsWindow(UserDefaults& defaults);
    ~SettingsWindow();
    // Adds (or replaces) the pane of a tab, by its name in "settingsTab" ("general", "access", ...).
    void addPane(const std::string& name, PaneMaker maker);
    // Whether a signed-in user is an administrator; shows or hides "Team" in an open window.
    void setAdminSignedIn(bool admin);
    // Opens the window at the remembered tab, or brings the open one forward.
    void show();
    QWidget* window() const { return window_; }
    SettingsTabs* tabs() const;

private:
    UserDefaults& defaults_;
    std::map<std::string, PaneMaker> panes_;
    bool admin_ = false;
    QPointer<QWidget> window_;
};

}  // namespace kn::ui
