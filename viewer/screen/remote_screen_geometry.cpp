#include "viewer/screen/remote_screen_geometry.h"

#include <algorithm>
#include <cmath>

namespace kn {

std::string_view viewModeName(ViewMode mode) {
    switch (mode) {
    case ViewMode::fit: return "fit";
    case ViewMode::fill: return "fill";
    case ViewMode::original: return "original";
    }
    return "fit";
}

std::optional<ViewMode> viewModeNamed(std::string_view name) {
    if (name == "fit") return ViewMode::fit;
    if (name == "fill") return ViewMode::fill;
    if (name == "original") return ViewMode::original;
    return std::nullopt;
}

double roundFraction(double v) {
    // Rounds the exact value v × 100000, halves away from zero. The product in doubles can land on a
    // half that the exact product misses (0.999995 is stored a little below itself); the fused
    // multiply-add gives the product's rounding error, whose sign settles such a tie.
    const double p = v * 100000.0;
    const double error = std::fma(v, 100000.0, -p);
    double r = std::round(p);
    if (std::fabs(p - std::trunc(p)) == 0.5) {
        if (p > 0 && error < 0) r = std::floor(p);
        if (p < 0 && error > 0) r = std::ceil(p);
    }
    return r / 100000.0;
}

ViewRect integralRect(const ViewRect& r) {
    // A picture scaled to the view's width comes out a hair wider than the view (1920 × (1000 / 1920));
    // the slack keeps such an edge on its whole point instead of growing the rectangle by one.
    constexpr double slack = 1e-6;
    const double x0 = std::floor(r.x + slack);
    const double y0 = std::floor(r.y + slack);
    const double x1 = std::ceil(r.maxX() - slack);
    const double y1 = std::ceil(r.maxY() - slack);
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

bool hasPicture(const ViewSize& s) { return s.width > 0 && s.height > 0; }

ViewSize naturalSize(const ScreenLayout& l) {
    return {l.videoSize.width / l.backingScale, l.videoSize.height / l.backingScale};
}

}  // namespace

ViewSize ScreenLayout::contentSize() const {
    if (!zoomWidth || !(videoSize.width > 0)) return naturalSize(*this);
    return {*zoomWidth, videoSize.height * *zoomWidth / videoSize.width};
}

ViewRect ScreenLayout::pictureRect() const {
    const ViewRect whole{0, 0, bounds.width, bounds.height};
    if (!hasPicture(videoSize)) return whole;
    switch (mode) {
    case ViewMode::fill:
        return whole;
    case ViewMode::fit: {
        const double s = std::min(bounds.height / videoSize.height, bounds.width / videoSize.width);
        const ViewSize size{videoSize.width * s, videoSize.height * s};
        return integralRect({(bounds.width - size.width) * 0.5, (bounds.height - size.height) * 0.5,
                             size.width, size.height});
    }
    case ViewMode::original: {
        const ViewSize c = contentSize();
        const double x = bounds.width >= c.width ? (bounds.width - c.width) * 0.5 : -pan.x;
        const double t = bounds.height >= c.height ? (bounds.height - c.height) * 0.5 : -pan.y;
        return integralRect({x, bounds.height - t - c.height, c.width, c.height});
    }
    }
    return whole;
}

void ScreenLayout::clampPan() {
    const ViewSize c = contentSize();
    pan.x = std::max(0.0, std::min(pan.x, c.width - bounds.width));
    pan.y = std::max(0.0, std::min(pan.y, c.height - bounds.height));
}

std::optional<double> ScreenLayout::setVideoSize(ViewSize size) {
    const ViewSize old = videoSize;
    videoSize = size;
    if (zoomWidth && size.width > 0 && !(old == size)) return *zoomWidth / (size.width / backingScale);
    return std::nullopt;
}

bool ScreenLayout::applyViewMode(ViewMode m, double currentZoom) {
    bool resetZoom = false;
    if (m != ViewMode::original) {
        zoomWidth.reset();
    } else if (lastViewMode == ViewMode::original) {
        zoomWidth.reset();
        resetZoom = currentZoom != 1.0;
    }
    lastViewMode = m;
    mode = m;
    pan = {};
    return resetZoom;
}

ZoomOutcome ScreenLayout::zoom(double factor, std::optional<ViewPoint> anchor) {
    ZoomOutcome out;
    if (!hasPicture(videoSize) || !hasPicture(bounds) || !std::isfinite(factor)) return out;
    out.changed = true;
    const ViewSize natural = naturalSize(*this);
    const double fitScale = std::min(bounds.width / natural.width, bounds.height / natural.height);
    const double current = mode == ViewMode::original ? contentSize().width / natural.width : fitScale;
    const double target = std::min(std::max(factor * current, fitScale), 4.0);
    if (target <= 1.02 * fitScale) {
        zoomWidth.reset();
        out.backToFit = true;
        if (mode != ViewMode::fit) {
            mode = ViewMode::fit;
            out.modeChanged = ViewMode::fit;
        }
        return out;
    }
    const ViewPoint a = anchor.value_or(ViewPoint{bounds.width * 0.5, bounds.height * 0.5});
    ViewRect frame;
    if (mode == ViewMode::original) {
        frame = pictureRect();
    } else {
        const ViewSize s{natural.width * fitScale, natural.height * fitScale};
        frame = {(bounds.width - s.width) * 0.5, (bounds.height - s.height) * 0.5, s.width, s.height};
    }
    const ViewPoint offset{a.x - frame.x, frame.maxY() - a.y};
    const double ratio = target / current;
    if (mode != ViewMode::original) {
        mode = ViewMode::original;
        out.modeChanged = ViewMode::original;
    }
    zoomWidth = natural.width * target;
    out.zoom = target;
    pan = {ratio * offset.x - a.x, ratio * offset.y - (bounds.height - a.y)};
    clampPan();
    return out;
}

bool ScreenLayout::reveal(const ViewRect& r, double m) {
    if (mode != ViewMode::original || !(videoSize.width > 0)) return false;
    const ViewSize c = contentSize();
    const ViewRect R{r.x * c.width, r.y * c.height, std::max(1.0, r.width * c.width),
                     std::max(1.0, r.height * c.height)};
    double px = pan.x;
    if (R.x < px + m) px = R.x - m;
    if (R.maxX() > bounds.width + px - m) px = R.maxX() - bounds.width + m;
    double py = pan.y;
    if (R.y < py + m) py = R.y - m;
    if (R.maxY() > bounds.height + py - m) py = R.maxY() - bounds.height + m;
    if (px == pan.x && py == pan.y) return false;
    pan = {px, py};
    clampPan();
    return true;
}

bool ScreenLayout::edgePanStep(ViewPoint p) {
    if (mode != ViewMode::original) return false;
    const double dx = p.x < 24 ? -18 : p.x > bounds.width - 24 ? 18 : 0;
    const double dy = p.y < 24 ? 18 : p.y > bounds.height - 24 ? -18 : 0;
    if (dx == 0 && dy == 0) return false;
    const ViewPoint before = pan;
    pan.x += dx;
    pan.y += dy;
    clampPan();
    return !(pan == before);
}

std::optional<ViewPoint> viewPointFraction(ViewPoint p, const ViewRect& rect) {
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    return ViewPoint{(p.x - rect.x) / rect.width, 1 - (p.y - rect.y) / rect.height};
}

std::optional<ViewPoint> remoteFraction(ViewPoint p, const ViewRect& rect) {
    auto f = viewPointFraction(p, rect);
    if (!f) return f;
    if (rect.maxX() - 1 <= p.x && p.x <= rect.maxX()) f->x = 1;
    if (rect.maxY() - 1 <= p.y && p.y <= rect.maxY()) f->y = 0;
    return f;
}

std::optional<ViewPoint> positionFields(std::optional<ViewPoint> f, bool clamp) {
    if (!f || !std::isfinite(f->x) || !std::isfinite(f->y)) return std::nullopt;
    ViewPoint v = *f;
    if (clamp) {
        v.x = v.x <= 0 ? 0 : v.x > 1 ? 1 : v.x;
        v.y = v.y <= 0 ? 0 : v.y > 1 ? 1 : v.y;
    } else if (v.x < 0 || v.x > 1 || v.y < 0 || v.y > 1) {
        return std::nullopt;
    }
    return ViewPoint{roundFraction(v.x), roundFraction(v.y)};
}

std::optional<ViewPoint> parkTarget(ViewPoint f) {
    if (!std::isfinite(f.x) || !std::isfinite(f.y)) return std::nullopt;
    if (f.y < 0) return std::nullopt;  // left above the picture: the remote pointer stays
    if (f.x >= 0 && f.x <= 1 && f.y <= 1) return std::nullopt;
    const auto edge = [](double v) { return std::clamp(v, 0.002, 0.998); };
    ViewPoint t;
    if (f.y > 1) t = {edge(f.x), 1.0};
    else if (f.x <= 0) t = {0.0, edge(f.y)};
    else t = {1.0, edge(f.y)};
    return ViewPoint{roundFraction(t.x), roundFraction(t.y)};
}

std::optional<CursorGeometry> cursorGeometry(const RemoteCursorShape& c, double w) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!positive(c.width) || !positive(c.height) || !positive(w) || !std::isfinite(c.hotX) ||
        !std::isfinite(c.hotY))
        return std::nullopt;
    CursorGeometry g{{c.width * w, c.height * w}, {c.hotX * w, c.hotY * w}};
    const auto scale = [&g](double k) {
        g.size = {g.size.width * k, g.size.height * k};
        g.hot = {g.hot.x * k, g.hot.y * k};
    };
    if (g.size.width < kCursorMinWidth) scale(kCursorMinWidth / g.size.width);
    const double side = std::max(g.size.width, g.size.height);
    if (side > kCursorMaxSide) scale(kCursorMaxSide / side);
    if (!positive(g.size.width) || !positive(g.size.height)) return std::nullopt;
    return g;
}

std::optional<ViewRect> remotePointerFrame(std::optional<ViewPoint> position, const ViewRect& picture,
                                           const std::optional<CursorGeometry>& cursor) {
    if (!position || !cursor) return std::nullopt;
    const ViewPoint p = *position;
    if (!(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1)) return std::nullopt;
    return ViewRect{picture.x + p.x * picture.width - cursor->hot.x,
                    picture.maxY() - p.y * picture.height + cursor->hot.y - cursor->size.height, cursor->size.width,
                    cursor->size.height};
}

bool remotePointerWanted(ViewPoint position, std::optional<bool> byTechnician, std::optional<ViewPoint> lastSent,
                         std::optional<double> lastLocalMove, double now) {
    if (byTechnician) return !*byTechnician;
    if (!lastSent) return true;
    if (!lastLocalMove || now - *lastLocalMove > 0.4)
        return std::hypot(position.x - lastSent->x, position.y - lastSent->y) > 0.004;
    return false;
}

}  // namespace kn
