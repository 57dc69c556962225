#pragma once
// A session's numbered input put in order on its input-order queue: messages with "q" go through the
// sequencer, the others pass at once; while some wait, one flush runs 0.1 s later, and again while
// messages still wait. The host session's receiver hands every input message to receive().

#include <functional>
#include <memory>

#include "host/input/input_sequencer.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class InputOrder {
public:
    using Deliver = std::function<void(Json message)>;
    // deliver runs on the queue, in order.
    InputOrder(std::shared_ptr<dispatch::Queue> queue, Deliver deliver);
    ~InputOrder();
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;

    // Any thread. A "q" that is not an unsigned 32-bit number counts as absent.
    void receive(Json message);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kn
