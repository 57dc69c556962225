#pragma once
// Where the windows for a remote computer's other monitors go, on plain rectangles: which monitors get
// a window, on which of this computer's screens, and how the monitors spread over the screens. No
// windows here; the manager applies the answers.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;  // y grows upwards, as the placement rules read it
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    bool operator==(const ScreenRect&) const = default;
};

// A remote monitor and the local screen (index into the screens list) that shows it.
struct Placement {
    std::string displayID;
    std::size_t screen = 0;
    bool operator==(const Placement&) const = default;
};

// The origin that centres a window of this size on the screen's visible frame.
std::pair<double, double> centredOrigin(const ScreenRect& visible, double width, double height);

// One monitor window to open: its display, the screen it is centred on (none: where the window
// controller put it) and whether it opens in full screen (only on a placed screen).
struct MonitorWindowPlan {
    std::string displayID;
    std::optional<std::size_t> screen;
    bool fullScreen = false;
    bool operator==(const MonitorWindowPlan&) const = default;
};

// The monitors of `displays` (their "id" a text other than "0") that are not `shown`, in order, each on
// its placement's screen when one names it, else on the next of `freeScreens` (indexes, in order).
std::vector<MonitorWindowPlan> planMonitorWindows(const Json& displays, const std::set<std::string>& shown,
                                                  std::vector<std::size_t> freeScreens,
                                                  const std::optional<std::vector<Placement>>& placements);

struct Spread {
    std::size_t monitors = 0, screens = 0;
    std::string windowShows;             // the monitor the session window shows
    std::vector<Placement> placements;   // the other pairs, screens as indexes into the given list
};
// Monitors sorted by x then y, screens by minimum x then the upper one first, paired in order; the
// window's own screen (an index into `screens`) keeps the monitor of its pair. None without a monitor
// or with fewer than two screens.
std::optional<Spread> spreadMonitors(const Json& displays, const std::vector<ScreenRect>& screens,
                                     std::size_t windowScreen);

}  // namespace kn
