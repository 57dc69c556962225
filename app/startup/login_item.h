#pragma once
// Starting the program when the user logs in, through an entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart/kestrelon.desktop) whose command marks the start with "-launchedAtLogin
// YES"; and whether this start shows no main window.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kn {

class UserDefaults;

// Sets launchedAtLogin() from the Boolean default "launchedAtLogin", which only the argument pair
// "-launchedAtLogin YES" sets. Called first while the program finishes launching; main thread.
void detectLaunchAtLogin();
void detectLaunchAtLogin(const UserDefaults& defaults);
bool launchedAtLogin();

// The default "relaunchHidden" ("accessory" or "regular"), present only when a restart asked to start
// hidden; read once on first use. "regular" keeps the program's window-list presence while hidden.
const std::optional<std::string>& relaunchHiddenPolicy();

// Whether this start shows no main window: started at login with both "startHiddenAtLogin" and
// "showMenuBarItem" on; otherwise exactly when a relaunch policy is present.
bool startHidden();
bool startHidden(bool atLogin, const UserDefaults& defaults, const std::optional<std::string>& policy);

// The autostart entry's path and the text written there for the program at the path.
std::filesystem::path loginItemPath();
std::string loginItemEntry(const std::filesystem::path& program);

// Whether the autostart entry exists. Touches the file system: call it off the main thread.
bool isLoginItemEnabled();
// Writes (on) or removes (off) the autostart entry. None on success, else the reason for the settings
// control to show. Removing an entry that is not there is no error.
std::optional<std::string> setLoginItem(bool on);

// Reads isLoginItemEnabled() on a worker queue and stores it for loginItemEnabled() on the main queue;
// a read right after the call still gives the value before it.
void refreshLoginItemState();
bool loginItemEnabled();

}  // namespace kn
