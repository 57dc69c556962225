#pragma once
// Which window lies under a point of the X screen, and where the window with the keyboard focus is: what
// the host asks to place files a technician drops and to follow the customer's typing.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windowlist/window_frames.h"

namespace kn::windowlist {

struct WindowAtPoint {
    std::uint32_t window = 0;
    std::optional<int> pid;  // its _NET_WM_PID, when it names one
    bool desktop = false;    // of window type DESKTOP: the desktop's own window (icons, picture)
};

// The topmost window under the point (root-window pixels) that counts for a drop: viewable, not of the
// process `ownPID`, not fully transparent (_NET_WM_WINDOW_OPACITY 0), not a menu, tooltip, dock or
// notification, and not override-redirect (those float above the desktop's layer). None when only the
// root lies there or without an X display (nullopt: $DISPLAY).
std::optional<WindowAtPoint> windowAtPoint(int x, int y, int ownPID, const std::optional<std::string>& display = std::nullopt);

// The frame (root-window pixels) of the window with the keyboard focus; none when the focus is on the
// root or nowhere, or without an X display.
std::optional<WindowFrame> focusedWindowFrame(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::windowlist
