#include "platform/dispatch/dispatch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/runtime.h"
#include "platform/log/log.h"

namespace kn::dispatch {

namespace detail {

namespace {
std::atomic<Runtime*> installed{nullptr};
thread_local const void* tlsCurrentQueue = nullptr;
}  // namespace

Runtime& currentRuntime() {
    Runtime* r = installed.load(std::memory_order_acquire);
    return r ? *r : realRuntime();
}

void installRuntime(Runtime* runtime) { installed.store(runtime, std::memory_order_release); }

const void* currentQueueTag() { return tlsCurrentQueue; }

CurrentQueueScope::CurrentQueueScope(const void* tag) : previous_(tlsCurrentQueue) { tlsCurrentQueue = tag; }
CurrentQueueScope::~CurrentQueueScope() { tlsCurrentQueue = previous_; }

void runGuarded(Task& task, const std::string& label) {
    try {
        task();
    } catch (const std::exception& e) {
        log::write("dispatch", "a task on " + label + " ended with an exception: " + e.what());
    } catch (...) {
        log::write("dispatch", "a task on " + label + " ended with an unknown exception");
    }
}

}  // namespace detail

void WorkItem::cancel() const {
    if (cancelled_) cancelled_->store(true, std::memory_order_release);
}

bool WorkItem::isCancelled() const { return cancelled_ && cancelled_->load(std::memory_order_acquire); }

Queue& mainQueue() { return detail::currentRuntime().main(); }

std::shared_ptr<Queue> makeSerialQueue(std::string label) { return detail::currentRuntime().serial(std::move(label)); }

TimePoint now() { return detail::currentRuntime().now(); }
WallTime wallNow() { return detail::currentRuntime().wallNow(); }

void onMainRunLoop(Task task) { detail::currentRuntime().onMainRunLoop(std::move(task)); }

struct RepeatingTimer::State : std::enable_shared_from_this<RepeatingTimer::State> {
    Queue* queue = nullptr;
    Duration interval{};
    std::function<void()> tick;
    std::mutex mutex;
    bool cancelled = false;
    TimePoint due{};
    WorkItem pending;

    void scheduleNext() {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        due += interval;
        Duration delay = std::max(Duration::zero(), due - now());
        std::weak_ptr<State> weak = weak_from_this();
        pending = queue->asyncAfter(delay, [weak] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex);
                if (self->cancelled) return;
            }
            // Scheduled before the tick so that the tick itself may cancel the timer.
            self->scheduleNext();
            self->tick();
        });
    }
};

RepeatingTimer::RepeatingTimer(Queue& queue, Duration interval, std::function<void()> tick)
    : state_(std::make_shared<State>()) {
    state_->queue = &queue;
    state_->interval = std::max(interval, Duration(1));
    state_->tick = std::move(tick);
    state_->due = now();
    state_->scheduleNext();
}

RepeatingTimer::RepeatingTimer(RepeatingTimer&&) noexcept = default;

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->pending.cancel();
}

bool RepeatingTimer::isRunning() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->cancelled;
}

namespace {

// Never destroyed: worker threads may still end after the program's statics are gone.
std::mutex& labelsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<long, std::string>& labels() {
    static auto* map = new std::map<long, std::string>;
    return *map;
}

}  // namespace

std::map<long, std::string> workerLabels() {
    std::lock_guard lock(labelsLock());
    return labels();
}

WorkerLabelScope::WorkerLabelScope(const std::string& label) : tid_(static_cast<long>(::gettid())) {
    // The system's name holds 15 bytes; the full label stays readable through workerLabels().
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    std::lock_guard lock(labelsLock());
    labels()[tid_] = label;
}

WorkerLabelScope::~WorkerLabelScope() {
    std::lock_guard lock(labelsLock());
    labels().erase(tid_);
}

void concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t workers = std::min(iterations, cores);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < iterations;) body(i);
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
}

}  // namespace kn::dispatch
