#include "viewer/ui/stats_card_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

StatsCardView::StatsCardView(std::weak_ptr<ViewerController> viewer, QWidget* host) : QWidget(host), viewer_(viewer) {
    setObjectName("statsCard");
    setMinimumWidth(250);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.92f));
    // The close control is a tool button, drawn in the button text colour: light too on the dark card.
    pal.setColor(QPalette::ButtonText, QColor::fromRgbF(1, 1, 1, 0.92f));
    setPalette(pal);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(6);
    stack->setContentsMargins(12, 9, 12, 9);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Connection", this);
    QFont bold = title->font();
    bold.setPixelSize(11);
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch();
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setText("✕");
    close_->setToolTip("Hide the statistics (Display menu)");
    closeLook_ = new QGraphicsOpacityEffect(close_);
    closeLook_->setOpacity(0.5);
    close_->setGraphicsEffect(closeLook_);
    QObject::connect(close_, &QToolButton::clicked, this, [this] {
        if (close) close();
    });
    header->addWidget(close_);
    stack->addLayout(header);
    figures_ = new QLabel(this);
    figures_->setTextFormat(Qt::PlainText);
    figures_->setWordWrap(false);
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    figures_->setFont(mono);
    stack->addWidget(figures_);
    followViewerChanges(viewer, this, [this](const std::string& property) {
        if (property == "stats" && isVisible()) refresh();
    });
    refresh();
}

double StatsCardView::closeOpacity() const { return closeLook_->opacity(); }

void StatsCardView::refresh() {
    auto v = viewer_.lock();
    // Empty until the connection's first reading.
    const bool read = v && !v->rtc.stats.route.empty();
    figures_->setText(read ? QString::fromStdString(v->rtc.stats.text()) : QString());
    adjustSize();
}

void StatsCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.55f));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    p.drawPath(shape);
}

void StatsCardView::enterEvent(QEnterEvent*) { closeLook_->setOpacity(1); }
void StatsCardView::leaveEvent(QEvent*) { closeLook_->setOpacity(0.5); }

void StatsCardView::mousePressEvent(QMouseEvent* event) {
    drag_.press({event->globalPosition().x(), event->globalPosition().y()});
}

void StatsCardView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF origin = pos();
    if (auto to = drag_.move({event->globalPosition().x(), event->globalPosition().y()},
                             PanelDrag::Point{origin.x(), origin.y()}))
        move(static_cast<int>(std::lround(to->x)), static_cast<int>(std::lround(to->y)));
}

void StatsCardView::mouseReleaseEvent(QMouseEvent*) { drag_.release(); }

}  // namespace kn
