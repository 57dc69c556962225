#include "platform/netwatch/path_monitor.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/netwatch/netlink.h"
#include "platform/netwatch/rtnetlink.h"

namespace kn::netwatch {
namespace {

// Bringing an interface up sends a handful of messages (link, addresses, routes) within milliseconds;
// waiting for the burst to settle reports the end state once instead of each half-way step.
constexpr auto kSettle = std::chrono::milliseconds(100);

constexpr std::uint32_t kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                  RTMGRP_IPV6_ROUTE;

}  // namespace

// What a queued delivery needs; it outlives the monitor while deliveries wait on the queue.
struct Delivery {
    std::mutex lock;  // held while the handler runs, so stop() can wait for it
    PathMonitor::Handler handler;
    std::atomic<bool> stopped{false};
};

struct PathMonitor::State {
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    int wake = -1;  // eventfd that tells the thread to end
    std::thread thread;

    void deliver(Path path) {
        queue->async([delivery = delivery, path = std::move(path)] {
            std::lock_guard guard(delivery->lock);
            if (!delivery->stopped && delivery->handler) delivery->handler(path);
        });
    }

    void run(netlink::Socket events, netlink::Socket queries) {
        using Clock = std::chrono::steady_clock;  // real time on a real thread, not the dispatch clock
        std::optional<Path> last;
        bool pending = false;
        Clock::time_point due;
        auto refresh = [&] {
            auto snapshot = rtnetlink::dump(queries);
            if (!snapshot) {
                // Cut short by a change, most likely: try again once things have settled.
                pending = true;
                due = Clock::now() + kSettle;
                return;
            }
            auto path = computePath(*snapshot);
            if (last && *last == path) return;
            last = path;
            deliver(std::move(path));
        };
        refresh();

        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            int timeout = -1;
            if (pending) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(left, 0));
            }
            pollfd fds[2] = {{events.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents) {
                bool changed = false;
                for (;;) {
                    ssize_t n = ::recv(events.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0 || (n < 0 && errno == ENOBUFS)) {
                        changed = true;  // an overrun lost messages; a fresh dump covers them
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    break;
                }
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) changed = true;
                if (changed && !pending) {
                    pending = true;
                    due = Clock::now() + kSettle;
                }
            }
            if (pending && Clock::now() >= due) {
                pending = false;
                refresh();
            }
        }
    }
};

PathMonitor::PathMonitor(std::string queueLabel) : label_(std::move(queueLabel)) {}

PathMonitor::~PathMonitor() { stop(); }

bool PathMonitor::start(Handler handler) {
    if (state_) return false;
    auto events = netlink::Socket::open(NETLINK_ROUTE, kGroups);
    auto queries = netlink::Socket::open(NETLINK_ROUTE);
    if (!events || !queries) return false;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return false;

    auto state = std::make_unique<State>();
    state->queue = dispatch::makeSerialQueue(label_);
    state->delivery->handler = std::move(handler);
    state->wake = wake;
    state->thread = std::thread([state = state.get(), events = std::move(*events), queries = std::move(*queries)]() mutable {
        state->run(std::move(events), std::move(queries));
    });
    state_ = std::move(state);
    return true;
}

void PathMonitor::stop() {
    auto state = std::move(state_);
    if (!state) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state->wake, &one, sizeof one);
    state->thread.join();
    ::close(state->wake);
    auto& delivery = *state->delivery;
    delivery.stopped = true;
    if (!state->queue->isCurrent()) {
        std::lock_guard guard(delivery.lock);  // waits for a handler that is running now
        delivery.handler = nullptr;
    }
}

}  // namespace kn::netwatch
