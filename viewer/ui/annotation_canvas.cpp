#include "viewer/ui/annotation_canvas.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace kn {

namespace {

double wallSeconds() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

}  // namespace

AnnotationCanvas::AnnotationCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    fadeTimer_.setInterval(50);
    QObject::connect(&fadeTimer_, &QTimer::timeout, this, [this] { tick(); });
}

void AnnotationCanvas::modelChanged() {
    update();
    const auto list = strokes ? strokes() : std::vector<AnnotationStroke>{};
    const bool fading = std::ranges::any_of(list, [](const AnnotationStroke& s) { return s.fade && s.finished; });
    if (fading && !fadeTimer_.isActive()) fadeTimer_.start();
    if (!fading) fadeTimer_.stop();
}

void AnnotationCanvas::tick() {
    if (onFadeTick) onFadeTick(now ? now() : wallSeconds());
    modelChanged();
}

void AnnotationCanvas::paintEvent(QPaintEvent*) {
    if (!strokes || !area) return;
    const QRectF r = area();
    if (!(r.width() > 0) || !(r.height() > 0)) return;
    const double at = now ? now() : wallSeconds();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& stroke : strokes()) {
        if (stroke.points.empty()) continue;
        const double alpha = strokeOpacity(stroke, at);
        if (alpha <= 0) continue;
        QPainterPath path;
        auto place = [&](const std::pair<double, double>& f) { return QPointF(r.x() + f.first * r.width(), r.y() + f.second * r.height()); };
        const QPointF first = place(stroke.points.front());
        path.moveTo(first);
        // One point shows as a dot.
        if (stroke.points.size() == 1) path.lineTo(first + QPointF(0.5, 0));
        for (std::size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(place(stroke.points[i]));
        QColor outline(0, 0, 0);
        outline.setAlphaF(static_cast<float>(0.25 * alpha));
        p.strokePath(path, QPen(outline, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const std::uint32_t rgb = rgbFromHex(stroke.color);
        QColor color((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
        color.setAlphaF(static_cast<float>(alpha));
        p.strokePath(path, QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

}  // namespace kn
