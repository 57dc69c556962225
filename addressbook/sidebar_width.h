#pragma once
// The address book's sidebar width: what is stored for later launches, the room the view leaves it
// beside the computer list and the inspector, and what a drag on its edge asks for. Widths in points.

#include <cmath>
#include <optional>

namespace kn {

class UserDefaults;

constexpr double minimumSidebarWidth = 160;  // wins over every other bound, a lack of room included
constexpr double maximumSidebarWidth = 400;
constexpr double defaultSidebarWidth = 210;

// The width held at most at `upper`, then at least at the minimum (applied last, so it wins).
inline double heldSidebarWidth(double width, double upper) {
    return std::fmax(std::fmin(width, upper), minimumSidebarWidth);
}
// The nearest whole point, a half away from zero.
inline double wholePoints(double width) { return std::round(width); }

// "addressBookSidebarWidth": a stored value above 0 held within the bounds (not made whole); a
// missing, zero, negative or unreadable value gives the default.
double storedSidebarWidth(const UserDefaults& defaults);
// Stores the width held within the bounds and made whole.
void setSidebarWidth(UserDefaults& defaults, double width);

// Where the sidebar goes in a view `viewWidth` wide: the list column keeps 368 points and a 1-point
// divider follows the sidebar; the inspector (300 points and its divider) only where 160 remain beside it.
struct SidebarLayout {
    bool inspector = false;
    double room = 0;   // what the sidebar may take
    double width = 0;  // where it is laid out
};
SidebarLayout layoutSidebar(double viewWidth, bool wantsInspector, double sidebarWidth);

// A drag on the sidebar's edge: proposals are measured from the laid-out width at mouse-down, held
// within the room of the layout that placed the edge; the end stores the asked width.
class SidebarDrag {
public:
    void mouseDown(double laidOutWidth, double pointerX) { start_ = {laidOutWidth, pointerX}; }
    // The new asked width for the pointer at `pointerX`; none without a mouse-down on the edge.
    std::optional<double> dragged(double pointerX, double room) const;
    // Stores `sidebarWidth` (moved or not); nothing without a mouse-down on the edge.
    bool mouseUp(UserDefaults& defaults, double sidebarWidth);

private:
    struct Start {
        double width, x;
    };
    std::optional<Start> start_;
};

}  // namespace kn
