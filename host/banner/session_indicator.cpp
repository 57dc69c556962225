#include "host/banner/session_indicator.h"

#include <cmath>

#include "platform/defaults/user_defaults.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr double kRightAwayRevisit = 5;  // seconds: a circle that was opened shrinks again after this
constexpr double kRetry = 3;

std::optional<std::pair<double, double>> rememberedTopLeft() {
    auto& defaults = UserDefaults::standard();
    auto remember = defaults.object("rememberBannerPosition");
    if (!remember || !remember->is_boolean() || !remember->get<bool>()) return std::nullopt;
    auto value = defaults.object("indicatorTopLeft");
    if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_number() || !(*value)[1].is_number())
        return std::nullopt;
    return std::pair{(*value)[0].get<double>(), (*value)[1].get<double>()};
}

// Halves away from zero, as the window server rounds a frame's origin.
double roundPoint(double v) { return std::round(v); }

}  // namespace

const std::vector<SessionIndicator::ShrinkChoice>& SessionIndicator::shrinkChoices() {
    static const std::vector<ShrinkChoice> choices = {{-1, "Right away"},      {5, "After 5 seconds"},
                                                      {10, "After 10 seconds"}, {30, "After 30 seconds"},
                                                      {60, "After 1 minute"},   {0, "Never"}};
    return choices;
}

int SessionIndicator::shrinkAfter() {
    auto value = UserDefaults::standard().object("bannerShrinkAfter");
    if (value && value->is_number_integer()) return static_cast<int>(std::clamp<std::int64_t>(value->get<std::int64_t>(), -1, 86400));
    return 10;
}

SessionIndicator::SessionIndicator(Environment environment) : env_(std::move(environment)) {
    appliedSettings_ = {menuBarMode(), shrinkAfter()};
}

std::shared_ptr<SessionIndicator> SessionIndicator::make(Environment environment) {
    auto indicator = std::shared_ptr<SessionIndicator>(new SessionIndicator(std::move(environment)));
    std::weak_ptr<SessionIndicator> weak = indicator;
    for (const char* key : {"bannerShrinkAfter", "bannerWhenSmall"})
        indicator->settingsObservers_.push_back(UserDefaults::standard().observe(key, [weak] {
            if (auto s = weak.lock()) s->settingsChanged();
        }));
    return indicator;
}

bool SessionIndicator::menuBarMode() const {
    if (!env_.menuBarItemShown || !env_.menuBarItemShown()) return false;
    auto value = UserDefaults::standard().object("bannerWhenSmall");
    return value && value->is_string() && value->get<std::string>() == "menubar";
}

void SessionIndicator::update(std::string text, std::vector<std::string> avatars, bool hidden, bool canHide, int sessionCount,
                              bool urgent) {
    model_.text = hidden ? "Screen hidden – technicians see black" : std::move(text);
    if (avatars.size() > 3) avatars.resize(3);
    model_.avatars = std::move(avatars);
    model_.hidden = hidden;
    model_.canHide = canHide;
    int old = std::exchange(sessionCount_, sessionCount);
    urgent_ = urgent;
    bool newSession = sessionCount > old;
    int delay = shrinkAfter();
    bool rightAway = delay < 0;
    if (!window_) {
        appliedSettings_ = {menuBarMode(), delay};
        if (rightAway && !urgent) {
            tucked_ = menuBarMode();
            makeWindow();
            if (!tucked_) model_.collapsed = true;
        } else {
            makeWindow();
        }
        fit();
        scheduleShrink(delay, true);
    } else if (tucked_ && (urgent || (newSession && !rightAway))) {
        reveal();
    } else if (!tucked_ && newSession && !rightAway && model_.collapsed) {
        setCollapsed(false);
    } else if (model_.collapsed && !urgent && !tucked_ && !animating_ && menuBarMode()) {
        tuck();
    } else if (!animating_) {
        fit();
        if (newSession) scheduleShrink(delay, true);
    }
    if (!tucked_ && window_) window_->showInFront();
}

void SessionIndicator::makeWindow() {
    window_ = env_.makeWindow();
    if (!window_) return;
    place();
    if (!tucked_) showFront();
}

void SessionIndicator::showFront() {
    window_->showInFront();
    if (onShown) onShown();
}

