#pragma once
// Queues, delayed work and timers: the one way the program runs work later or elsewhere.
//
// The main queue runs on the Qt event loop of the main thread; serial queues each own a worker thread.
// Every delay is measured on the dispatch clock, which a test replaces with a ManualClock: then every
// queue runs on the test's own thread, in a fixed order, and time moves only when the test says so.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kn::dispatch {

using Task = std::move_only_function<void()>;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using WallTime = std::chrono::system_clock::time_point;

// A handle on work handed to a queue for later. Copies share the work; cancel() keeps it from
// starting (work that already started runs to its end). A default handle refers to nothing.
class WorkItem {
public:
    WorkItem() = default;
    explicit WorkItem(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const;
    bool isCancelled() const;
    explicit operator bool() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Queue {
public:
    virtual ~Queue() = default;
    virtual const std::string& label() const = 0;
    // Runs the task on this queue after the tasks already handed to it. Safe from any thread.
    virtual void async(Task task) = 0;
    // Runs the task on this queue once the delay has passed on the dispatch clock.
    virtual WorkItem asyncAfter(Duration delay, Task task) = 0;
    // Runs the task on this queue and returns when it has run. On the queue itself it runs at once.
    virtual void sync(Task task) = 0;
    // True while the calling code runs as a task of this queue (for the main queue: on the main thread).
    virtual bool isCurrent() const = 0;
};

// The main queue. Work posted here runs on the main thread's event loop (or the manual clock's loop).
Queue& mainQueue();

// A new serial queue with its own worker thread, labelled "kestrelon.<area>[.<part>]". Dropping the
// last reference lets queued work finish and drops delayed work that has not come due.
std::shared_ptr<Queue> makeSerialQueue(std::string label);

// The dispatch clock: monotonic time for delays, and the wall clock that moves with it under a ManualClock.
TimePoint now();
WallTime wallNow();

// Runs the tick on the queue every interval until cancelled or destroyed. The first tick comes one
// interval after the start.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(Queue& queue, Duration interval, std::function<void()> tick);
    RepeatingTimer(RepeatingTimer&&) noexcept;
    RepeatingTimer& operator=(RepeatingTimer&&) noexcept;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    ~RepeatingTimer();

    void cancel();
    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Calls body(i) for every i below iterations, spread over the processor cores, and returns when all
// calls have returned. The calling thread takes part.
void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body);

// The worker threads of serial queues that run now: Linux thread id to the queue's full label (the
// system keeps only 15 bytes of a thread's name).
std::map<long, std::string> workerLabels();
// Registers the calling thread under the label while the scope lives (the serial queues' workers).
class WorkerLabelScope {
public:
    explicit WorkerLabelScope(const std::string& label);
    ~WorkerLabelScope();
    WorkerLabelScope(const WorkerLabelScope&) = delete;
    WorkerLabelScope& operator=(const WorkerLabelScope&) = delete;

private:
    long tid_;
};

// Runs the task on the main thread's event loop through a zero-second timer, so that it also runs
// while a menu or a modal loop holds the main thread.
void onMainRunLoop(Task task);

// A clock for tests. While one exists, every queue (the main queue and serial queues made meanwhile)
// runs its work on the thread that calls advance() or runUntilIdle(), and time stands still until
// advance() moves it. Only one may exist at a time.
class ManualClock {
public:
    // The wall clock starts at the given time (by default 2026-01-01 00:00:00 UTC).
    explicit ManualClock(WallTime wallStart = defaultWallStart());
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Runs every task that is ready, queue by queue, until none is left (work that keeps posting new
    // work forever is stopped after a million tasks, with a log line).
    void runUntilIdle();
    // Moves time forward by the duration, running delayed work at its due time, in due order.
    void advance(Duration duration);
    // Sets the wall clock without moving monotonic time (a change of the computer's clock).
    void setWallTime(WallTime wall);

    TimePoint now() const;
    WallTime wallNow() const;
    // Work that is ready or delayed and not cancelled.
    std::size_t pendingCount() const;

    static WallTime defaultWallStart();

    struct Runtime;

private:
    std::shared_ptr<Runtime> runtime_;
};

}  // namespace kn::dispatch
