#include "platform/net/tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "testing/loopback.h"
#include "testing/main_loop.h"

namespace kn::net {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// What the listener's handlers saw; they run on a serial queue, the test reads on the main thread.
struct Seen {
    std::mutex lock;
    std::vector<TcpState> states;
    std::vector<std::shared_ptr<TcpConnection>> connections;
};

struct Listening {
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.test.tcp");
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    TcpListener listener;
    Listening() {
        auto s = seen;
        listener.start(queue, [s](TcpState state, std::optional<Error>) { std::lock_guard g(s->lock); s->states.push_back(state); },
                       [s](std::shared_ptr<TcpConnection> c) { std::lock_guard g(s->lock); s->connections.push_back(std::move(c)); });
    }
    std::shared_ptr<TcpConnection> connection(std::size_t i) {
        runUntil([&] { std::lock_guard g(seen->lock); return seen->connections.size() > i; });
        std::lock_guard g(seen->lock);
        return seen->connections.size() > i ? seen->connections[i] : nullptr;
    }
};

TEST(TcpListener, CarriesBytesBothWaysAndTellsTheEnd) {
    Listening l;
    ASSERT_TRUE(runUntil([&] { return l.listener.port() != 0; }));
    int fd = kn::testing::connectLoopback(l.listener.port());
    ASSERT_GE(fd, 0);
    auto c = l.connection(0);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->fromThisProcess());
    std::atomic<int> ready{0};
    c->start(l.queue, [&](TcpState s) { if (s == TcpState::ready) ++ready; });
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    struct Got { std::mutex m; std::string bytes; bool end = false; bool done = false; };
    auto got = std::make_shared<Got>();
    auto read = [&] {
        got->done = false;
        c->receive(1, 65536, [got](std::string bytes, bool end, std::optional<Error>) {
            std::lock_guard g(got->m);
            got->bytes += bytes;
            got->end = end;
            got->done = true;
        });
        runUntil([&] { std::lock_guard g(got->m); return got->done; });
    };
    read();
    EXPECT_EQ(got->bytes, "hello");
    std::atomic<bool> sent{false};
    c->send("back", [&](std::optional<Error> e) { sent = !e; });
    ASSERT_TRUE(runUntil([&] { return sent.load(); }));
    char buffer[8] = {};
    ASSERT_EQ(::read(fd, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(c->unsentBytes(), 0u);
    ::close(fd);
    read();
    EXPECT_TRUE(got->end);
    EXPECT_EQ(ready.load(), 1);
}

TEST(TcpListener, KnowsAConnectionOfAnotherProcess) {
    Listening l;
    ASSERT_TRUE(runUntil([&] { return l.listener.port() != 0; }));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = kn::testing::connectLoopback(l.listener.port());
        char byte;
        [[maybe_unused]] auto n = ::read(go[0], &byte, 1);  // hold the socket until the parent looked
        ::close(fd);
        _exit(0);
    }
    auto c = l.connection(0);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->fromThisProcess());
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(go[0]);
    ::close(go[1]);
}

}  // namespace
}  // namespace kn::net
