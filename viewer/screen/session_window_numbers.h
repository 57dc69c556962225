#pragma once
// Which of this program's session windows a remote technician sees at a point of this computer's
// screen: the registry of open session windows (their X window ids) and the lookup the host side runs
// when a dropped file or a drop point lands on the screen. Callable from any thread; only the
// membership test takes the registry's lock, the window list is read without it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windowlist/window_records.h"

namespace kn {

void addSessionWindowNumber(std::uint32_t window);
void removeSessionWindowNumber(std::uint32_t window);
bool isSessionWindowNumber(std::uint32_t window);

// The decision over a window list (front to back) for a point in root-window pixels: the first window
// that contains the point and is not fully transparent decides; another process's (or one naming no
// process) answers none, one of `ownPID` answers its number when it is a registered session window.
// Every window counts as visible to a screen capture here.
std::optional<std::uint32_t> sessionWindowAt(const std::vector<windowlist::WindowRecord>& windows, int ownPID, int x, int y);

// The same over the X display's windows now; none without a display.
std::optional<std::uint32_t> windowNumberAtPoint(int x, int y, const std::optional<std::string>& display = std::nullopt);

}  // namespace kn
