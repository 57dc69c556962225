#include "platform/net/probe_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "testing/main_loop.h"

namespace kn::net {
namespace {

using kn::testing::runUntil;

// A socket of the kind bound to a free loopback port; for TCP it listens.
struct LocalSocket {
    int fd = -1;
    std::uint16_t port = 0;
    explicit LocalSocket(int type) {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        if (type == SOCK_STREAM) listen(fd, 4);
    }
    ~LocalSocket() { close(fd); }
};

// What a connection's handlers saw, read on the test thread.
struct ProbeSeen {
    std::mutex lock;
    std::vector<ProbeState> states;
    std::vector<std::string> answers;
    std::size_t stateCount() { std::lock_guard g(lock); return states.size(); }
    ProbeState state(std::size_t i) { std::lock_guard g(lock); return states.at(i); }
};

struct Probing {
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.test.probe");
    std::shared_ptr<ProbeSeen> seen = std::make_shared<ProbeSeen>();
    std::shared_ptr<ProbeConnection> connection;
    Probing(ProbeKind kind, std::string host, std::uint16_t port) : connection(makeProbeConnection(kind, std::move(host), port)) {
        auto s = seen;
        connection->start(queue, [s](ProbeState state) { std::lock_guard g(s->lock); s->states.push_back(state); });
    }
    void receive() {
        auto s = seen;
        connection->receiveOne([s](std::string bytes) { std::lock_guard g(s->lock); s->answers.push_back(std::move(bytes)); });
    }
};

TEST(ProbeConnection, UdpSendsADatagramAndTakesOneAnswer) {
    LocalSocket server(SOCK_DGRAM);
    Probing p(ProbeKind::udp, "127.0.0.1", server.port);
    ASSERT_TRUE(runUntil([&] { return p.seen->stateCount() == 1; }));
    EXPECT_EQ(p.seen->state(0), ProbeState::ready);
    p.receive();
    p.connection->send("ping");
    char buffer[64];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n = recvfrom(server.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    ASSERT_EQ(std::string(buffer, n > 0 ? n : 0), "ping");
    sendto(server.fd, "one", 3, 0, reinterpret_cast<sockaddr*>(&from), size);
    sendto(server.fd, "two", 3, 0, reinterpret_cast<sockaddr*>(&from), size);
    ASSERT_TRUE(runUntil([&] { std::lock_guard g(p.seen->lock); return !p.seen->answers.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runUntil([] { return false; }, std::chrono::milliseconds(20));
    std::lock_guard g(p.seen->lock);
    EXPECT_EQ(p.seen->answers, std::vector<std::string>{"one"}) << "one receive takes one datagram";
}

TEST(ProbeConnection, EndsAsTheNetworkAnswers) {
    {  // nothing listens on the UDP port: the port-unreachable answer fails the connection
        std::uint16_t port;
        { LocalSocket gone(SOCK_DGRAM); port = gone.port; }
        Probing p(ProbeKind::udp, "127.0.0.1", port);
        ASSERT_TRUE(runUntil([&] { return p.seen->stateCount() == 1; }));
        p.receive();
        p.connection->send("ping");
        ASSERT_TRUE(runUntil([&] { return p.seen->stateCount() == 2; }));
        EXPECT_EQ(p.seen->state(1), ProbeState::failed);
    }
    {  // a TCP listener: ready; nothing listens: failed
        LocalSocket listener(SOCK_STREAM);
        Probing open(ProbeKind::tcp, "127.0.0.1", listener.port);
        ASSERT_TRUE(runUntil([&] { return open.seen->stateCount() == 1; }));
        EXPECT_EQ(open.seen->state(0), ProbeState::ready);
        std::uint16_t port;
        { LocalSocket gone(SOCK_STREAM); port = gone.port; }
        Probing refused(ProbeKind::tcp, "127.0.0.1", port);
        ASSERT_TRUE(runUntil([&] { return refused.seen->stateCount() == 1; }));
        EXPECT_EQ(refused.seen->state(0), ProbeState::failed);
    }
}

TEST(ProbeConnection, CancelIsTheLastWordAndLettingGoSaysNothing) {
    LocalSocket server(SOCK_DGRAM);
    Probing p(ProbeKind::udp, "127.0.0.1", server.port);
    ASSERT_TRUE(runUntil([&] { return p.seen->stateCount() == 1; }));
    p.receive();
    p.connection->cancel();
    p.connection->cancel();
    ASSERT_TRUE(runUntil([&] { return p.seen->stateCount() == 2; }));
    EXPECT_EQ(p.seen->state(1), ProbeState::cancelled);
    p.connection->send("late");  // dropped
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(p.seen->stateCount(), 2u);

    Probing dropped(ProbeKind::udp, "127.0.0.1", server.port);
    dropped.connection.reset();
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_LE(dropped.seen->stateCount(), 1u) << "a connection let go reports at most what came before";
}

}  // namespace
}  // namespace kn::net
