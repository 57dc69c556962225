#include "host/controller/focus_tracker.h"

#include <algorithm>
#include <cmath>

#include "platform/display/display.h"
#include "platform/windowlist/window_at_point.h"

namespace kn {

namespace {
double fourPlaces(double v) { return std::round(v * 10000.0) / 10000.0; }
}  // namespace

FocusTracker::Rect FocusTracker::elementFrame(Rect frame) {
    frame.width = std::min(frame.width, kMaxWidth);
    frame.height = std::min(frame.height, kMaxHeight);
    return frame;
}

Json FocusTracker::message(const Rect& f) {
    return Json{{"t", "focus"}, {"x", fourPlaces(f.x)}, {"y", fourPlaces(f.y)}, {"w", fourPlaces(f.width)},
                {"h", fourPlaces(f.height)}};
}

void FocusTracker::tick() {
    if (sources_.trusted && !sources_.trusted()) return;
    auto caret = sources_.caretRect ? sources_.caretRect() : std::nullopt;
    if (!caret) return;
    auto ref = sources_.reference ? sources_.reference(displayID) : std::nullopt;
    // Without a reference with an area the fractions mean nothing.
    if (!ref || !(ref->width > 0) || !(ref->height > 0)) return;
    Rect f;
    f.x = (caret->x - ref->x) / ref->width;
    f.y = (caret->y - ref->y) / ref->height;
    f.width = (caret->x + caret->width - ref->x) / ref->width - f.x;
    f.height = (caret->y + caret->height - ref->y) / ref->height - f.y;
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height)) return;
    if (last && *last == f) return;
    last = f;
    if (send) send(message(f));
}

void FocusTracker::start() {
    if (timer_.isRunning()) return;
    // The timer is the tracker's own: it goes with the tracker, so the tick never outlives it.
    timer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kInterval, [this] { tick(); });
}

void FocusTracker::stop() {
    timer_.cancel();
    timer_ = {};
    last.reset();
}

FocusTracker::Sources FocusTracker::thisDisplay() {
    Sources s;
    s.caretRect = []() -> std::optional<Rect> {
        auto frame = windowlist::focusedWindowFrame();
        if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;
        return elementFrame(Rect{double(frame->x), double(frame->y), double(frame->width), double(frame->height)});
    };
    s.reference = [](std::uint32_t id) -> std::optional<Rect> {
        auto r = display::zoomedDisplayRect(id);
        display::Rect b = r ? *r : display::displayBounds(id);
        if (b.null) return std::nullopt;
        return Rect{b.x, b.y, b.width, b.height};
    };
    return s;
}

}  // namespace kn
