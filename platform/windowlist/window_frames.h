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

}  // namespace kn::windowlist
