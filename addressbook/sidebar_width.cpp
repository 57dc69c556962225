#include "addressbook/sidebar_width.h"

#include <utility>

#include "platform/defaults/user_defaults.h"

namespace kn {

namespace {
constexpr const char* kKey = "addressBookSidebarWidth";
constexpr double kListColumn = 368, kInspector = 300, kDivider = 1;
}  // namespace

double storedSidebarWidth(const UserDefaults& defaults) {
    const double stored = defaults.doubleValue(kKey);
    if (!(stored > 0) || !std::isfinite(stored)) return defaultSidebarWidth;
    return heldSidebarWidth(stored, maximumSidebarWidth);
}

void setSidebarWidth(UserDefaults& defaults, double width) {
    if (!std::isfinite(width)) width = defaultSidebarWidth;
    (void)defaults.set(kKey, wholePoints(heldSidebarWidth(width, maximumSidebarWidth)));
}

SidebarLayout layoutSidebar(double viewWidth, bool wantsInspector, double sidebarWidth) {
    SidebarLayout out;
    out.inspector = wantsInspector && viewWidth - 2 * kDivider - kListColumn - kInspector >= minimumSidebarWidth;
    out.room = viewWidth - kDivider - kListColumn - (out.inspector ? kInspector + kDivider : 0);
    out.width = heldSidebarWidth(sidebarWidth, std::fmin(maximumSidebarWidth, out.room));
    return out;
}

std::optional<double> SidebarDrag::dragged(double pointerX, double room) const {
    if (!start_) return std::nullopt;
    const double proposal = wholePoints(start_->width + (pointerX - start_->x));
    return heldSidebarWidth(proposal, std::fmin(maximumSidebarWidth, room));
}

bool SidebarDrag::mouseUp(UserDefaults& defaults, double sidebarWidth) {
    if (!std::exchange(start_, std::nullopt)) return false;
    setSidebarWidth(defaults, sidebarWidth);
    return true;
}

}  // namespace kn
