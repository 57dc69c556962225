#pragma once
// The banner that tells the customer that technicians are connected: placement, shrinking to the
// circle, tucking into the tray icon, dragging and the morph between banner and circle. No Qt here: the
// window is behind IndicatorWindow, screens are rectangles, time runs on platform/dispatch.
//
// Geometry is in screen points with y growing downwards (the top edge is `y`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
    bool contains(double px, double py) const { return px >= x && px <= maxX() && py >= y && py <= maxY(); }
    bool operator==(const Rect&) const = default;
};

struct Screen {
    Rect frame;
    Rect visible;  // without panels and docks: where the banner may go
};

struct IndicatorModel {
    std::string text;
    std::vector<std::string> avatars;  // pictures of the technicians (image data), at most 3
    bool hidden = false, canHide = false, collapsed = false, detailsOpen = false, micOn = false, micAvailable = false;
};

// The banner's window as the indicator drives it. Animations call their completion when they end.
class IndicatorWindow {
public:
    virtual ~IndicatorWindow() = default;
    // The size the content wants (the banner, the circle's content, the details area).
    virtual std::pair<double, double> fittingSize() = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void showInFront() = 0;  // on top of all, without taking focus
    virtual void takeOffScreen() = 0;
    virtual bool isVisible() const = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual bool pointerInside() const = 0;
    // The morph: the dark shape drawn while the content fades.
    virtual void setMorphing(bool morphing) = 0;
    virtual void fadeContent(double alpha, double seconds, std::function<void()> done) = 0;
    enum class Curve { easeInOut, overshoot };
    virtual void animateFrame(const Rect& frame, double seconds, Curve curve, std::function<void()> done) = 0;
    virtual void fadeWindow(double alpha, double seconds, std::function<void()> done) = 0;
    // Watching clicks outside while the details area is open.
    virtual void watchOutsideClicks(std::function<void()> outside) = 0;
    virtual void stopWatchingClicks() = 0;
};

class SessionIndicator : public std::enable_shared_from_this<SessionIndicator> {
public:
    static constexpr double circleSize = 42;
    struct ShrinkChoice {
        int seconds;
        const char* label;
    };
    static const std::vector<ShrinkChoice>& shrinkChoices();

    struct Environment {
        std::function<std::vector<Screen>()> screens;          // in the system's order; the first is the main one
        std::function<std::unique_ptr<IndicatorWindow>()> makeWindow;
        std::function<bool()> menuBarItemShown;                // the tray icon exists
    };
    static std::shared_ptr<SessionIndicator> make(Environment environment);

    // "bannerShrinkAfter": an integer delay in seconds, 10 otherwise; negative is right away, 0 never.
    static int shrinkAfter();

    void update(std::string text, std::vector<std::string> avatars, bool hidden, bool canHide, int sessionCount, bool urgent);
    void hide();
    void setMicrophone(bool on, bool available);
    void reveal();
    void shrink();
    void setCollapsed(bool collapsed);
    void setDetailsOpen(bool open);
    void dragEnded();
    void settingsChanged();
    Rect clampToScreen(const Rect& rect) const;

    bool tucked() const { return tucked_; }
    bool animating() const { return animating_; }
    bool hasWindow() const { return window_ != nullptr; }
    IndicatorWindow* window() const { return window_.get(); }
    const IndicatorModel& model() const { return model_; }
    int sessionCount() const { return sessionCount_; }

    std::function<void()> onEnd, onToggleHidden, onToggleMic, onShown;

private:
    explicit SessionIndicator(Environment environment);
    bool menuBarMode() const;
    void makeWindow();
    void place();
    void fit();
    void scheduleShrink(int delay, bool fromSetting);
    void shrinkTimerFired();
    void tuck();
    void showFront();

    Environment env_;
    IndicatorModel model_;
    std::unique_ptr<IndicatorWindow> window_;
    int sessionCount_ = 0;
    bool animating_ = false, tucked_ = false, urgent_ = false;
    std::pair<bool, int> appliedSettings_;
    std::vector<UserDefaults::Observation> settingsObservers_;
    dispatch::WorkItem shrinkWork_;
};

// The banner's own drag: a press that moves 4 points or more becomes a drag, and the button under the
// pointer is released outside itself so that it does not act.
class BannerDrag {
public:
    enum class Action { dispatch, move, releaseOutsideThenMove, dragEnded };
    Action press(double x, double y, double originX, double originY);
    Action drag(double x, double y);
    Action release();
    // Where the window goes while dragging.
    std::pair<double, double> origin() const { return origin_; }
    bool dragging() const { return dragging_; }

private:
    std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>> start_;  // mouse, window origin
    bool dragging_ = false;
    std::pair<double, double> origin_{};
};

}  // namespace kn
