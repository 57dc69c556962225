#pragma once
// What a window asks of the window manager beyond the toolkit: to stand on every workspace (sticky),
// above the others, and to be marked urgent until the person looks. EWMH and ICCCM over X11; a window
// not yet shown gets the states set on it directly, a shown one asks the window manager. Without an X
// display (or a window manager that honours it) nothing changes.

#include <cstdint>
#include <optional>
#include <string>

namespace kn::desktop {

bool setSticky(std::uint32_t window, bool on, const std::optional<std::string>& display = std::nullopt);
bool setAbove(std::uint32_t window, bool on, const std::optional<std::string>& display = std::nullopt);
// The ICCCM urgency hint in WM_HINTS.
bool setUrgent(std::uint32_t window, bool on, const std::optional<std::string>& display = std::nullopt);
// Marks a window not shown yet as part of the desktop (_NET_WM_WINDOW_TYPE_DESKTOP): window managers
// keep it below every other window, on every workspace, out of window cycling.
bool setDesktopType(std::uint32_t window, const std::optional<std::string>& display = std::nullopt);
// Whether a window manager runs (it names its check window on the root, and that window names it back).
bool windowManagerRuns(const std::optional<std::string>& display = std::nullopt);
// Puts the window at the bottom of the stacking order (for a display without a window manager).
bool lowerToBottom(std::uint32_t window, const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::desktop
