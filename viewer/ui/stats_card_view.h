#pragma once
// The connection statistics card floating over the picture: "Connection", a close control that is
// half transparent until the pointer is over the card, and the figures in a fixed-width font. Dragging
// anywhere on it moves it inside the window.

#include <QWidget>
#include <functional>
#include <memory>

#include "viewer/toolbar/panel_drag.h"

class QLabel;
class QToolButton;
class QGraphicsOpacityEffect;

namespace kn {

class ViewerController;

class StatsCardView : public QWidget {
public:
    StatsCardView(std::weak_ptr<ViewerController> viewer, QWidget* host);
    std::function<void()> close;
    void refresh();
    QLabel* figures() const { return figures_; }
    double closeOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::weak_ptr<ViewerController> viewer_;
    QLabel* figures_;
    QToolButton* close_;
    QGraphicsOpacityEffect* closeLook_;
    PanelDrag drag_;
};

}  // namespace kn
