#include "viewer/screen/remote_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kn {

namespace {

constexpr double kHitDistance = 10;

double distanceToSegment(ViewPoint p, ViewPoint a, ViewPoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

std::optional<DrawingTool> drawingToolNamed(const std::string& name) {
    if (name == "pen") return DrawingTool::pen;
    if (name == "arrow") return DrawingTool::arrow;
    if (name == "rectangle") return DrawingTool::rectangle;
    if (name == "circle") return DrawingTool::circle;
    if (name == "eraser") return DrawingTool::eraser;
    return std::nullopt;
}

ViewPoint constrainedEnd(DrawingTool tool, ViewPoint s, ViewPoint e, bool shift) {
    if (!shift || (tool != DrawingTool::rectangle && tool != DrawingTool::circle)) return e;
    const double m = std::max(std::fabs(e.x - s.x), std::fabs(e.y - s.y));
    return {s.x + std::copysign(m, e.x - s.x), s.y + std::copysign(m, e.y - s.y)};
}

std::vector<ViewPoint> shapePoints(DrawingTool tool, ViewPoint s, ViewPoint e) {
    switch (tool) {
        case DrawingTool::arrow: {
            const double length = std::hypot(e.x - s.x, e.y - s.y);
            if (length <= 0) return {s, e};
            const double theta = std::atan2(e.y - s.y, e.x - s.x);
            const double head = std::max(10.0, std::min(22.0, 0.3 * length));
            return {s, e, {e.x - head * std::cos(theta - 0.5), e.y - head * std::sin(theta - 0.5)}, e,
                    {e.x - head * std::cos(theta + 0.5), e.y - head * std::sin(theta + 0.5)}};
        }
        case DrawingTool::rectangle: return {{s.x, s.y}, {e.x, s.y}, {e.x, e.y}, {s.x, e.y}, {s.x, s.y}};
        case DrawingTool::circle: {
            std::vector<ViewPoint> out;
            const ViewPoint centre{(s.x + e.x) / 2, (s.y + e.y) / 2};
            const double rx = std::fabs(e.x - s.x) / 2, ry = std::fabs(e.y - s.y) / 2;
            for (int i = 0; i <= 48; ++i) {
                const double a = 2 * std::numbers::pi * i / 48;
                out.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
            }
            return out;
        }
        case DrawingTool::pen:
        case DrawingTool::eraser: return {};
    }
    return {};
}

std::vector<ViewPoint> pictureFractions(const std::vector<ViewPoint>& points, const ViewRect& r) {
    std::vector<ViewPoint> out;
    if (r.width <= 0 || r.height <= 0) return out;
    for (const auto& p : points) out.push_back({(p.x - r.x) / r.width, 1 - (p.y - r.y) / r.height});
    return out;
}

std::optional<std::string> strokeHit(const std::vector<DrawnStroke>& strokes, ViewPoint p, const ViewRect& r) {
    if (!(r.width > 0)) return std::nullopt;
    auto toView = [&](ViewPoint f) { return ViewPoint{r.x + f.x * r.width, r.y + (1 - f.y) * r.height}; };
    for (auto it = strokes.rbegin(); it != strokes.rend(); ++it) {
        const auto& pts = it->points;
        if (pts.empty()) continue;
        if (pts.size() == 1) {
            const auto q = toView(pts[0]);
            if (std::hypot(p.x - q.x, p.y - q.y) < kHitDistance) return it->id;
            continue;
        }
        for (std::size_t i = 1; i < pts.size(); ++i)
            if (distanceToSegment(p, toView(pts[i - 1]), toView(pts[i])) < kHitDistance) return it->id;
    }
    return std::nullopt;
}

}  // namespace kn
