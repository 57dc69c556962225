#pragma once
// The frames of the windows shown on the X screen, bottom to top, in root-window pixels: the window
// manager's _NET_CLIENT_LIST_STACKING, or the root's mapped children when no window manager keeps one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kn::windowlist {

struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

// Empty without an X display (nullopt: $DISPLAY).
std::map<std::uint32_t, WindowFrame> windowFrames(const std::optional<std::string>& display = std::nullopt);

// The topmost shown window at a point.
struct PointWindow {
    std::uint32_t id = 0;
    std::optional<int> pid;  // its _NET_WM_PID
    bool desktop = false;    // typed _NET_WM_WINDOW_TYPE_DESKTOP: the desktop's own window
};
// The topmost window shown at a point in root pixels; none when only the root window is there or
// without an X display.
std::optional<PointWindow> windowAtPoint(int x, int y, const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::windowlist
