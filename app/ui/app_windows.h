#pragma once
// The application's two long-lived windows, made on first demand and only hidden when closed: the main
// window, whose content comes from makeMainView, and the session-log window. And the application's
// light or dark appearance.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QMenuBar;

namespace kn {
class UserDefaults;
}

namespace kn::ui {

class AppWindows : public QObject {
public:
    static AppWindows& shared();
    AppWindows();
    ~AppWindows() override;

    // The main window's content; while empty the window opens without content.
    std::function<QWidget*()> makeMainView;
    // Called with true when the main window comes on screen from hidden, with false when it closes.
    std::function<void(bool)> onMainVisibility;
    // The session log's content; while empty the log window opens without content.
    std::function<QWidget*()> makeLogView;
    // Hands a search text to the session log, which opens filtered by it.
    std::function<void(const std::string&)> setLogSearch;
    // Counts one opening of the session log (the feature counters by default).
    std::function<void()> countLogOpened;
    // Shows the application with its tray icon (the session log makes it a regular application).
    std::function<void()> becomeRegular;
    // Fills the menu bar of each window made here.
    std::function<void(QMenuBar*)> fillMenuBar;

    // Makes the main window if needed, shows it in front and activates it.
    void showMain();
    // The main column's natural height: the main window takes it on a later turn of the main queue,
    // within the screen's available height.
    void setColumnHeight(int height);

    // Opens the session-log window, filtered by the search text when one is given.
    void showLog(std::optional<std::string> search = std::nullopt);

    QMainWindow* mainWindow() const { return main_; }
    QMainWindow* logWindow() const { return log_; }
    bool isMainWindowVisible() const { return main_ && main_->isVisible(); }

private:
    QPointer<QMainWindow> main_;
    QPointer<QMainWindow> log_;
};

enum class Appearance { system, light, dark };
// Exactly "light" or "dark"; anything else, and no value, follows the system.
Appearance appearanceFromSetting(const std::optional<std::string>& value);

// Applies the setting "appearance" to the whole application: a light or a dark palette, or the
// palette the application started with.
void applyAppearance(const UserDefaults& defaults);
void applyAppearance();  // the standard defaults

}  // namespace kn::ui
