#pragma once
// Inside the dispatch layer: the runtime that the free functions of dispatch.h forward to. The real
// runtime runs on Qt and threads; a ManualClock installs its own while it exists.

#include "platform/dispatch/dispatch.h"

namespace kn::dispatch::detail {

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Queue& main() = 0;
    virtual std::shared_ptr<Queue> serial(std::string label) = 0;
    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    virtual void onMainRunLoop(Task task) = 0;
};

Runtime& realRuntime();
Runtime& currentRuntime();
// Installs a runtime in place of the real one; nullptr puts the real one back.
void installRuntime(Runtime* runtime);

// The queue whose task the calling thread runs now, or nullptr.
const void* currentQueueTag();
// Marks the calling thread as running a task of the queue identified by tag, for the scope's life.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const void* tag);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    const void* previous_;
};

// Runs a task and keeps an escaping exception from unwinding a queue's loop: it is logged and dropped.
void runGuarded(Task& task, const std::string& label);

}  // namespace kn::dispatch::detail
