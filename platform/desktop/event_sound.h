#pragma once
// Short sounds of the desktop's sound theme ("screen-capture", "message-new-instant", ...), played through
// the freedesktop sound theme. Without a sound server or theme nothing is heard and nothing fails.

#include <string>

namespace kn::desktop {

// Plays the theme's sound for the event id; returns at once. False when it could not be started.
bool playEventSound(const std::string& eventID, const std::string& description);

}  // namespace kn::desktop
