#pragma once
// Moving a floating panel by dragging anywhere on it: nothing until the pointer has travelled 2 points
// from the press, then the panel follows the pointer's travel exactly. Screen coordinates throughout,
// so the panel's own movement does not feed back into the drag.

#include <cmath>
#include <optional>

namespace kn {

class PanelDrag {
public:
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    static constexpr double kMinimumDistance = 2;

    void press(Point pointer) { press_ = pointer; }
    // The panel's new origin, or none while the drag has not begun (or no panel is there).
    std::optional<Point> move(Point pointer, std::optional<Point> panelOrigin) {
        if (!press_ || !panelOrigin) return std::nullopt;
        if (!start_) {
            if (std::hypot(pointer.x - press_->x, pointer.y - press_->y) < kMinimumDistance) return std::nullopt;
            start_ = Start{*press_, *panelOrigin};
        }
        return Point{start_->origin.x + pointer.x - start_->pointer.x, start_->origin.y + pointer.y - start_->pointer.y};
    }
    void release() {
        press_.reset();
        start_.reset();
    }
    bool dragging() const { return start_.has_value(); }

private:
    struct Start {
        Point pointer, origin;
    };
    std::optional<Point> press_;
    std::optional<Start> start_;
};

}  // namespace kn
