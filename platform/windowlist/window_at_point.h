#pragma once
// Which window lies under a point of the X screen, and where the window with the keyboard focus is: what
// the host asks to place files a technician drops and to follow the customer's typing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The top-level windows on screen, front to back, without the desktop's own windows: each with its
// class (WM_CLASS: the class string, else the instance string) and its process when it names one.
struct ListedWindow {
    std::uint32_t window = 0;
    std::string windowClass;
    std::optional<int> pid;
    int width = 0, height = 0;
    // _NET_WM_NAME (UTF-8), else WM_NAME; empty when it has none.
    std::string title = {};
};
std::vector<ListedWindow> windowsFrontToBack(const std::optional<std::string>& display = std::nullopt);

// Gives the window the keyboard: asks the window manager to activate it, or sets the input focus on it
// where no window manager runs. False without an X display.
bool activateWindow(std::uint32_t window, const std::optional<std::string>& display = std::nullopt);

// The frame (root-window pixels) of the window with the keyboard focus; none when the focus is on the
// root or nowhere, or without an X display.
std::optional<WindowFrame> focusedWindowFrame(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::windowlist
