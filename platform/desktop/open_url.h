#pragma once
// Opening an address in the user's preferred application (a web address in the browser).

#include <string>

namespace kn::desktop {

// Hands the address to xdg-open as one argument (no shell in between) and returns without waiting for
// it. False when the opener could not be started. Any thread.
bool openURL(const std::string& address);

// Opens the desktop's notification settings with the first settings program found (GNOME's, KDE's or
// Xfce's). False when none could be started.
bool openNotificationSettings();

}  // namespace kn::desktop
