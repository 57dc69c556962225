#include "connect/session/waiting_password_sheet.h"

namespace kn {

WaitingPasswordSheet::Wait WaitingPasswordSheet::of(const ViewerController& viewer, bool monitorWindow) {
    return {viewer.session.phase.kind, viewer.session.accessKey.has_value(), viewer.session.lanWithholdsPassword,
            monitorWindow};
}

void WaitingPasswordSheet::showIfWaiting(const Wait& wait, PasswordSheetWindow* window,
                                         std::function<void(const std::string&)> entered) {
    bool wanted = wait.phase == ViewerController::Phase::Kind::waitingForConsent && !wait.hasAccessKey &&
                  !wait.lanWithholdsPassword;
    if (wanted && !wait.monitorWindow) {
        if (!window || shown_) return;
        // A hidden window or one with another sheet waits for a later phase change.
        if (!window->isVisible() || window->hasSheet()) return;
        shown_ = true;
        alert_ = true;
        std::weak_ptr<bool> alive = alive_;
        window->beginPasswordSheet([this, alive, entered = std::move(entered)](int answer, const std::string& text) {
            if (!alive.expired()) alert_ = false;
            if (answer == kConnect && !text.empty() && entered) entered(text);
        });
        return;
    }
    if (!alert_) return;
    alert_ = false;
    if (window) window->endPasswordSheet(kKeepWaiting);
}

}  // namespace kn
