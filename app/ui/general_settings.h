#pragma once
// The settings of the application as a whole: the "General" pane with its sections, and the sections
// that other panes place (the server address, start-up, usage counts, updates). Every control writes
// its user default at once; a control whose key a configuration profile forces is disabled.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kn {
class FeatureUsage;
class UserDefaults;
}  // namespace kn

namespace kn::ui {

// The application-update framework's updater, as the settings use it.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // The user-defaults keys of the two switches, to ask whether a profile forces them.
    virtual std::string automaticCheckKey() const = 0;
    virtual std::string automaticInstallKey() const = 0;
};

// Starting at login.
struct LoginItemControl {
    // Switches the login item; answers the failure's description, none on success.
    std::function<std::optional<std::string>(bool on)> setLoginItem;
    // Whether the login item is on (may read files: called off the main thread).
    std::function<bool()> isLoginItemEnabled;
    std::function<void()> refreshLoginItemState;
};

struct SettingsServices {
    UserDefaults* defaults = nullptr;  // the standard defaults when none
    FeatureUsage* usage = nullptr;     // the process's counters when none
    // Absent while there is no update framework: the automatic-update toggles and the status row are
    // then left out.
    AppUpdater* updater = nullptr;
    std::function<void()> checkForUpdates;  // the update channel's check, not quiet
    LoginItemControl loginItem;             // empty: the start-up toggles are disabled
    std::function<bool()> ownLinkOffByServer;
    std::function<void()> applyAppearance;  // the application's appearance from "appearance"
    std::function<QWidget*()> makeConfigSection;  // export and import of settings
};

// The "General" pane.
class SettingsView : public QWidget {
public:
    explicit SettingsView(SettingsServices services, QWidget* parent = nullptr);
};

// Starting at login and in the background; given whether the menu-bar item is on.
class AutostartSettings : public QWidget {
public:
    AutostartSettings(UserDefaults& defaults, LoginItemControl control, bool showMenuBar, QWidget* parent = nullptr);
    void setShowMenuBar(bool on);
    // Reads the login item's state again (off the main thread) and shows it.
    void refresh();

private:
    void showState();
    UserDefaults& defaults_;
    LoginItemControl control_;
    bool showMenuBar_;
    bool enabled_ = false;
    std::optional<std::string> error_;
    QCheckBox* atLogin_;
    QCheckBox* hidden_;
    QLabel* caption_;
    QLabel* errorLabel_;
};

// The switch for sending anonymous usage counts.
class UsageCountsSetting : public QWidget {
public:
    UsageCountsSetting(UserDefaults& defaults, FeatureUsage& usage, QWidget* parent = nullptr);
};

// Automatic updates, beta versions and the program's own connection.
class UpdateSettings : public QWidget {
public:
    UpdateSettings(UserDefaults& defaults, AppUpdater* updater, std::function<void()> checkForUpdates,
                   bool ownLinkOffByServer, QWidget* parent = nullptr);

private:
    void showSwitches();
    AppUpdater* updater_;
    QCheckBox* check_ = nullptr;
    QCheckBox* install_ = nullptr;
    QLabel* status_ = nullptr;
    bool installForced_ = false;
};

// The address of the Kestrelon server, with its Apply. Placed by the account pane.
class ServerSection : public QWidget {
public:
    // currentServerURL: the address in use (the field's placeholder); restartServerLink: after a store.
    ServerSection(UserDefaults& defaults, std::function<std::string()> currentServerURL,
                  std::function<void()> restartServerLink, QWidget* parent = nullptr);
    void apply();
    QLineEdit* field() const { return field_; }

private:
    UserDefaults& defaults_;
    std::function<std::string()> currentServerURL_;
    std::function<void()> restartServerLink_;
    QLineEdit* field_;
    QLabel* error_;
};

// A caption below the control it explains: small, secondary colour, wrapping.
QLabel* makeCaption(const std::string& text);

}  // namespace kn::ui
