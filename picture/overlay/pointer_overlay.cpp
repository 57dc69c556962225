#include "picture/overlay/pointer_overlay.h"

#include <algorithm>
#include <cmath>

namespace kn {

namespace {
constexpr auto kHideAfter = std::chrono::seconds(4);
constexpr double kFrame = 1.0 / 30;
dispatch::Duration seconds(double s) { return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s)); }
}  // namespace

const std::array<std::uint32_t, 4>& PointerOverlay::palette() {
    // sRGB (0, 0.48, 1), (1, 0.42, 0), (0.2, 0.7, 0.3), (0.62, 0.3, 0.9).
    static const std::array<std::uint32_t, 4> colours = {0x007AFF, 0xFF6B00, 0x33B24D, 0x9E4DE6};
    return colours;
}

// The tasks hold the overlay through this cell, emptied when the overlay goes: a weak hold.
PointerOverlay::PointerOverlay(MakeWindow makeWindow) : makeWindow_(std::move(makeWindow)), self_(std::make_shared<PointerOverlay*>(this)) {}

PointerOverlay::~PointerOverlay() {
    *self_ = nullptr;
    for (auto& [id, work] : hideWork_) work.cancel();
}

std::uint32_t PointerOverlay::clampNumber(std::int64_t number) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(number, 0, UINT32_MAX));
}

PointerOverlay::Window* PointerOverlay::window(const std::string& session) const {
    auto it = panels_.find(session);
    return it == panels_.end() ? nullptr : it->second.get();
}

void PointerOverlay::show(const std::string& session, const Technician& technician, double x, double y) {
    Window* w = window(session);
    if (!w) {
        std::uint32_t colour = palette()[panels_.size() % 4];
        auto made = makeWindow_(technician, colour);
        if (!made) return;
        w = made.get();
        panels_[session] = std::move(made);
        w->orderFront();
        if (onCaptureExclusion) onCaptureExclusion(clampNumber(w->number()), true);
        if (onWindowsChanged) onWindowsChanged();
    }
    w->moveTip(x, y);
    if (!w->isVisible()) w->orderFront();
    scheduleHide(session);
}

void PointerOverlay::scheduleHide(const std::string& session) {
    if (auto it = hideWork_.find(session); it != hideWork_.end()) it->second.cancel();
    std::weak_ptr<PointerOverlay*> weak = self_;
    hideWork_[session] = dispatch::mainQueue().asyncAfter(kHideAfter, [weak, session] {
        auto cell = weak.lock();
        if (!cell || !*cell) return;
        if (Window* w = (*cell)->window(session)) w->orderOut();
    });
}

double PointerOverlay::ringProgress(double t) {
    if (t <= 0) return 0;
    if (t >= 0.5) return 1;
    double u = t / 0.5;
    return 1 - (1 - u) * (1 - u);  // ease-out
}

void PointerOverlay::click(const std::string& session) {
    Window* w = window(session);
    if (!w || !w->isVisible()) return;
    std::uint64_t generation = ++ringGeneration_[session];
    w->setRing(true, 0);
    std::weak_ptr<PointerOverlay*> weak = self_;
    // The ring grows over 0.5 s, one step a frame, and goes at 0.55 s; a newer click takes over.
    for (int step = 1; step * kFrame < 0.55; ++step) {
        double t = step * kFrame;
        dispatch::mainQueue().asyncAfter(seconds(t), [weak, session, generation, t] {
            auto cell = weak.lock();
            if (!cell || !*cell || (*cell)->ringGeneration_[session] != generation) return;
            if (Window* w = (*cell)->window(session)) w->setRing(true, ringProgress(t));
        });
    }
    dispatch::mainQueue().asyncAfter(seconds(0.55), [weak, session, generation] {
        auto cell = weak.lock();
        if (!cell || !*cell || (*cell)->ringGeneration_[session] != generation) return;
        if (Window* w = (*cell)->window(session)) w->setRing(false, 1);
    });
    scheduleHide(session);
}

void PointerOverlay::hide(const std::string& session) {
    if (Window* w = window(session)) w->orderOut();
}

void PointerOverlay::remove(const std::string& session) {
    if (auto it = hideWork_.find(session); it != hideWork_.end()) {
        it->second.cancel();
        hideWork_.erase(it);
    }
    ringGeneration_.erase(session);
    auto it = panels_.find(session);
    if (it == panels_.end()) return;
    auto w = std::move(it->second);
    panels_.erase(it);
    w->orderOut();
    if (onCaptureExclusion) onCaptureExclusion(clampNumber(w->number()), false);
}

std::vector<std::pair<double, double>> PointerOverlay::arrow(double w, double h) {
    return {{1, 1}, {1, 0.78 * h}, {0.3 * w, 0.6 * h}, {0.47 * w, h - 1}, {0.64 * w, 0.92 * h}, {0.48 * w, 0.56 * h}, {w - 1, 0.56 * h}};
}

}  // namespace kn
