#pragma once
// The computer's displays: the RandR monitors of the X server named by $DISPLAY.
//
// A display ID is the monitor's name atom: never 0 (0 stands for all displays combined) and stable for
// as long as the X server runs. Global coordinates are the X screen's pixels with the origin at the
// top left; a point is one pixel. The main display is the primary monitor, else the first one listed.
// Every function may be called from any thread; answers are cached for 0.1 s.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kn::display {

using DisplayID = std::uint32_t;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in global coordinates. The null rectangle (null = true) is the neutral element of
// unite(): it stands for "no area", unlike an empty rectangle that has a position.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool null = false;

    static Rect nullRect() { return Rect{0, 0, 0, 0, true}; }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool contains(Point p) const { return !null && p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    Rect unite(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    DisplayID id = 0;
    std::string name;   // the EDID monitor name, else the output's name, else the monitor's own name
    Rect bounds;        // in global coordinates
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool primary = false;
};

// The active monitors in the server's order, at most 16; empty when the server cannot be reached.
std::vector<Monitor> monitors();

// The IDs of monitors(), in order.
std::vector<DisplayID> activeDisplayIDs();
// The primary monitor, else the first; 0 when there is none.
DisplayID mainDisplayID();
// The monitor with that ID, when it is active.
std::optional<Monitor> monitor(DisplayID id);
// The bounds of each display in order; a display that is not active gives the null rectangle.
std::vector<Rect> displayRects(const std::vector<DisplayID>& ids);
// The display's bounds; for display 0 the union of all active displays (the null rectangle when none).
Rect displayBounds(DisplayID id);
// The part of the display that a screen zoom shows: X has no system-wide zoom, so never any.
std::optional<Rect> zoomedDisplayRect(DisplayID id);
// How the zoom pans (0, 1 or 2): always 1, the value of "no setting".
int zoomPanningMode();
// The global point at the fractions of the display's rectangle.
Point displayPoint(DisplayID id, double fractionX, double fractionY);
// Names by display ID for the given displays, added to a process-wide map that keeps names once stored.
std::map<DisplayID, std::string> displayNames(const std::vector<DisplayID>& ids);
// Whether an active display is not in the set.
bool hasNewOnlineDisplay(const std::set<DisplayID>& known);
// The active display that contains the point, when one does.
std::optional<DisplayID> displayContaining(Point point);

// The display's ICC profile as the desktop publishes it (_ICC_PROFILE for the first monitor,
// _ICC_PROFILE_n for the n-th); empty when there is none or it is larger than 4 MB.
std::vector<std::uint8_t> iccProfile(DisplayID id);

// Forgets the cached monitor list (after the test changed the monitors).
void forgetCachedMonitors();

// The name stored in an EDID block's monitor-name descriptor; empty when it has none. Exposed for tests.
std::string edidMonitorName(const std::uint8_t* data, std::size_t size);

}  // namespace kn::display
