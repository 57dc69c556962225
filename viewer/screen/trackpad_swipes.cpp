#include "viewer/screen/trackpad_swipes.h"

#include <cmath>
#include <fmt/format.h>

#include "platform/dispatch/dispatch.h"
#include "platform/input/hid_devices.h"
#include "platform/log/log.h"

namespace kn {

bool swipesGoRemote(const std::string& setting, bool fullScreen) {
    if (setting == "always") return true;
    if (setting == "off") return false;
    return fullScreen;
}

std::optional<std::string> swipeSettingLabel(const std::string& setting) {
    if (setting == "always") return "Also with a three-finger swipe";
    if (setting == "off") return std::nullopt;
    return "In full screen also with a three-finger swipe";
}

bool swipeStaysHere(int fingers, bool localKeyHeld) {
    if (fingers <= 0 && isMagicMouseSwipe(0)) return localKeyHeld;
    return fingers <= 0 || fingers >= 4 || localKeyHeld;
}

std::function<bool()>& magicMouseWalk() {
    static std::function<bool()> walk = [] {
        // The maker's two vendor ids and the Magic Mouse's three products.
        static constexpr std::uint32_t vendors[] = {0x05AC, 0x004C}, products[] = {0x0269, 0x030D, 0x0323};
        return input::hidDevicePresent(vendors, products);
    };
    return walk;
}

bool magicMousePresent() {
    static std::optional<std::pair<bool, dispatch::TimePoint>> cached;
    const auto now = dispatch::now();
    if (cached && now - cached->second < std::chrono::seconds(15) && now >= cached->second) return cached->first;
    cached = {magicMouseWalk()(), now};
    return cached->first;
}

bool isMagicMouseSwipe(int motion) { return motion != 2 && magicMousePresent(); }

std::optional<std::string> SwipeTracker::track(int phase, int m, double p, int fingers, const std::string& counts) {
    if (phase == 1) {
        motion = 0;
        progress = 0;
        maxProgress = 0;
    }
    if (m != 0) motion = m;
    if (p != 0 || std::isnan(p)) {
        progress = p;
        if (std::fabs(p) > maxProgress) maxProgress = std::fabs(p);
    }
    if (phase != 4 && phase != 8) return std::nullopt;
    std::optional<std::string> action;
    if (maxProgress >= 0.05) {
        if (motion == 2) action = progress < 0 ? "mission-control" : "app-windows";
        else action = progress > 0 ? "right" : "left";
    }
    log::write("viewer", fmt::format("trackpad swipe ({} fingers: {}, motion {}, progress {:.2f}, most {:.2f}, phase {}) → {} on the "
                                     "remote Mac",
                                     fingers, counts, motion, progress, maxProgress, phase, action.value_or("nothing")));
    return action;
}

std::optional<std::string> SwipeTracker::trackTravel(int phase, double dx, double dy, double width, double height, int fingers) {
    if (phase == 1) dx_ = dy_ = 0;
    if (std::isfinite(dx)) dx_ += dx;
    if (std::isfinite(dy)) dy_ += dy;
    // The direction is the first one the swipe shows, and stays.
    int m = phase != 1 ? motion : 0;
    if (m == 0 && (dx_ != 0 || dy_ != 0)) m = std::fabs(dy_) > std::fabs(dx_) ? 2 : 1;
    double p = 0;
    const double size = m == 2 ? height : width;
    // Fingers moving up show Mission Control (negative progress), as on the remote Mac; to the left,
    // the Space to the right comes in.
    if (m != 0 && size > 0) p = m == 2 ? dy_ / size : -dx_ / size;
    return track(phase, m, p, fingers, "gesture");
}

}  // namespace kn
