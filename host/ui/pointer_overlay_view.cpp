#include "host/ui/pointer_overlay_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace kn::ui {

namespace {

class PointerWindow : public QWidget {
public:
    explicit PointerWindow(const QString& label)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
          label_(label) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setWindowTitle(QStringLiteral("Kestrelon pointer"));
        QFont f = font();
        f.setPointSize(10);
        f.setBold(true);
        setFont(f);
        QFontMetrics metrics(f);
        labelSize_ = QSize(metrics.horizontalAdvance(label_) + 12, metrics.height() + 6);
        resize(std::max(kArrowWidth + 2 + labelSize_.width(), kRing * 2 + 2),
               std::max(kArrowHeight + labelSize_.height() / 2, kRing * 2 + 2) + kPad);
    }

    void setClicking(bool on) {
        clicking_ = on;
        setProperty("clicking", on);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF tip(PointerOverlayView::kTipX, PointerOverlayView::kTipY);
        if (clicking_) {
            p.setPen(QPen(QColor(255, 149, 0), 3));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(tip, kRing - 2, kRing - 2);
        }
        QPainterPath arrow;
        arrow.moveTo(tip);
        arrow.lineTo(tip + QPointF(0, kArrowHeight));
        arrow.lineTo(tip + QPointF(kArrowWidth * 0.32, kArrowHeight * 0.74));
        arrow.lineTo(tip + QPointF(kArrowWidth * 0.75, kArrowHeight * 0.72));
        arrow.closeSubpath();
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(255, 149, 0));
        p.drawPath(arrow);
        const QRectF box(tip.x() + kArrowWidth * 0.7, tip.y() + kArrowHeight * 0.6, labelSize_.width(), labelSize_.height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 149, 0));
        p.drawRoundedRect(box, 5, 5);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, label_);
    }

private:
    static constexpr int kArrowWidth = 16, kArrowHeight = 22, kRing = 14, kPad = 4;
    QString label_;
    QSize labelSize_;
    bool clicking_ = false;
};

}  // namespace

PointerOverlayView::~PointerOverlayView() {
    for (auto& [id, w] : windows_) delete w.data();
}

QWidget* PointerOverlayView::window(const std::string& sessionID) const {
    auto it = windows_.find(sessionID);
    return it == windows_.end() ? nullptr : it->second.data();
}

void PointerOverlayView::move(const std::string& sessionID, const std::string& label, display::Point point) {
    auto& w = windows_[sessionID];
    if (!w) w = new PointerWindow(QString::fromStdString(label));
    w->move(static_cast<int>(std::lround(point.x)) - kTipX, static_cast<int>(std::lround(point.y)) - kTipY);
    if (!w->isVisible()) w->show();
    w->raise();
}

void PointerOverlayView::click(const std::string& sessionID) {
    auto* w = static_cast<PointerWindow*>(window(sessionID));
    if (!w) return;
    w->setClicking(true);
    QPointer<QWidget> weak = w;
    dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(kClickMillis), [weak, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !weak) return;
        static_cast<PointerWindow*>(weak.data())->setClicking(false);
    });
}

void PointerOverlayView::hide(const std::string& sessionID) {
    if (auto* w = window(sessionID)) w->hide();
}

void PointerOverlayView::remove(const std::string& sessionID) {
    auto it = windows_.find(sessionID);
    if (it == windows_.end()) return;
    delete it->second.data();
    windows_.erase(it);
}

}  // namespace kn::ui
