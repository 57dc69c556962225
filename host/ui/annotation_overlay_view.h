#pragma once
// The technician's drawings over the captured display: one window over the display's bounds that lets
// every click through, never takes the focus, bypasses the window manager and draws each stroke as a
// rounded line in its colour. Hidden while there is nothing to show. Main thread.

#include <QPointer>
#include <QWidget>

#include "host/dispatch/annotations.h"

namespace kn::ui {

class AnnotationOverlayView : public AnnotationOverlay {
public:
    AnnotationOverlayView() = default;
    ~AnnotationOverlayView() override;

    void setFrame(const display::Rect& frame) override;
    void show(const std::vector<hostside::AnnotationStroke>& strokes) override;

    // The overlay's window (tests); none before the first stroke.
    QWidget* window() const { return window_.data(); }

    static constexpr int kLineWidth = 4;

private:
    QWidget* ensureWindow();
    QPointer<QWidget> window_;
    display::Rect frame_;
};

}  // namespace kn::ui