void SessionIndicator::place() {
    auto [w, h] = window_->fittingSize();
    auto screens = env_.screens ? env_.screens() : std::vector<Screen>{};
    if (auto topLeft = rememberedTopLeft()) {
        for (const auto& screen : screens) {
            Rect grown{screen.visible.x - 4, screen.visible.y - 4, screen.visible.w + 8, screen.visible.h + 8};
            if (grown.contains(topLeft->first, topLeft->second)) {
                window_->setFrame({topLeft->first, topLeft->second, w, h});
                return;
            }
        }
    }
    if (screens.empty()) return;
    const auto& main = screens.front().visible;
    window_->setFrame({main.midX() - w / 2, main.y + 8, w, h});
}

void SessionIndicator::fit() {
    if (!window_) return;
    auto [w, h] = window_->fittingSize();
    auto frame = window_->frame();
    window_->setFrame(clampToScreen({frame.x, frame.y, w, h}));
}

Rect SessionIndicator::clampToScreen(const Rect& rect) const {
    auto screens = env_.screens ? env_.screens() : std::vector<Screen>{};
    if (screens.empty()) return rect;
    const Screen* chosen = &screens.front();
    for (const auto& screen : screens)
        if (screen.frame.contains(rect.midX(), rect.midY())) {
            chosen = &screen;
            break;
        }
    const auto& v = chosen->visible;
    Rect r = rect;
    r.x = std::min(std::max(rect.x, v.x), v.maxX() - rect.w);
    r.y = std::min(std::max(rect.y, v.y), v.maxY() - rect.h);
    return r;
}

void SessionIndicator::scheduleShrink(int delay, bool fromSetting) {
    shrinkWork_.cancel();
    double seconds = delay;
    if (fromSetting) {
        if (delay < 0) seconds = kRightAwayRevisit;
        else if (delay == 0) return;
    } else if (delay <= 0) {
        return;
    }
    if (model_.collapsed || tucked_) return;
    std::weak_ptr<SessionIndicator> weak = weak_from_this();
    shrinkWork_ = dispatch::mainQueue().asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
                                                   [weak] {
                                                       if (auto s = weak.lock()) s->shrinkTimerFired();
                                                   });
}

void SessionIndicator::shrinkTimerFired() {
    if (!window_ || model_.collapsed || tucked_) return;
    if (model_.detailsOpen || animating_ || window_->pointerInside()) return scheduleShrink(kRetry, false);
    shrink();
}

void SessionIndicator::shrink() {
    if (menuBarMode() && !urgent_) tuck();
    else setCollapsed(true);
}

void SessionIndicator::setCollapsed(bool collapsed) {
    if (model_.collapsed == collapsed || animating_) return;
    if (collapsed) {
        shrinkWork_.cancel();
        setDetailsOpen(false);
    }
    if (!window_) {
        model_.collapsed = collapsed;
        fit();
        if (!collapsed) scheduleShrink(shrinkAfter(), true);
        return;
    }
    animating_ = true;
    auto before = window_->frame();
    double cx = before.midX(), cy = before.midY();
    window_->setMorphing(true);
    std::weak_ptr<SessionIndicator> weak = weak_from_this();
    IndicatorWindow* window = window_.get();
    window_->fadeContent(0, 0.12, [weak, window, collapsed, cx, cy] {
        auto s = weak.lock();
        if (!s || s->window_.get() != window) return;
        s->model_.collapsed = collapsed;
        auto [w, h] = collapsed ? std::pair{circleSize, circleSize} : window->fittingSize();
        Rect target = s->clampToScreen({roundPoint(cx - w / 2), roundPoint(cy - h / 2), w, h});
        window->animateFrame(target, collapsed ? 0.3 : 0.36,
                             collapsed ? IndicatorWindow::Curve::easeInOut : IndicatorWindow::Curve::overshoot,
                             [weak, window, collapsed] {
                                 auto s = weak.lock();
                                 if (!s || s->window_.get() != window) return;
                                 window->fadeContent(1, 0.16, [weak, window, collapsed] {
                                     auto s = weak.lock();
                                     if (!s || s->window_.get() != window) return;
                                     window->setMorphing(false);
                                     s->animating_ = false;
                                     s->fit();
                                     if (!collapsed) s->scheduleShrink(shrinkAfter(), true);
                                     else if (s->menuBarMode() && !s->urgent_) s->tuck();
                                 });
                             });
    });
}

