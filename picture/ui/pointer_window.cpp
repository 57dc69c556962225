#include "picture/ui/pointer_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace kn {

PointerWindow::PointerWindow(const PointerOverlay::Technician& technician, std::uint32_t colour)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      name_(QString::fromStdString(technician.name)),
      colour_(QRgb(colour)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(240, 64);
    if (technician.avatar) {
        avatar_.loadFromData(technician.avatar->data(), static_cast<int>(technician.avatar->size()));
    }
}

PointerOverlay::MakeWindow PointerWindow::maker() {
    return [](const PointerOverlay::Technician& technician, std::uint32_t colour) -> std::unique_ptr<PointerOverlay::Window> {
        return std::make_unique<PointerWindow>(technician, colour);
    };
}

void PointerWindow::moveTip(double x, double y) { move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))); }

void PointerWindow::orderFront() {
    show();
    raise();
}

void PointerWindow::orderOut() { hide(); }

void PointerWindow::setRing(bool visible, double progress) {
    ring_ = visible;
    progress_ = progress;
    update();
}

std::int64_t PointerWindow::number() const { return static_cast<std::int64_t>(const_cast<PointerWindow*>(this)->winId()); }

void PointerWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The label, offset (16, 22) from the tip.
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    QFontMetricsF metrics(font);
    double leading = avatar_.isNull() ? 8 : 3, side = 18;
    double textWidth = metrics.horizontalAdvance(name_);
    double contentWidth = (avatar_.isNull() ? 0 : side + 5) + textWidth;
    double height = std::max(side, metrics.height()) + 6;
    QRectF label(16, 22, leading + contentWidth + 8, height);
    QPainterPath capsule;
    capsule.addRoundedRect(label, height / 2, height / 2);
    painter.fillPath(capsule, colour_);
    double x = label.left() + leading;
    if (!avatar_.isNull()) {
        QPainterPath clip;
        clip.addEllipse(QRectF(x, label.top() + (height - side) / 2, side, side));
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(QRectF(x, label.top() + (height - side) / 2, side, side), avatar_);
        painter.restore();
        x += side + 5;
    }
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x, label.top(), textWidth + 1, height), Qt::AlignVCenter | Qt::AlignLeft, name_);
    // The arrow: filled in the colour, outlined in white.
    QPainterPath arrow;
    auto points = PointerOverlay::arrow(18, 26);
    arrow.moveTo(points[0].first, points[0].second);
    for (std::size_t i = 1; i < points.size(); ++i) arrow.lineTo(points[i].first, points[i].second);
    arrow.closeSubpath();
    painter.fillPath(arrow.translated(0, 1), QColor(0, 0, 0, 89));
    painter.fillPath(arrow, colour_);
    painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.drawPath(arrow);
    // The click ring, centred on the tip (the part inside the window shows).
    if (ring_) {
        double scale = 0.3 + 1.2 * progress_;
        QColor c = colour_;
        c.setAlphaF(static_cast<float>(1 - progress_));
        painter.setPen(QPen(c, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawEllipse(QPointF(0, 0), 18 * scale, 18 * scale);
    }
}

}  // namespace kn
