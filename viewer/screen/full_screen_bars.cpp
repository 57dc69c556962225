#include "viewer/screen/full_screen_bars.h"

namespace kn {

void FullScreenBars::enter(bool byShortcut) {
    full_ = true;
    byShortcut_ = byShortcut;
    barsShown_ = false;
    pointerAtTop_ = false;
    topSince_.reset();
    handle_ = hiding_ = false;
}

void FullScreenBars::leave() {
    full_ = false;
    topSince_.reset();
    handle_ = hiding_ = false;
}

bool FullScreenBars::barsVisible() const {
    if (!full_) return true;
    // Shortcut mode: as the technician switched them; pointer mode: while the pointer is at the top.
    return byShortcut_ ? barsShown_ : pointerAtTop_;
}

bool FullScreenBars::settingChanged(bool byShortcut) {
    if (!full_ || byShortcut == byShortcut_) return false;
    byShortcut_ = byShortcut;
    barsShown_ = false;
    return true;
}

void FullScreenBars::toggleBars() {
    if (full_ && byShortcut_) barsShown_ = !barsShown_;
}

FullScreenBars::Schedule FullScreenBars::pointerMoved(double y, double now) {
    Schedule s;
    if (!full_) return s;
    if (y <= kTopBand) {
        pointerAtTop_ = true;
        if (!topSince_) {
            topSince_ = now;
            s.dwellAt = now + kDwell;
        }
        return s;
    }
    topSince_.reset();
    // In pointer mode the bars stay while the pointer is on them; further down they go.
    if (y > kHandleReach) pointerAtTop_ = false;
    if (handle_ && y > kHandleReach && !hiding_) {
        hiding_ = true;
        s.hideAt = now + kHideAfter;
    }
    return s;
}

bool FullScreenBars::dwellCheck(double recordedAt, double y) {
    if (!full_ || topSince_ != recordedAt || y > kTopBand) return false;
    // The panel shows where the bars do not: shown bars carry their own way out.
    if (byShortcut_ && barsShown_) return false;
    handle_ = true;
    return true;
}

bool FullScreenBars::hideCheck(double y) {
    hiding_ = false;
    if (topSince_ || y <= kHandleReach || !handle_) return false;
    handle_ = false;
    return true;
}

std::optional<const char*> FullScreenBars::toggleTitle() const {
    if (!byShortcut_) return std::nullopt;
    return barsShown_ ? "Hide Menu Bar" : "Show Menu Bar";
}

}  // namespace kn
