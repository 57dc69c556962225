#pragma once
// The technician's drawings over the remote picture: the session's strokes and the shape being dragged,
// drawn where the picture lies, with a soft dark outline so they show on any picture. It takes no mouse
// or keyboard events (the screen view under it gets them). Fading strokes are redrawn every 50 ms while
// they fade, and the model is told the time so it can drop the ones that are gone.

#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "viewer/annotation_model.h"

namespace kn {

class AnnotationCanvas : public QWidget {
public:
    explicit AnnotationCanvas(QWidget* parent);

    // The strokes to draw, the shape being dragged last; the rectangle (this widget's top-left
    // coordinates) that the strokes' fractions refer to; the clock (seconds since 1970).
    std::function<std::vector<AnnotationStroke>()> strokes;
    std::function<QRectF()> area;
    std::function<double()> now;
    // Each fade redraw, with the time it draws for.
    std::function<void(double)> onFadeTick;

    // The strokes changed: draw again, and redraw often while one fades.
    void modelChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    QTimer fadeTimer_;
};

}  // namespace kn
