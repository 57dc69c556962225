#include "host/dispatch/local_cover.h"

namespace kn {

class LocalCover::LockCurtain final : public ScreenLock::Curtain {
public:
    explicit LockCurtain(std::weak_ptr<LocalCover> cover) : cover_(std::move(cover)) {}
    void show(const std::string& technician, const std::string& message, bool withPrompt) override {
        auto c = cover_.lock();
        if (!c) return;
        c->lock_ = Lock{technician, message, withPrompt ? c->lastPrompt_ : nullptr};
        c->applyCurtain();
    }
    void hide() override {
        auto c = cover_.lock();
        if (!c) return;
        c->lock_.reset();
        c->lastPrompt_.reset();
        c->applyCurtain();
    }

private:
    std::weak_ptr<LocalCover> cover_;
};

class LocalCover::LockBlocker final : public ScreenLock::Blocker {
public:
    explicit LockBlocker(std::weak_ptr<LocalCover> cover) : cover_(std::move(cover)) {}
    void start() override { set(true); }
    void stop() override { set(false); }

private:
    void set(bool on) {
        if (auto c = cover_.lock()) {
            c->lockBlock_ = on;
            c->applyBlock();
        }
    }
    std::weak_ptr<LocalCover> cover_;
};

// The lock's view of a prompt. Keys reach the prompt itself from the cover, with their repeat and
// modifier flags; this one only shows it and passes the unlock on.
class LocalCover::LockPromptAdapter final : public ScreenLock::Prompt {
public:
    explicit LockPromptAdapter(std::shared_ptr<LockPrompt> prompt) : prompt_(std::move(prompt)) {}
    void show() override { prompt_->show(); }
    bool handleKey(const ScreenLock::LocalKey& key) override {
        input::GrabbedKey grabbed;
        grabbed.keysym = key.keysym;
        grabbed.text = key.text;
        return prompt_->handleKey(grabbed);
    }

private:
    std::shared_ptr<LockPrompt> prompt_;
};

std::shared_ptr<LocalCover> LocalCover::make(Parts parts) {
    auto cover = std::shared_ptr<LocalCover>(new LocalCover(std::move(parts)));
    if (auto& blocker = cover->parts_.blocker) {
        std::weak_ptr<LocalCover> weak = cover;
        blocker->onEscape = [weak] {
            if (auto c = weak.lock()) c->escape();
        };
        blocker->onKey = [weak](const input::GrabbedKey& key) {
            auto c = weak.lock();
            return c && c->key(key);
        };
    }
    return cover;
}

void LocalCover::showPrivacy(const std::string& technician) {
    privacyName_ = technician;
    applyCurtain();
}

void LocalCover::hidePrivacy() {
    privacyName_.reset();
    applyCurtain();
}

bool LocalCover::startPrivacyBlock() {
    privacyBlock_ = true;
    return applyBlock();
}

void LocalCover::stopPrivacyBlock() {
    privacyBlock_ = false;
    applyBlock();
}

void LocalCover::fillLockParts(ScreenLock::Parts& parts) {
    if (!parts_.curtain || !parts_.blocker) return;  // a lock that cannot cover and hold is no lock
    std::weak_ptr<LocalCover> weak = weak_from_this();
    parts.curtain = std::make_shared<LockCurtain>(weak);
    auto blocker = std::make_shared<LockBlocker>(weak);
    lockBlocker_ = blocker;
    parts.blocker = blocker;
    parts.makePrompt = [weak](const std::string& code, bool userMayUnlock,
                              const std::string& technician) -> std::shared_ptr<ScreenLock::Prompt> {
        auto c = weak.lock();
        if (!c || !c->parts_.makePrompt) return nullptr;
        auto prompt = c->parts_.makePrompt(code, userMayUnlock, technician);
        if (!prompt) return nullptr;
        c->lastPrompt_ = prompt;
        auto adapter = std::make_shared<LockPromptAdapter>(prompt);
        prompt->onUnlocked = [weakAdapter = std::weak_ptr<LockPromptAdapter>(adapter)](std::optional<std::string> name) {
            if (auto a = weakAdapter.lock(); a && a->onUnlocked) a->onUnlocked(std::move(name));
        };
        return adapter;
    };
}

void LocalCover::applyCurtain() {
    if (!parts_.curtain) return;
    if (lock_) parts_.curtain->show(lock_->technician, lock_->message, lock_->prompt);
    else if (privacyName_) parts_.curtain->show(*privacyName_, std::nullopt, nullptr);
    else parts_.curtain->hide();
}

bool LocalCover::applyBlock() {
    if (!parts_.blocker) return false;
    if (privacyBlock_ || lockBlock_) return parts_.blocker->start();
    parts_.blocker->stop();
    return false;
}

void LocalCover::escape() {
    if (lockBlock_) {
        if (auto b = lockBlocker_.lock(); b && b->onEscape) b->onEscape();
        return;
    }
    if (privacyBlock_ && parts_.takeBackControl) parts_.takeBackControl();
}

bool LocalCover::key(const input::GrabbedKey& key) {
    if (!lockBlock_ || !lock_ || !lock_->prompt) return false;
    return lock_->prompt->handleKey(key);
}

void usePrivacyCover(HostController::Services& services, const std::shared_ptr<LocalCover>& cover) {
    std::weak_ptr<LocalCover> weak = cover;
    services.showCurtain = [weak](const std::string& technician) {
        if (auto c = weak.lock()) c->showPrivacy(technician);
    };
    services.hideCurtain = [weak] {
        if (auto c = weak.lock()) c->hidePrivacy();
    };
    services.startBlockingInput = [weak] {
        auto c = weak.lock();
        return c && c->startPrivacyBlock();
    };
    services.stopBlockingInput = [weak] {
        if (auto c = weak.lock()) c->stopPrivacyBlock();
    };
}

}  // namespace kn
