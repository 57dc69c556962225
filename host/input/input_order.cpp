#include "host/input/input_order.h"

#include "host/input/message_keys.h"

namespace kn {

struct InputOrder::State : std::enable_shared_from_this<InputOrder::State> {
    std::shared_ptr<dispatch::Queue> queue;
    Deliver deliver;
    InputSequencer sequencer;
    bool flushPending = false;
    dispatch::WorkItem flush;

    static double now() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

    void deliverAll(std::vector<Json> messages) {
        for (auto& m : messages) deliver(std::move(m));
    }

    void scheduleFlush() {
        if (!sequencer.hasWaiting() || flushPending) return;
        flushPending = true;
        flush = queue->asyncAfter(std::chrono::milliseconds(100), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->flushPending = false;
            self->deliverAll(self->sequencer.flush(now()));
            self->scheduleFlush();
        });
    }
};

InputOrder::InputOrder(std::shared_ptr<dispatch::Queue> queue, Deliver deliver) : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
    state_->deliver = std::move(deliver);
}

InputOrder::~InputOrder() { state_->flush.cancel(); }

void InputOrder::receive(Json message) {
    state_->queue->async([weak = std::weak_ptr(state_), message = std::move(message)]() mutable {
        auto s = weak.lock();
        if (!s) return;
        auto number = keys::uint32(message, "q");
        s->deliverAll(s->sequencer.accept(std::move(message), number, State::now()));
        s->scheduleFlush();
    });
}

}  // namespace kn
