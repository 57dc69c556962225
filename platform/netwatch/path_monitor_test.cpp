#include "platform/netwatch/path_monitor.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/netwatch/rtnetlink.h"

using namespace kn::netwatch;
using namespace std::chrono_literals;

namespace {

// Collects the paths a monitor hands over, from whichever thread.
struct Paths {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Path> seen;
    bool onMainThread = false;

    PathMonitor::Handler handler() {
        return [this](const Path& path) {
            std::lock_guard guard(lock);
            seen.push_back(path);
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMainThread = true;
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return seen.size() >= count; });
    }
    std::vector<Path> copy() {
        std::lock_guard guard(lock);
        return seen;
    }
};

std::string pathText(const Path& path) {
    std::string out = path.status == PathStatus::satisfied ? "satisfied" : "unsatisfied";
    for (auto& i : path.interfaces) out += " " + i.name;
    return out;
}

}  // namespace

TEST(PathMonitor, DeliversThisMachinesPathOnItsQueueAndStopsCleanly) {
    auto socket = netlink::Socket::open(NETLINK_ROUTE);
    if (!socket) GTEST_SKIP() << "no route netlink here";
    auto snapshot = rtnetlink::dump(*socket);
    ASSERT_TRUE(snapshot);
    bool hasLoopback = false;
    for (auto& link : snapshot->links) hasLoopback |= interfaceType(link) == InterfaceType::loopback;
    EXPECT_TRUE(hasLoopback) << "the dump sees the links";

    Paths paths;
    PathMonitor monitor("kestrelon.test-netwatch");
    ASSERT_TRUE(monitor.start(paths.handler()));
    EXPECT_FALSE(monitor.start(paths.handler())) << "already started";
    ASSERT_TRUE(paths.waitFor(1));
    monitor.stop();
    monitor.stop();
    auto seen = paths.copy();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(pathText(seen[0]), pathText(computePath(*snapshot)));
    for (auto& i : seen[0].interfaces) EXPECT_NE(i.type, InterfaceType::loopback);
    EXPECT_FALSE(paths.onMainThread);
}

// In a network namespace of its own (root only), links come and go as the test says; nothing here
// touches the computer's own network, and no packet leaves.
TEST(PathMonitor, FollowsChangesInANetworkNamespace) {
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ip command";
    Paths paths;
    std::optional<PathMonitor> monitor;
    bool isolated = false;
    std::vector<std::string> reached;
    auto waitForLast = [&](const std::string& expected) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            auto seen = paths.copy();
            if (!seen.empty() && pathText(seen.back()) == expected) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    // The namespace belongs to this thread and what it starts: the monitor's sockets and the commands.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        isolated = true;
        monitor.emplace("kestrelon.test-netwatch");
        if (!monitor->start(paths.handler())) return;
        struct Step {
            const char* commands;
            const char* expected;
        } steps[] = {
            {"true", "unsatisfied"},
            // a veth pair (kn1 gets the lower index), both ends up with an address, a default route on kn0
            {"ip link add kn0 type veth peer name kn1 && ip addr add 192.0.2.1/24 dev kn0 && "
             "ip addr add 198.51.100.1/24 dev kn1 && ip link set kn1 up && ip link set kn0 up && "
             "ip route add default via 192.0.2.2 dev kn0",
             "satisfied kn0 kn1"},
            {"ip route del default", "satisfied kn1 kn0"},
            {"ip link set kn0 down", "unsatisfied"},  // the peer loses its carrier too
        };
        for (auto& step : steps) {
            if (std::system(step.commands) != 0 || !waitForLast(step.expected)) return;
            reached.push_back(step.expected);
        }
    }).join();
    if (!isolated) GTEST_SKIP() << "cannot make a network namespace here";
    ASSERT_TRUE(monitor);
    monitor->stop();
    EXPECT_EQ(reached, (std::vector<std::string>{"unsatisfied", "satisfied kn0 kn1", "satisfied kn1 kn0", "unsatisfied"}));
    auto seen = paths.copy();
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "only changes are handed over";
}
