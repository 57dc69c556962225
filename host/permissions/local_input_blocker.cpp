#include "host/permissions/local_input_blocker.h"

namespace kn {

namespace {
constexpr std::uint32_t kEscape = 0xff1b;
}

LocalInputBlocker::LocalInputBlocker(std::unique_ptr<input::LocalInputGrab> grab) : grab_(std::move(grab)) {
    grab_->onKeyPress = [this](const input::GrabbedKey& key) { handleKey(key); };
}

LocalInputBlocker::~LocalInputBlocker() {
    stop();
    grab_->onKeyPress = nullptr;
}

bool LocalInputBlocker::start() {
    if (active_) return true;
    active_ = grab_->start();
    return active_;
}

void LocalInputBlocker::stop() {
    if (!active_) return;
    grab_->stop();
    active_ = false;
    escapes_.clear();
}

void LocalInputBlocker::handleKey(const input::GrabbedKey& key) {
    if (!active_) return;
    if (onKey && onKey(key)) return;
    if (key.keysym != kEscape || key.repeat) return;
    auto now = dispatch::now();
    std::erase_if(escapes_, [&](auto t) { return now - t >= std::chrono::seconds(2); });
    escapes_.push_back(now);
    if (escapes_.size() < 3) return;
    escapes_.clear();
    dispatch::mainQueue().async([this] {
        if (onEscape) onEscape();
    });
}

}  // namespace kn
