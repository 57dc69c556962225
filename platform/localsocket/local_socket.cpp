#include "platform/localsocket/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace kn::localsocket {
namespace {

Error errnoError(std::string step, int code) {
    return Error{"kn.localsocket", code, step + ": " + std::strerror(code), 0};
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string& text = path.native();
    if (text.empty() || text.size() > maxPathLength()) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// umask belongs to the whole process: binds that set it take turns.
std::mutex& umaskLock() {
    static std::mutex m;
    return m;
}

}  // namespace

std::size_t maxPathLength() { return sizeof(sockaddr_un::sun_path) - 1; }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Connection> Connection::connect(const std::filesystem::path& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return std::unexpected(errnoError("connect", ENAMETOOLONG));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errnoError("socket", errno));
    Connection connection(fd);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(errnoError("connect", errno));
    return connection;
}

Result<PeerCredentials> Connection::peer() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(errnoError("peer", errno));
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<std::string> Connection::readLine(std::chrono::milliseconds limit, std::size_t maxBytes) {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string gathered;
    char buffer[4096];
    for (;;) {
        if (gathered.size() >= maxBytes) return gathered;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (gathered.empty()) return std::nullopt;
            return gathered;
        }
        auto start = gathered.size();
        gathered.append(buffer, static_cast<std::size_t>(got));
        auto feed = gathered.find('\n', start);
        if (feed != std::string::npos) return gathered.substr(0, feed);
    }
}

bool Connection::writeAll(std::string_view data) {
    if (fd_ < 0) return false;
    while (!data.empty()) {
        ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

struct Listener::State {
    int fd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopped{false};
    std::shared_ptr<dispatch::Queue> queue;
    Handler handler;
    std::thread thread;

    void run(std::shared_ptr<State> self) {
        for (;;) {
            pollfd entries[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || stopped || (entries[1].revents & POLLIN)) return;
            if (!(entries[0].revents & POLLIN)) continue;
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            auto shared = std::make_shared<Connection>(client);
            queue->async([self, shared]() mutable {
                if (!self->stopped) self->handler(std::move(*shared));
            });
        }
    }
};

Result<std::unique_ptr<Listener>> Listener::listen(const std::filesystem::path& path, mode_t mode, int backlog,
                                                   std::shared_ptr<dispatch::Queue> queue, Handler handler) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return std::unexpected(errnoError("bind", ENAMETOOLONG));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errnoError("socket", errno));
    int rc, bindError;
    {
        // The kernel gives a new socket file the mode 0777 narrowed by the umask, so the umask decides
        // the mode at the moment the file appears.
        std::lock_guard guard(umaskLock());
        mode_t previous = ::umask(0777 & ~mode);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        bindError = errno;
        ::umask(previous);
    }
    if (rc != 0) {
        ::close(fd);
        return std::unexpected(errnoError("bind", bindError));
    }
    if (::listen(fd, backlog) != 0) {
        int code = errno;
        ::close(fd);
        return std::unexpected(errnoError("listen", code));
    }
    auto state = std::make_shared<State>();
    state->fd = fd;
    if (::pipe2(state->wake, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(fd);
        return std::unexpected(errnoError("pipe", code));
    }
    state->queue = std::move(queue);
    state->handler = std::move(handler);
    state->thread = std::thread([state] { state->run(state); });
    std::unique_ptr<Listener> listener(new Listener());
    listener->path_ = path;
    listener->state_ = std::move(state);
    return listener;
}

Listener::~Listener() {
    if (!state_) return;
    state_->stopped = true;
    char byte = 1;
    ssize_t rc = ::write(state_->wake[1], &byte, 1);
    (void)rc;
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->fd);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
    // The handler may hold objects that refer back to the listener's owner: let it go now, so that
    // tasks still queued find it stopped and do nothing.
    state_->queue->async([state = state_]() mutable { state->handler = nullptr; });
}

std::optional<FileFacts> fileFacts(const std::filesystem::path& path) {
    struct stat facts{};
    if (::lstat(path.c_str(), &facts) != 0) return std::nullopt;
    return FileFacts{facts.st_uid, facts.st_mode, S_ISDIR(facts.st_mode), S_ISSOCK(facts.st_mode),
                     S_ISLNK(facts.st_mode)};
}

uid_t currentUser() { return ::getuid(); }

Result<std::filesystem::path> privateSocketFolder() {
    std::filesystem::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) folder = std::filesystem::path(runtime) / "Kestrelon";
    else folder = "/tmp/kestrelon-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoError("mkdir", errno));
    auto facts = fileFacts(folder);
    if (!facts || !facts->isDirectory || facts->owner != ::getuid() || (facts->mode & 0077) != 0)
        return std::unexpected(Error{"kn.localsocket", EPERM, folder.string() + " is not this user's private folder", 0});
    return folder;
}

}  // namespace kn::localsocket
