#include "picture/ui/tile_update_overlay.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include "platform/dispatch/dispatch.h"

namespace kn {

namespace {
QColor colourOf(std::size_t kind, double alpha) {
    QColor c(QRgb(TileUpdateStats::kinds()[kind].colour));
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

TileUpdateOverlay::TileUpdateOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    now = [] { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); };
    timer_.setInterval(1000 / 30);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
}

void TileUpdateOverlay::add(const std::vector<ScreenCodec::TileUpdate>& updates, std::int64_t width, std::int64_t height) {
    stats_.add(updates, width, height, now());
}

void TileUpdateOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void TileUpdateOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void TileUpdateOverlay::paintEvent(QPaintEvent*) {
    double t = now();
    stats_.prune(t);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& mark : stats_.marks(width(), height(), t)) {
        QRectF r(mark.x, mark.y, mark.w, mark.h);
        if (mark.fillAlpha > 0) painter.fillRect(r, colourOf(mark.kind, mark.fillAlpha));
        painter.setPen(QPen(colourOf(mark.kind, mark.strokeAlpha), mark.lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(mark.inset, mark.inset, -mark.inset, -mark.inset));
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    QFontMetricsF metrics(font);
    auto box = stats_.box(height(), t, [&](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); });
    QPainterPath outline;
    outline.addRoundedRect(QRectF(box.x, box.y, box.width, box.height), 8, 8);
    painter.fillPath(outline, QColor(0, 0, 0, 178));
    painter.setPen(Qt::white);
    for (std::size_t i = 0; i < box.rows.size(); ++i) {
        double y = box.y + 8 + static_cast<double>(i) * 15;
        QPainterPath swatch;
        swatch.addRoundedRect(QRectF(box.x + 8, y + 2, 10, 10), 2, 2);
        painter.fillPath(swatch, colourOf(i, 1));
        painter.drawText(QPointF(box.x + 8 + 10 + 6, y + metrics.ascent()), QString::fromStdString(box.rows[i]));
    }
    painter.drawText(QPointF(box.x + 8, box.y + 8 + static_cast<double>(box.rows.size()) * 15 + metrics.ascent()),
                     QString::fromStdString(box.header));
}

}  // namespace kn
