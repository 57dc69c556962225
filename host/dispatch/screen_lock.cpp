#include "host/dispatch/screen_lock.h"

#include "platform/log/log.h"

namespace kn {

ScreenLock::ScreenLock(Parts parts) : parts_(std::move(parts)), self_(std::make_shared<ScreenLock*>(this)) {}

ScreenLock::~ScreenLock() { *self_ = nullptr; }

void ScreenLock::lockWithMessage(const std::string& message, const std::string& technician,
                                 const std::optional<std::string>& unlockPassword, bool userMayUnlock) {
    const std::string password = unlockPassword.value_or("");
    std::shared_ptr<Prompt> prompt;
    if ((!password.empty() || userMayUnlock) && parts_.makePrompt) prompt = parts_.makePrompt(password, userMayUnlock, technician);
    if (prompt)
        prompt->onUnlocked = [weak = std::weak_ptr(self_)](std::optional<std::string> name) {
            if (auto s = weak.lock(); s && *s) (*s)->unlockedAtThisMac(name);
        };
    prompt_ = prompt;
    if (parts_.curtain) parts_.curtain->show(technician, message, prompt != nullptr);
    if (parts_.blocker) {
        std::weak_ptr<Prompt> weak = prompt;
        parts_.blocker->onEscape = [weak] {
            if (auto p = weak.lock()) p->show();
        };
        parts_.blocker->onKey = [weak](const LocalKey& key) {
            auto p = weak.lock();
            return p ? p->handleKey(key) : false;
        };
        parts_.blocker->start();
    }
    locked_ = true;
    log::write("host", "screen locked with a message by " + technician);
}

void ScreenLock::endScreenLock() {
    if (parts_.curtain) parts_.curtain->hide();
    if (parts_.blocker) {
        parts_.blocker->stop();
        parts_.blocker->onKey = nullptr;
        parts_.blocker->onEscape = nullptr;
    }
    prompt_.reset();
    locked_ = false;
    log::write("host", "screen unlocked");
}

void ScreenLock::unlockedAtThisMac(const std::optional<std::string>& name) {
    endScreenLock();
    log::write("host", "screen unlocked at this computer with " +
                           (name ? "the password of " + *name : std::string("the unlock password")));
    const std::string note = name ? "Unlocked at this computer with the password of " + *name
                                  : "Unlocked at this computer with the unlock password";
    auto sessions = parts_.sessions ? parts_.sessions() : std::vector<std::shared_ptr<ControlledSession>>{};
    for (const auto& s : sessions) {
        if (!s) continue;
        if (parts_.addToNote) parts_.addToNote(*s, note);
        Json message = {{"t", "task-unlocked"}};
        if (name) message["by"] = *name;
        s->sendControl(message);
    }
}

void ScreenLock::sessionsEnded(bool resumable) {
    if (!locked_ || prompt_ || resumable) return;
    auto sessions = parts_.sessions ? parts_.sessions() : std::vector<std::shared_ptr<ControlledSession>>{};
    if (!sessions.empty()) return;
    log::write("host", "screen lock ended: no technician is left to unlock it and it has no prompt");
    endScreenLock();
}

}  // namespace kn
