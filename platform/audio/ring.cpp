#include "platform/audio/ring.h"

#include <canberra.h>

#include <mutex>
#include <utility>

namespace kn::audio {

namespace {
constexpr std::uint32_t kRingID = 1;

// One sound context for the process, made at the first ring and never destroyed: destroying one unloads
// its sound-server backend while the backend's thread can still be running, which crashes the process.
ca_context* processContext() {
    static std::mutex lock;
    static ca_context* context = nullptr;
    std::lock_guard guard(lock);
    if (!context && ca_context_create(&context) < 0) context = nullptr;
    return context;
}
}  // namespace

struct Ring::State {
    std::string event;
    std::mutex mutex;
    ca_context* context = nullptr;
    bool ringing = false;
    std::uint64_t round = 0;  // a finished play of an older round does not start another

    // Called with the mutex held.
    bool play(std::shared_ptr<State> self) {
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) < 0) return false;
        ca_proplist_sets(props, CA_PROP_EVENT_ID, event.c_str());
        ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, "event");
        auto* hold = new std::pair<std::weak_ptr<State>, std::uint64_t>(self, round);
        int r = ca_context_play_full(context, kRingID, props, &State::finished, hold);
        ca_proplist_destroy(props);
        if (r < 0) delete hold;
        return r >= 0;
    }

    static void finished(ca_context*, std::uint32_t, int error, void* data) {
        std::unique_ptr<std::pair<std::weak_ptr<State>, std::uint64_t>> hold(
            static_cast<std::pair<std::weak_ptr<State>, std::uint64_t>*>(data));
        auto self = hold->first.lock();
        if (!self || error != CA_SUCCESS) return;
        std::lock_guard lock(self->mutex);
        if (self->ringing && self->round == hold->second) self->play(self);
    }
};

Ring::Ring(std::string eventID) : state_(std::make_shared<State>()) { state_->event = std::move(eventID); }

Ring::~Ring() {
    stop();
    std::lock_guard lock(state_->mutex);
    state_->context = nullptr;
}

bool Ring::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->ringing) return true;
    if (!state_->context) state_->context = processContext();
    if (!state_->context) return false;
    ++state_->round;
    state_->ringing = state_->play(state_);
    return state_->ringing;
}

void Ring::stop() {
    std::lock_guard lock(state_->mutex);
    if (!state_->ringing) return;
    state_->ringing = false;
    ++state_->round;
    if (state_->context) ca_context_cancel(state_->context, kRingID);
}

bool Ring::isRinging() const {
    std::lock_guard lock(state_->mutex);
    return state_->ringing;
}

}  // namespace kn::audio
