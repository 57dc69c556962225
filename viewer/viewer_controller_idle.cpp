// Password prompts on the remote computer and the end of a session left idle.
//
// This computer has no biometric or watch confirmation, so a locked remote screen never offers the
// saved password by itself: the technician types it from the unlock bar.

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

void ViewerController::setAuthPrompt(std::optional<std::string> prompt) {
    if (prompt == shown.authPrompt) return;
    shown.authPrompt = std::move(prompt);
    changed("authPrompt");
    security.authNote.reset();
    changed("authNote");
    remote.authPromptTried = false;
    if (operatorLogs()) {
        const auto& p = shown.authPrompt;
        log::write("viewer", std::string("the remote Mac ") +
                                 (p == "lock" ? "is locked" : p == "dialog" ? "asks for a password" : "asks for no password now"));
    }
}

void ViewerController::authResult(const Json& message) {
    auto ok = message.find("ok");
    auto why = message.find("why");
    const bool typed = (ok != message.end() && ok->is_boolean() && ok->get<bool>()) || why == message.end() || !why->is_string();
    if (typed) {
        if (operatorLogs()) log::write("viewer", "the remote Mac typed the password");
        security.authNote.reset();
    } else {
        const auto& reason = why->get_ref<const std::string&>();
        const bool known = reason == "field" || reason == "focus" || reason == "rejected";
        // The reason is the host's text: only the known words are written out.
        if (operatorLogs()) log::write("viewer", "the remote Mac couldn't type the password (" + (known ? reason : std::string("other")) + ")");
        security.authNote = known ? std::optional(reason) : std::nullopt;
    }
    changed("authNote");
}

void ViewerController::sendAuthAnswer(const std::string& password) {
    if (!remoteAllows("control")) return;
    countFeature("typePassword");
    security.authNote.reset();
    changed("authNote");
    if (operatorLogs())
        log::write("viewer", std::string("the remote user's password sent for the ") +
                                 (shown.authPrompt == "lock" ? "locked screen" : "password dialog"));
    sendToRemote({{"t", "auth-answer"}, {"s", password}});
}

void ViewerController::startIdleWatch() {
    session.lastActivity = dispatch::now();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    remote.idleTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), kIdleCheck, [weak] {
        if (auto v = weak.lock()) v->checkIdle();
    });
}

void ViewerController::checkIdle() {
    if (!session.defaults || session.phase.kind != Phase::Kind::connected || connect.observing) return;
    const std::int64_t minutes = session.defaults->integer("endIdleSessionsAfterMinutes");
    if (minutes <= 0) return;
    // lastActivity is on the monotonic clock: a step of the wall clock does not make a session idle.
    const auto idle = dispatch::now() - session.lastActivity;
    if (idle <= std::chrono::minutes(std::min<std::int64_t>(minutes, 1'000'000))) return;
    endSession("Ended after " + std::to_string(minutes) + " minutes without activity.", "idle");
}

}  // namespace kn
