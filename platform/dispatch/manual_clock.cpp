// The test runtime: every queue runs on the thread of the test, and time moves only by advance().

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/runtime.h"
#include "platform/log/log.h"

namespace kn::dispatch {

namespace {

class ManualQueue;
using Flag = std::shared_ptr<std::atomic<bool>>;
constexpr std::size_t kRunawayLimit = 1'000'000;

}  // namespace

struct ManualClock::Runtime final : detail::Runtime, std::enable_shared_from_this<ManualClock::Runtime> {
    struct Delayed {
        std::weak_ptr<ManualQueue> queue;
        Flag cancelled;
        Task task;
    };

    mutable std::mutex mutex;
    TimePoint clockNow{};
    WallTime wallClock{};
    std::uint64_t seq = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, Delayed> delayed;
    std::shared_ptr<ManualQueue> mainQueue;
    std::vector<std::weak_ptr<ManualQueue>> serials;
    std::thread::id owner = std::this_thread::get_id();

    Queue& main() override;
    std::shared_ptr<Queue> serial(std::string label) override;
    TimePoint now() const override {
        std::lock_guard lock(mutex);
        return clockNow;
    }
    WallTime wallNow() const override {
        std::lock_guard lock(mutex);
        return wallClock;
    }
    void onMainRunLoop(Task task) override;

    WorkItem addDelayed(const std::shared_ptr<ManualQueue>& queue, Duration delay, Task task) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        delayed.emplace(std::pair{clockNow + delay, seq++}, Delayed{queue, flag, std::move(task)});
        return WorkItem(flag);
    }

    std::vector<std::shared_ptr<ManualQueue>> liveQueues() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<ManualQueue>> out{mainQueue};
        std::erase_if(serials, [](auto& w) { return w.expired(); });
        for (auto& w : serials)
            if (auto q = w.lock()) out.push_back(std::move(q));
        return out;
    }

    // Moves the earliest delayed work due at or before `until` into its queue; false when none was due.
    // One at a time, so that work on different queues still runs in due order.
    bool releaseDue(TimePoint until);
    std::size_t drainReady();
    void runUntilIdle();
};

namespace {

class ManualQueue final : public Queue, public std::enable_shared_from_this<ManualQueue> {
public:
    ManualQueue(ManualClock::Runtime* runtime, std::string label) : runtime_(runtime), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    void async(Task task) override {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }

    WorkItem asyncAfter(Duration delay, Task task) override {
        return runtime_->addDelayed(shared_from_this(), delay, std::move(task));
    }

    void sync(Task task) override {
        if (!isCurrent()) {
            // Earlier work of this queue goes first, as it would on a real serial queue.
            while (runOne()) {
            }
        }
        detail::CurrentQueueScope scope(this);
        detail::runGuarded(task, label_);
    }

    bool isCurrent() const override {
        auto tag = detail::currentQueueTag();
        if (tag == this) return true;
        // The test body itself stands for the main thread.
        return isMain_ && tag == nullptr && std::this_thread::get_id() == runtime_->owner;
    }

    bool runOne() {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return false;
            task = std::move(ready_.front());
            ready_.pop_front();
        }
        detail::CurrentQueueScope scope(this);
        detail::runGuarded(task, label_);
        return true;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return ready_.size();
    }

    bool isMain_ = false;

private:
    ManualClock::Runtime* runtime_;
    std::string label_;
    mutable std::mutex mutex_;
    std::deque<Task> ready_;
};

ManualClock::Runtime* activeRuntime = nullptr;

}  // namespace

Queue& ManualClock::Runtime::main() { return *mainQueue; }

std::shared_ptr<Queue> ManualClock::Runtime::serial(std::string label) {
    auto queue = std::make_shared<ManualQueue>(this, std::move(label));
    // The queue keeps the runtime alive so that a queue outliving its clock stays safe (it never runs).
    std::shared_ptr<Queue> out(queue.get(), [queue, keep = shared_from_this()](Queue*) mutable { queue.reset(); });
    std::lock_guard lock(mutex);
    serials.push_back(queue);
    return out;
}

