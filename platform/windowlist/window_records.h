#pragma once
// Every viewable top-level window, front to back, as a screen reader of the picture sees it: its frame
// (root-window pixels), its opacity (_NET_WM_WINDOW_OPACITY over 0xFFFFFFFF; none when unset) and its
// _NET_WM_PID. Used to tell which of this program's windows shows at a point of the screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windowlist/window_frames.h"

namespace kn::windowlist {

struct WindowRecord {
    std::uint32_t window = 0;
    WindowFrame frame;
    std::optional<double> alpha;
    std::optional<int> pid;
};
// None without an X display (nullopt: $DISPLAY).
std::optional<std::vector<WindowRecord>> windowRecordsFrontToBack(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::windowlist
