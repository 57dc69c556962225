#include "platform/notify/notification_center.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::map<std::string, std::vector<std::shared_ptr<Observation::State>>> observers;
};

struct NotificationCenter::Observation::State {
    std::weak_ptr<Registry> registry;
    std::string name;
    Handler handler;
    std::atomic<bool> active{true};
    // Held while the handler runs, so that a cancel from another thread returns only once no call is
    // under way. Deliveries run on the main thread only, so a cancel made there needs no wait.
    std::mutex running;

    void deliver(const Json& userInfo) {
        std::lock_guard lock(running);
        if (active.load(std::memory_order_acquire)) handler(userInfo);
    }
};

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

NotificationCenter::Observation::~Observation() { cancel(); }

bool NotificationCenter::Observation::isActive() const { return state_ && state_->active.load(); }

void NotificationCenter::Observation::cancel() {
    auto state = std::move(state_);
    if (!state) return;
    if (dispatch::mainQueue().isCurrent()) {
        state->active.store(false, std::memory_order_release);
    } else {
        std::lock_guard lock(state->running);
        state->active.store(false, std::memory_order_release);
    }
    if (auto registry = state->registry.lock()) {
        std::lock_guard lock(registry->mutex);
        auto it = registry->observers.find(state->name);
        if (it != registry->observers.end()) {
            std::erase(it->second, state);
            if (it->second.empty()) registry->observers.erase(it);
        }
    }
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter* center = new NotificationCenter();  // never destroyed: observers may outlive main
    return *center;
}

void NotificationCenter::post(const std::string& name, Json userInfo) {
    std::vector<std::shared_ptr<Observation::State>> targets;
    {
        std::lock_guard lock(registry_->mutex);
        auto it = registry_->observers.find(name);
        if (it == registry_->observers.end()) return;
        targets = it->second;
    }
    dispatch::mainQueue().async([targets = std::move(targets), userInfo = std::move(userInfo)] {
        for (auto& target : targets) target->deliver(userInfo);
    });
}

NotificationCenter::Observation NotificationCenter::observe(std::string name, Handler handler) {
    auto state = std::make_shared<Observation::State>();
    state->registry = registry_;
    state->name = name;
    state->handler = std::move(handler);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->observers[std::move(name)].push_back(state);
    }
    return Observation(std::move(state));
}

}  // namespace kn
