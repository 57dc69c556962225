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

}  // namespace kn::desktop
