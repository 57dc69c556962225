#include "connect/session/monitor_layout.h"

#include <algorithm>
#include <numeric>

namespace kn {

namespace {

struct Monitor {
    std::string id;
    double x = 0, y = 0;
};

double number(const Json& description, const char* key) {
    auto it = description.find(key);
    return it != description.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The monitors of the descriptions: a textual "id" other than "0" (the view of all monitors together).
std::vector<Monitor> monitorsOf(const Json& displays) {
    std::vector<Monitor> monitors;
    if (!displays.is_array()) return monitors;
    for (const auto& d : displays) {
        if (!d.is_object()) continue;
        auto id = d.find("id");
        if (id == d.end() || !id->is_string() || id->get<std::string>() == "0") continue;
        monitors.push_back({id->get<std::string>(), number(d, "x"), number(d, "y")});
    }
    return monitors;
}

}  // namespace

std::pair<double, double> centredOrigin(const ScreenRect& visible, double width, double height) {
    return {visible.midX() - width * 0.5, visible.midY() - height * 0.5};
}

std::vector<MonitorWindowPlan> planMonitorWindows(const Json& displays, const std::set<std::string>& shown,
                                                  std::vector<std::size_t> freeScreens,
                                                  const std::optional<std::vector<Placement>>& placements) {
    std::vector<MonitorWindowPlan> plans;
    std::set<std::string> planned = shown;
    for (const auto& monitor : monitorsOf(displays)) {
        if (!planned.insert(monitor.id).second) continue;
        MonitorWindowPlan plan{monitor.id, std::nullopt, false};
        if (placements) {
            auto placed = std::find_if(placements->begin(), placements->end(),
                                       [&](const Placement& p) { return p.displayID == monitor.id; });
            if (placed != placements->end()) {
                plan.screen = placed->screen;
                plan.fullScreen = true;
            }
        }
        if (!plan.screen && !freeScreens.empty()) {
            plan.screen = freeScreens.front();
            freeScreens.erase(freeScreens.begin());
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::optional<Spread> spreadMonitors(const Json& displays, const std::vector<ScreenRect>& screens,
                                     std::size_t windowScreen) {
    if (screens.size() < 2) return std::nullopt;
    std::vector<std::size_t> order(screens.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (screens[a].x != screens[b].x) return screens[a].x < screens[b].x;
        return screens[a].maxY() > screens[b].maxY();
    });
    auto monitors = monitorsOf(displays);
    if (monitors.empty()) return std::nullopt;
    std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
    std::size_t pairs = std::min(monitors.size(), order.size());
    std::size_t k = 0;
    if (auto at = std::find(order.begin(), order.end(), windowScreen); at != order.end())
        k = static_cast<std::size_t>(at - order.begin());
    Spread spread;
    spread.monitors = monitors.size();
    spread.screens = screens.size();
    spread.windowShows = k < pairs ? monitors[k].id : monitors.front().id;
    for (std::size_t i = 0; i < pairs; ++i)
        if (i != k && monitors[i].id != spread.windowShows) spread.placements.push_back({monitors[i].id, order[i]});
    return spread;
}

}  // namespace kn
