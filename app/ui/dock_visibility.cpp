#include "app/ui/dock_visibility.h"

namespace kn::ui {

std::vector<WindowFacts> regularWindows(const std::vector<WindowFacts>& windows, const void* exclude) {
    std::vector<WindowFacts> ordinary;
    for (const auto& w : windows) {
        if (exclude && w.handle == exclude) continue;
        if (w.identifier == "main" || w.isPanel || !w.normalLevel || !w.titled) continue;
        if (!w.visible && !w.minimized) continue;
        ordinary.push_back(w);
    }
    return ordinary;
}

void DockVisibility::mainVisibilityChanged(bool visible) {
    if (hooks_.setHostInBackground) hooks_.setHostInBackground(!visible);
    mainWindowShown_ = visible;
    if (!menuBarItemOn()) return;
    if (visible) {
        setPolicy(ActivationPolicy::regular);
        if (hooks_.activate) hooks_.activate();
        return;
    }
    if (!regularWindows(windows()).empty()) {
        watching_ = true;  // the last ordinary window to close takes the icon away
        return;
    }
    setPolicy(ActivationPolicy::accessory);
}

void DockVisibility::windowWillClose(const void* window) {
    if (!watching_ || mainWindowShown_ || !menuBarItemOn()) return;
    if (!hooks_.policy || hooks_.policy() != ActivationPolicy::regular) return;
    if (regularWindows(windows(), window).empty()) setPolicy(ActivationPolicy::accessory);
}

}  // namespace kn::ui
