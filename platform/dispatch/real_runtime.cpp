// The runtime of the running program: the main queue on the Qt event loop, serial queues on threads.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/runtime.h"

namespace kn::dispatch::detail {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

struct Delayed {
    Flag cancelled;
    Task task;
};
using DelayedMap = std::map<std::pair<TimePoint, std::uint64_t>, Delayed>;

class MainQueue;

// Lives on the main thread; wakes the main queue through posted events and one precise timer.
class Pump : public QObject {
public:
    explicit Pump(MainQueue& queue) : queue_(queue) {
        timer_ = new QTimer(this);  // a child, so that it moves to the main thread with the pump
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { drain(); });
    }
    static QEvent::Type wakeType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    bool event(QEvent* e) override {
        if (e->type() == wakeType()) {
            drain();
            return true;
        }
        return QObject::event(e);
    }
    void drain();

private:
    MainQueue& queue_;
    QTimer* timer_;
};

class MainQueue final : public Queue {
public:
    const std::string& label() const override { return label_; }

    void async(Task task) override {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
        wakeLocked();
    }

    WorkItem asyncAfter(Duration delay, Task task) override {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::pair{Clock::now() + delay, seq_++}, Delayed{flag, std::move(task)});
        wakeLocked();
        return WorkItem(flag);
    }

    void sync(Task task) override {
        if (isCurrent()) {
            runGuarded(task, label_);
            return;
        }
        std::promise<void> done;
        async([&] {
            runGuarded(task, label_);
            done.set_value();
        });
        done.get_future().wait();
    }

    bool isCurrent() const override {
        auto* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    // Runs the ready work, then the delayed work that has come due, and says when the next is due.
    std::optional<TimePoint> drain() {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex_);
            wakePosted_ = false;
            batch.swap(ready_);
        }
        for (auto& task : batch) runGuarded(task, label_);

        std::vector<Delayed> due;
        std::optional<TimePoint> next;
        {
            std::lock_guard lock(mutex_);
            auto now = Clock::now();
            while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
                due.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            if (!delayed_.empty()) next = delayed_.begin()->first.first;
        }
        for (auto& d : due)
            if (!d.cancelled->load(std::memory_order_acquire)) runGuarded(d.task, label_);
        return next;
    }

private:
    void wakeLocked() {
        if (wakePosted_) return;
        auto* app = QCoreApplication::instance();
        if (!app) return;  // work waits until the application object exists and something posts again
        if (!pump_) {
            pump_ = new Pump(*this);
            pump_->moveToThread(app->thread());
        }
        wakePosted_ = true;
        QCoreApplication::postEvent(pump_, new QEvent(Pump::wakeType()));
    }

    std::string label_ = "kestrelon.main";
    std::mutex mutex_;
    std::deque<Task> ready_;
    DelayedMap delayed_;
    std::uint64_t seq_ = 0;
    bool wakePosted_ = false;
    Pump* pump_ = nullptr;
};

void Pump::drain() {
    auto next = queue_.drain();
    if (next) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timer_->start(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    }
}

struct SerialState {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    DelayedMap delayed;
    std::uint64_t seq = 0;
    bool closing = false;
    std::thread::id worker;

    void run() {
        CurrentQueueScope scope(this);
        WorkerLabelScope named(label);
        std::unique_lock lock(mutex);
        for (;;) {
            auto now = Clock::now();
            while (!delayed.empty() && delayed.begin()->first.first <= now) {
                auto node = delayed.extract(delayed.begin());
                if (!node.mapped().cancelled->load(std::memory_order_acquire))
                    ready.push_back(std::move(node.mapped().task));
            }
            if (!ready.empty()) {
                Task task = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                runGuarded(task, label);
                lock.lock();
            } else if (closing) {
                return;
            } else if (!delayed.empty()) {
                wake.wait_until(lock, delayed.begin()->first.first);
            } else {
                wake.wait(lock);
            }
        }
    }
};

class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : state_(std::make_shared<SerialState>()) {
        state_->label = std::move(label);
        thread_ = std::thread([state = state_] { state->run(); });
        state_->worker = thread_.get_id();
    }

    ~SerialQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->wake.notify_one();
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();  // the last reference went away inside one of our own tasks
        else
            thread_.join();
    }

    const std::string& label() const override { return state_->label; }

    void async(Task task) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->ready.push_back(std::move(task));
        }
        state_->wake.notify_one();
    }

    WorkItem asyncAfter(Duration delay, Task task) override {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(state_->mutex);
            state_->delayed.emplace(std::pair{Clock::now() + delay, state_->seq++}, Delayed{flag, std::move(task)});
        }
        state_->wake.notify_one();
        return WorkItem(flag);
    }

    void sync(Task task) override {
        if (isCurrent()) {
            runGuarded(task, state_->label);
            return;
        }
        std::promise<void> done;
        async([&] {
            runGuarded(task, state_->label);
            done.set_value();
        });
        done.get_future().wait();
    }

    bool isCurrent() const override { return currentQueueTag() == state_.get(); }

private:
    std::shared_ptr<SerialState> state_;
    std::thread thread_;
};

class RealRuntime final : public Runtime {
public:
    Queue& main() override { return main_; }
    std::shared_ptr<Queue> serial(std::string label) override { return std::make_shared<SerialQueue>(std::move(label)); }
    TimePoint now() const override { return Clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void onMainRunLoop(Task task) override {
        auto shared = std::make_shared<Task>(std::move(task));
        main_.async([shared] {
            QTimer::singleShot(0, QCoreApplication::instance(), [shared] { runGuarded(*shared, "kestrelon.main"); });
        });
    }

private:
    MainQueue main_;
};

}  // namespace

Runtime& realRuntime() {
    static auto* runtime = new RealRuntime();  // never destroyed: queues may be used during exit
    return *runtime;
}

}  // namespace kn::dispatch::detail
