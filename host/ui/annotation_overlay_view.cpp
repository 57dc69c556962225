#include "host/ui/annotation_overlay_view.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kn::ui {

namespace {

class StrokesWindow : public QWidget {
public:
    StrokesWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setWindowTitle(QStringLiteral("Kestrelon drawings"));
    }
    std::vector<hostside::AnnotationStroke> strokes;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        for (const auto& stroke : strokes) {
            QColor color(QString::fromStdString(stroke.color));
            QPen pen(color.isValid() ? color : QColor(255, 59, 48), AnnotationOverlayView::kLineWidth, Qt::SolidLine,
                     Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            if (stroke.points.size() == 1) {
                p.drawPoint(QPointF(stroke.points[0].x * w, stroke.points[0].y * h));
                continue;
            }
            QPainterPath path;
            for (std::size_t i = 0; i < stroke.points.size(); ++i) {
                QPointF at(stroke.points[i].x * w, stroke.points[i].y * h);
                if (i == 0) path.moveTo(at);
                else path.lineTo(at);
            }
            p.drawPath(path);
        }
    }
};

}  // namespace

AnnotationOverlayView::~AnnotationOverlayView() { delete window_.data(); }

QWidget* AnnotationOverlayView::ensureWindow() {
    if (!window_) window_ = new StrokesWindow();
    return window_.data();
}

void AnnotationOverlayView::setFrame(const display::Rect& frame) {
    frame_ = frame;
    if (!window_ || frame.null || frame.width <= 0 || frame.height <= 0) return;
    window_->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                         static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

void AnnotationOverlayView::show(const std::vector<hostside::AnnotationStroke>& strokes) {
    auto* w = static_cast<StrokesWindow*>(ensureWindow());
    w->strokes = strokes;
    setFrame(frame_);
    if (strokes.empty() || frame_.null || frame_.width <= 0) {
        w->hide();
        return;
    }
    if (!w->isVisible()) w->show();
    w->raise();
    w->update();
}

}  // namespace kn::ui
