// Probe sockets on plain POSIX calls: a thread per connection resolves the name, connects without
// blocking and then waits on the socket and an eventfd that wakes it for sends, receives and the end.

#include "platform/net/probe_connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kn::net {

namespace {

constexpr std::size_t kMaxDatagram = 2048;

struct State : std::enable_shared_from_this<State> {
    ProbeKind kind;
    std::string host;
    std::uint16_t port;
    int wake = -1;

    std::mutex lock;
    std::shared_ptr<dispatch::Queue> queue;
    std::function<void(ProbeState)> onState;
    std::function<void(std::string)> receiver;
    std::deque<std::string> outgoing;
    bool started = false;
    bool ready = false;
    bool ended = false;  // failed, cancelled or let go: nothing more is reported
    bool stop = false;   // the thread should finish

    State(ProbeKind k, std::string h, std::uint16_t p) : kind(k), host(std::move(h)), port(p) {
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~State() {
        if (wake >= 0) close(wake);
    }

    void poke() {
        std::uint64_t one = 1;
        if (wake >= 0) (void)!write(wake, &one, sizeof one);
    }

    // Posts the closure unless the connection ended before it runs.
    void deliver(std::function<void(State&)> work) {
        std::shared_ptr<dispatch::Queue> q;
        {
            std::lock_guard guard(lock);
            q = queue;
        }
        if (!q) return;
        q->async([self = shared_from_this(), work = std::move(work)] {
            {
                std::lock_guard guard(self->lock);
                if (self->ended) return;
            }
            work(*self);
        });
    }

    void fail() {
        std::shared_ptr<dispatch::Queue> q;
        std::function<void(ProbeState)> handler;
        {
            std::lock_guard guard(lock);
            if (ended) return;
            ended = true;
            stop = true;
            q = queue;
            handler = onState;
        }
        if (q && handler) q->async([handler] { handler(ProbeState::failed); });
    }

    // Connects to the first address that takes the connection; -1 when none does or it was stopped.
    int connectSocket() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = kind == ProbeKind::udp ? SOCK_DGRAM : SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
        int fd = -1;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
            if (errno == EINPROGRESS && awaitConnected(fd)) break;
            close(fd);
            fd = -1;
            if (stopping()) break;
        }
        freeaddrinfo(found);
        return fd;
    }

    bool stopping() {
        std::lock_guard guard(lock);
        return stop;
    }

    bool awaitConnected(int fd) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents) {
                drainWake();
                if (stopping()) return false;
            }
            if (fds[0].revents) {
                int error = 0;
                socklen_t size = sizeof error;
                return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            }
        }
    }

    void drainWake() {
        std::uint64_t count;
        (void)!read(wake, &count, sizeof count);
    }

    void run() {
        int fd = wake >= 0 ? connectSocket() : -1;
        if (fd < 0) {
            if (!stopping()) fail();
            return;
        }
        {
            std::lock_guard guard(lock);
            ready = !ended;
        }
        deliver([](State& s) {
            if (s.onState) s.onState(ProbeState::ready);
        });
        for (;;) {
            std::deque<std::string> sends;
            bool wantsRead;
            {
                std::lock_guard guard(lock);
                if (stop) break;
                sends.swap(outgoing);
                wantsRead = static_cast<bool>(receiver);
            }
            bool broken = false;
            for (auto& bytes : sends)
                if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) broken = true;
            if (broken) {
                fail();
                break;
            }
            pollfd fds[2] = {{fd, static_cast<short>(wantsRead ? POLLIN : 0), 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                fail();
                break;
            }
            if (fds[1].revents) drainWake();
            if (fds[0].revents & POLLIN) {
                char buffer[kMaxDatagram];
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EAGAIN) continue;
                if (n < 0) {  // an ICMP answer such as port unreachable
                    fail();
                    break;
                }
                std::function<void(std::string)> done;
                {
                    std::lock_guard guard(lock);
                    done = std::exchange(receiver, nullptr);
                }
                if (done) {
                    std::string bytes(buffer, static_cast<std::size_t>(n));
                    deliver([done, bytes](State&) { done(bytes); });
                }
            } else if (fds[0].revents & (POLLERR | POLLHUP)) {
                fail();
                break;
            }
        }
        close(fd);
    }
};

class PosixProbeConnection final : public ProbeConnection {
public:
    PosixProbeConnection(ProbeKind kind, std::string host, std::uint16_t port)
        : state_(std::make_shared<State>(kind, std::move(host), port)) {}

    ~PosixProbeConnection() override {
        {
            std::lock_guard guard(state_->lock);
            state_->ended = true;
            state_->stop = true;
        }
        state_->poke();
    }

    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(ProbeState)> onState) override {
        {
            std::lock_guard guard(state_->lock);
            if (state_->started || state_->ended) return;
            state_->started = true;
            state_->queue = std::move(queue);
            state_->onState = std::move(onState);
        }
        std::thread([state = state_] { state->run(); }).detach();
    }

    void send(std::string bytes) override {
        {
            std::lock_guard guard(state_->lock);
            if (!state_->ready || state_->ended) return;
            state_->outgoing.push_back(std::move(bytes));
        }
        state_->poke();
    }

    void receiveOne(std::function<void(std::string)> done) override {
        {
            std::lock_guard guard(state_->lock);
            if (state_->ended) return;
            state_->receiver = std::move(done);
        }
        state_->poke();
    }

    void cancel() override {
        std::shared_ptr<dispatch::Queue> queue;
        std::function<void(ProbeState)> handler;
        {
            std::lock_guard guard(state_->lock);
            if (state_->ended) return;
            state_->ended = true;
            state_->stop = true;
            state_->receiver = nullptr;
            queue = state_->queue;
            handler = state_->onState;
        }
        state_->poke();
        if (queue && handler) queue->async([handler] { handler(ProbeState::cancelled); });
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<ProbeConnection> makeProbeConnection(ProbeKind kind, std::string host, std::uint16_t port) {
    return std::make_shared<PosixProbeConnection>(kind, std::move(host), port);
}

}  // namespace kn::net
