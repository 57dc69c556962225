#include "host/permissions/ui/consent_panels_view.h"

#include <QGuiApplication>

#include "host/permissions/ui/consent_view.h"
#include "platform/audio/ring.h"
#include "platform/desktop/window_state.h"
#include "platform/power/display_sleep_blocker.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ui {

ConsentPanelsView::ConsentPanelsView(const UserDefaults& defaults, Sound sound)
    : defaults_(defaults), sound_(std::move(sound)) {}

ConsentPanelsView::Sound ConsentPanelsView::systemSound() {
    static auto* ring = new audio::Ring("phone-incoming-call");
    Sound sound;
    sound.startRing = [] { return ring->start(); };
    sound.stopRing = [] { ring->stop(); };
    sound.declareUserActivity = [] { (void)power::DisplaySleepBlocker::declareUserActivity(); };
    return sound;
}

ConsentPanelsView::~ConsentPanelsView() {
    if (window_) window_->closeQuietly();
    delete window_.data();
}

void ConsentPanelsView::show(const Request& request, const SessionPermissions& start,
                             std::function<void(Choice)> done) {
    ConsentPanel::Request full;
    static_cast<Request&>(full) = request;
    showPanel(std::move(full), start, std::move(done));
}

void ConsentPanelsView::showPanel(ConsentPanel::Request request, const SessionPermissions& start,
                                  std::function<void(Choice)> done) {
    // One panel at a time: one still showing is dismissed first.
    if (panel_) panel_->answer(Answer::dismiss);
    panel_ = std::make_unique<ConsentPanel>(
        defaults_, std::move(request), start, [this, done = std::move(done)](Choice choice) mutable {
            // The panel and its window go once the answer has run its course, not from inside a click.
            auto finished = std::move(panel_);
            QPointer<ConsentWindow> window = window_;
            window_.clear();
            dispatch::mainQueue().async([finished = std::move(finished), window]() mutable {
                if (window) window->deleteLater();
                finished.reset();
            });
            done(std::move(choice));
        });
    auto* window = new ConsentWindow(*panel_);
    window_ = window;
    ConsentPanel::Surface surface;
    QPointer<ConsentWindow> weak = window;
    // On X11 the window manager is asked to keep the panel on every workspace, above the others, and
    // marked urgent until answered.
    bool x11 = QGuiApplication::platformName() == QStringLiteral("xcb");
    surface.show = [weak, x11] {
        if (!weak) return;
        weak->show();
        weak->raise();
        if (x11) {
            desktop::setSticky(static_cast<std::uint32_t>(weak->winId()), true);
            desktop::setAbove(static_cast<std::uint32_t>(weak->winId()), true);
        }
    };
    surface.close = [weak] {
        if (weak) weak->closeQuietly();
    };
    surface.attention = [weak, x11](bool on) {
        if (weak && x11) desktop::setUrgent(static_cast<std::uint32_t>(weak->winId()), on);
    };
    surface.startRing = sound_.startRing;
    surface.stopRing = sound_.stopRing;
    surface.declareUserActivity = sound_.declareUserActivity;
    panel_->show(std::move(surface));
}

ConsentWindow* ConsentPanelsView::window() const { return window_.data(); }

void ConsentPanelsView::close(Answer answer) {
    if (panel_) panel_->answer(answer);
}

}  // namespace kn::ui
