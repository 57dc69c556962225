#pragma once
// Who holds this X display's keyboard: the process of the window with the input focus, and whether
// some client grabs the keyboard (as a screen locker does). Asked right before typing a secret.

#include <optional>
#include <string>

namespace kn::windowlist {

// The _NET_WM_PID of the window with the keyboard focus, or of the nearest ancestor that has one;
// none without an X display, without a focus window or without such a property.
std::optional<int> focusedWindowPID(const std::optional<std::string>& display = std::nullopt);

// Whether another client holds a grab of the keyboard now (none without an X display).
std::optional<bool> keyboardGrabbed(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::windowlist
