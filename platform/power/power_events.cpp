#include "platform/power/power_events.h"

#include "platform/power/dpms.h"
#include "platform/power/logind.h"

#include <atomic>

namespace kn {
namespace {

enum class Event { willSleep, didWake, displaysDidSleep, displaysDidWake, willPowerOff };

constexpr const char* kSleepReason = "Kestrelon ends its work before sleep";
constexpr auto kSleepWait = std::chrono::seconds(6);

// What work posted to the main queue needs: whom to tell. Apart from the sources, so that the last
// reference may go on any thread without taking a Qt object or a timer with it.
struct Emitter {
    PowerEvents* owner = nullptr;  // cleared by stop(); read and written on the main thread only
    power::LogindWatcher* logind = nullptr;  // the owner's, while it has one; main thread only

    static void post(const std::shared_ptr<Emitter>& emitter, Event event) {
        dispatch::mainQueue().async([emitter, event] {
            auto owner = emitter->owner;
            if (!owner) return;
            std::function<void()>* callback = nullptr;
            switch (event) {
            case Event::willSleep: callback = &owner->onWillSleep; break;
            case Event::didWake: callback = &owner->onDidWake; break;
            case Event::displaysDidSleep: callback = &owner->onDisplaysDidSleep; break;
            case Event::displaysDidWake: callback = &owner->onDisplaysDidWake; break;
            case Event::willPowerOff: callback = &owner->onWillPowerOff; break;
            }
            if (*callback) (*callback)();
            if (event == Event::willSleep) askBeforeSleep(emitter);
            if (event == Event::didWake && emitter->owner && emitter->owner->beforeSleep && emitter->logind)
                emitter->logind->holdSleep(kSleepReason);  // for the next sleep
        });
    }

    // The owner's work before sleep; its completion lets the inhibitor go (once).
    static void askBeforeSleep(const std::shared_ptr<Emitter>& emitter) {
        auto owner = emitter->owner;
        if (!owner || !owner->beforeSleep) return;
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto completion = [emitter, done] {
            if (done->exchange(true)) return;
            dispatch::mainQueue().async([emitter] {
                if (emitter->logind) emitter->logind->releaseSleep();
            });
        };
        owner->beforeSleep(completion);
        // A client that never finishes holds the sleep back 6 s at most (logind's own cap comes first
        // where it is below that).
        dispatch::mainQueue().asyncAfter(kSleepWait, completion);
    }
};

// Turns polled display states into changes; lives on the poll queue.
struct DisplayTracker {
    std::function<std::optional<bool>()> asleep;
    std::shared_ptr<Emitter> emitter;
    std::optional<bool> last;

    void poll() {
        auto now = asleep();
        if (!now) return;  // cannot tell this time: keep what was known
        bool changed = last && *last != *now;
        last = now;
        if (changed) Emitter::post(emitter, *now ? Event::displaysDidSleep : Event::displaysDidWake);
    }
};

}  // namespace

struct PowerEvents::State {
    std::shared_ptr<Emitter> emitter = std::make_shared<Emitter>();
    std::unique_ptr<power::LogindWatcher> logind;
    std::shared_ptr<dispatch::Queue> pollQueue;
    std::shared_ptr<DisplayTracker> tracker;
    dispatch::RepeatingTimer poll;
};

PowerEvents::PowerEvents() = default;

PowerEvents::PowerEvents(Sources sources) : sources_(std::move(sources)) {}

PowerEvents::~PowerEvents() { stop(); }

bool PowerEvents::start() {
    if (state_) return false;
    auto state = std::make_unique<State>();

    if (!sources_.busAddress || !sources_.busAddress->empty())
        state->logind = power::LogindWatcher::open(
            sources_.busAddress.value_or(""),
            [emitter = state->emitter](bool goingToSleep) {
                Emitter::post(emitter, goingToSleep ? Event::willSleep : Event::didWake);
            },
            [emitter = state->emitter](bool goingDown) {
                if (goingDown) Emitter::post(emitter, Event::willPowerOff);
            });
    if (state->logind && beforeSleep) state->logind->holdSleep(kSleepReason);

    auto asleep = sources_.displaysAsleep ? sources_.displaysAsleep : power::openDpms(sources_.display);
    if (asleep) {
        auto tracker = std::make_shared<DisplayTracker>(DisplayTracker{std::move(asleep), state->emitter, {}});
        state->pollQueue = dispatch::makeSerialQueue("kestrelon.power");
        state->pollQueue->async([tracker] { tracker->poll(); });  // the starting point
        state->poll = dispatch::RepeatingTimer(*state->pollQueue, sources_.pollInterval, [tracker] { tracker->poll(); });
        state->tracker = tracker;
    }

    if (!state->logind && !state->pollQueue) return false;
    state->emitter->owner = this;
    state->emitter->logind = state->logind.get();
    state_ = std::move(state);
    return true;
}

void PowerEvents::stop() {
    auto state = std::move(state_);
    if (!state) return;
    state->emitter->owner = nullptr;
    state->emitter->logind = nullptr;
    state->poll.cancel();
}

std::optional<bool> PowerEvents::displaysAsleep() {
    if (!state_ || !state_->tracker) return std::nullopt;
    std::optional<bool> answer;
    // The X connection is used on its poll queue only.
    state_->pollQueue->sync([&answer, tracker = state_->tracker] { answer = tracker->asleep(); });
    return answer;
}

}  // namespace kn
