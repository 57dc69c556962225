#pragma once
// One short exchange with the PulseAudio server, run to its end on a loop of its own (any thread).

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace kn::audio {

// A connection to the PulseAudio server for one short exchange, run to its end on its own loop.
class Connection {
public:
    Connection() : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Kestrelon");
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return;
        while (true) {
            auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~Connection() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    bool ready() const { return ready_; }
    pa_context* context() { return context_; }

    // Runs the operation to its end; false when it could not be started or the server went.
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

private:
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

}  // namespace kn::audio
