#pragma once
// The banner's window and the views inside it: a frameless tool window on top of all that shows without
// taking focus, holding either the banner row or the circle, drawn from the indicator's model.

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "host/banner/session_indicator.h"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace kn {

// The actions the indicator hands to its views.
struct IndicatorActions {
    std::function<void()> toggleHidden, toggleMic, details, collapse, expand, end;
    // Makes the view of the details area, given the action that closes it (none: an empty area).
    std::function<QWidget*(std::function<void()> close)> detailsContent;
    std::function<void()> closeDetails;
};

// The banner row: technicians, status dot, text, details chevron; hide, microphone, End, smaller.
class IndicatorBannerView : public QWidget {
public:
    IndicatorBannerView(const IndicatorModel& model, IndicatorActions actions, QWidget* parent = nullptr);
    void refresh();
    QPushButton* hideButton() const { return hide_; }
    QPushButton* micButton() const { return mic_; }
    QPushButton* endButton() const { return end_; }
    QPushButton* smallerButton() const { return smaller_; }
    QPushButton* detailsButton() const { return details_; }
    QLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const IndicatorModel& model_;
    IndicatorActions actions_;
    QPushButton *details_, *hide_, *mic_, *end_, *smaller_;
    QLabel *dot_, *text_, *chevron_;
};

// The 42-point circle: picture, ring and dot in the status colour, the microphone badge while on.
class IndicatorCircleView : public QPushButton {
public:
    IndicatorCircleView(const IndicatorModel& model, std::function<void()> expand, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const IndicatorModel& model_;
};

// The banner's window. Its size follows its content; the drag threshold is the model's BannerDrag.
class IndicatorPanel : public QWidget, public IndicatorWindow {
public:
    IndicatorPanel(const IndicatorModel& model, IndicatorActions actions, std::function<void()> dragEnded);
    // The model changed: show the banner or the circle and their state.
    void refresh();
    IndicatorBannerView* banner() const { return banner_; }
    IndicatorCircleView* circle() const { return circle_; }

    std::pair<double, double> fittingSize() override;
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void showInFront() override;
    void takeOffScreen() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    void setAlpha(double alpha) override { setWindowOpacity(alpha); }
    bool pointerInside() const override;
    void setMorphing(bool morphing) override;
    void fadeContent(double alpha, double seconds, std::function<void()> done) override;
    void animateFrame(const Rect& frame, double seconds, Curve curve, std::function<void()> done) override;
    void fadeWindow(double alpha, double seconds, std::function<void()> done) override;
    void watchOutsideClicks(std::function<void()> outside) override;
    void stopWatchingClicks() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const IndicatorModel& model_;
    IndicatorBannerView* banner_;
    IndicatorCircleView* circle_;
    QVBoxLayout* layout_;
    BannerDrag drag_;
    std::function<void()> dragEnded_;
    std::function<void()> outside_;
    bool morphing_ = false;
    IndicatorActions actions_;
    QPointer<QWidget> details_;
};

// The tray item's badge while sessions run: the symbol in white on a purple rounded rectangle 18 high,
// followed by the number of sessions when there are two or more.
QImage menuBarImage(const QImage& symbol, int count);

// The desktop's screens for the indicator's environment, the primary first.
std::vector<Screen> desktopScreens();

// The window maker the indicator's environment takes: panels whose buttons call the indicator's hooks
// and actions (the indicator held weakly).
std::function<std::unique_ptr<IndicatorWindow>()> indicatorPanelMaker(
    std::weak_ptr<SessionIndicator> indicator, std::function<QWidget*(std::function<void()> close)> detailsContent = {});

}  // namespace kn