void SessionIndicator::tuck() {
    if (!window_ || tucked_) return;
    tucked_ = true;
    shrinkWork_.cancel();
    setDetailsOpen(false);
    if (!window_->isVisible()) {
        window_->takeOffScreen();
        return;
    }
    std::weak_ptr<SessionIndicator> weak = weak_from_this();
    IndicatorWindow* window = window_.get();
    window_->fadeWindow(0, 0.25, [weak, window] {
        auto s = weak.lock();
        if (!s || !s->tucked_ || s->window_.get() != window) return;
        window->takeOffScreen();
        window->setAlpha(1);
    });
}

void SessionIndicator::reveal() {
    if (!window_) return;
    if (tucked_) {
        tucked_ = false;
        model_.collapsed = false;
        fit();
        window_->setAlpha(1);
        showFront();
        scheduleShrink(shrinkAfter(), true);
    } else if (model_.collapsed) {
        setCollapsed(false);
    }
}

void SessionIndicator::setDetailsOpen(bool open) {
    if (model_.detailsOpen == open) return;
    model_.detailsOpen = open;
    if (!open) scheduleShrink(shrinkAfter(), true);
    if (window_) {
        window_->stopWatchingClicks();
        if (open) {
            std::weak_ptr<SessionIndicator> weak = weak_from_this();
            window_->watchOutsideClicks([weak] {
                if (auto s = weak.lock()) s->setDetailsOpen(false);
            });
        }
    }
    fit();
}

void SessionIndicator::setMicrophone(bool on, bool available) {
    if (model_.micOn == on && model_.micAvailable == available) return;
    model_.micOn = on;
    model_.micAvailable = available;
    if (!window_) return;
    if (on && model_.collapsed) setCollapsed(false);
    else if (!animating_) fit();
}

void SessionIndicator::dragEnded() {
    if (!window_) return;
    auto frame = clampToScreen(window_->frame());
    window_->setFrame(frame);
    auto remember = UserDefaults::standard().object("rememberBannerPosition");
    if (remember && remember->is_boolean() && remember->get<bool>())
        (void)UserDefaults::standard().set("indicatorTopLeft", Json::array({frame.x, frame.y}));
}

void SessionIndicator::settingsChanged() {
    std::pair<bool, int> settings{menuBarMode(), shrinkAfter()};
    if (settings == appliedSettings_) return;
    bool delayChanged = settings.second != appliedSettings_.second;
    appliedSettings_ = settings;
    if (!window_ || animating_) return;
    if (tucked_ && !settings.first) {
        tucked_ = false;
        model_.collapsed = true;
        auto before = window_->frame();
        window_->setFrame(clampToScreen(
            {roundPoint(before.midX() - circleSize / 2), roundPoint(before.midY() - circleSize / 2), circleSize, circleSize}));
        fit();
        window_->setAlpha(1);
        showFront();
    } else if (model_.collapsed && !tucked_ && settings.first && !urgent_) {
        tuck();
    } else if (delayChanged && !model_.collapsed && !tucked_) {
        scheduleShrink(settings.second, true);
    }
}

void SessionIndicator::hide() {
    shrinkWork_.cancel();
    animating_ = false;
    tucked_ = false;
    setDetailsOpen(false);
    model_.collapsed = false;
    if (window_) window_->takeOffScreen();
    window_.reset();
    sessionCount_ = 0;
}

BannerDrag::Action BannerDrag::press(double x, double y, double originX, double originY) {
    start_ = {{x, y}, {originX, originY}};
    dragging_ = false;
    return Action::dispatch;
}

BannerDrag::Action BannerDrag::drag(double x, double y) {
    if (!start_) return Action::dispatch;
    auto [mouse, origin] = *start_;
    double dx = x - mouse.first, dy = y - mouse.second;
    origin_ = {origin.first + dx, origin.second + dy};
    if (dragging_) return Action::move;
    if (std::hypot(dx, dy) >= 4) {
        dragging_ = true;
        return Action::releaseOutsideThenMove;
    }
    return Action::dispatch;
}

BannerDrag::Action BannerDrag::release() {
    start_.reset();
    if (std::exchange(dragging_, false)) return Action::dragEnded;
    return Action::dispatch;
}

}  // namespace kn