void ManualClock::Runtime::onMainRunLoop(Task task) { mainQueue->async(std::move(task)); }

bool ManualClock::Runtime::releaseDue(TimePoint until) {
    std::vector<Delayed> due;
    {
        std::lock_guard lock(mutex);
        if (!delayed.empty() && delayed.begin()->first.first <= until) {
            due.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
    }
    for (auto& d : due) {
        if (d.cancelled->load(std::memory_order_acquire)) continue;
        if (auto q = d.queue.lock()) {
            // Cancelling after release still holds: the flag is checked again when the task runs.
            q->async([flag = d.cancelled, task = std::move(d.task)]() mutable {
                if (!flag->load(std::memory_order_acquire)) task();
            });
        }
    }
    return !due.empty();
}

std::size_t ManualClock::Runtime::drainReady() {
    std::size_t ran = 0;
    for (;;) {
        bool any = false;
        for (auto& q : liveQueues()) {
            if (q->runOne()) {
                any = true;
                if (++ran >= kRunawayLimit) {
                    log::write("dispatch", "the manual clock stopped work that kept posting more work");
                    return ran;
                }
            }
        }
        if (!any) return ran;
    }
}

void ManualClock::Runtime::runUntilIdle() {
    do {
        drainReady();
    } while (releaseDue(now()));
}

ManualClock::ManualClock(WallTime wallStart) : runtime_(std::make_shared<Runtime>()) {
    if (activeRuntime) {
        log::write("dispatch", "a second manual clock was made while one exists");
        std::abort();
    }
    runtime_->wallClock = wallStart;
    runtime_->mainQueue = std::make_shared<ManualQueue>(runtime_.get(), "kestrelon.main");
    runtime_->mainQueue->isMain_ = true;
    activeRuntime = runtime_.get();
    detail::installRuntime(runtime_.get());
}

ManualClock::~ManualClock() {
    detail::installRuntime(nullptr);
    activeRuntime = nullptr;
    std::lock_guard lock(runtime_->mutex);
    runtime_->delayed.clear();
}

void ManualClock::runUntilIdle() { runtime_->runUntilIdle(); }

void ManualClock::advance(Duration duration) {
    TimePoint target;
    {
        std::lock_guard lock(runtime_->mutex);
        target = runtime_->clockNow + std::max(duration, Duration::zero());
    }
    runtime_->runUntilIdle();
    for (;;) {
        TimePoint due;
        {
            std::lock_guard lock(runtime_->mutex);
            if (runtime_->delayed.empty() || runtime_->delayed.begin()->first.first > target) break;
            due = runtime_->delayed.begin()->first.first;
            if (due > runtime_->clockNow) {
                runtime_->wallClock += std::chrono::duration_cast<WallTime::duration>(due - runtime_->clockNow);
                runtime_->clockNow = due;
            }
        }
        runtime_->runUntilIdle();
    }
    std::lock_guard lock(runtime_->mutex);
    runtime_->wallClock += std::chrono::duration_cast<WallTime::duration>(target - runtime_->clockNow);
    runtime_->clockNow = target;
}

void ManualClock::setWallTime(WallTime wall) {
    std::lock_guard lock(runtime_->mutex);
    runtime_->wallClock = wall;
}

TimePoint ManualClock::now() const { return runtime_->now(); }
WallTime ManualClock::wallNow() const { return runtime_->wallNow(); }

std::size_t ManualClock::pendingCount() const {
    std::size_t n = 0;
    for (auto& q : runtime_->liveQueues()) n += q->pending();
    std::lock_guard lock(runtime_->mutex);
    for (auto& [key, d] : runtime_->delayed)
        if (!d.cancelled->load(std::memory_order_acquire)) ++n;
    return n;
}

WallTime ManualClock::defaultWallStart() {
    using namespace std::chrono;
    return sys_days{year{2026} / January / 1};
}

}  // namespace kn::dispatch
