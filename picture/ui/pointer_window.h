#pragma once
// The window of one technician's pointer: frameless, above everything, on every desktop, without a
// taskbar entry and transparent to input. The arrow's tip is the window's top-left corner.

#include <QWidget>

#include "picture/overlay/pointer_overlay.h"

namespace kn {

class PointerWindow : public QWidget, public PointerOverlay::Window {
public:
    PointerWindow(const PointerOverlay::Technician& technician, std::uint32_t colour);

    // The maker for PointerOverlay.
    static PointerOverlay::MakeWindow maker();

    void moveTip(double x, double y) override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    void setRing(bool visible, double progress) override;
    std::int64_t number() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QImage avatar_;
    QColor colour_;
    bool ring_ = false;
    double progress_ = 0;
};

}  // namespace kn
