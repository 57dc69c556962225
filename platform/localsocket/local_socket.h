#pragma once
// Unix-domain stream sockets between processes of this computer, with the peer's credentials.
//
// Everything here blocks with a deadline; callers run it on a serial queue, never on the main thread.
// The listener owns one thread that only accepts and hands each connection to the caller's queue.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/dispatch/dispatch.h"

namespace kn::localsocket {

// The longest socket path that a socket address holds (without its terminating zero).
std::size_t maxPathLength();

// Who is at the other end of a connection, as the kernel saw it when the connection was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// One connected socket; closes its descriptor when destroyed. Writes never raise SIGPIPE.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Connects to the socket at the path. Fails when the path is too long, nothing listens there, or
    // the caller may not connect (the error's code is the errno).
    static Result<Connection> connect(const std::filesystem::path& path);

    bool isOpen() const { return fd_ >= 0; }
    void close();

    Result<PeerCredentials> peer() const;

    // Reads until a line feed and answers the bytes before it. Ends early with what came when the peer
    // closes (nothing at all when nothing came) or when maxBytes gathered without a line feed. Answers
    // nothing when the time limit passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit, std::size_t maxBytes = 8192);

    // Writes every byte; false when a write fails or writes nothing.
    bool writeAll(std::string_view data);

private:
    int fd_ = -1;
};

// A listening socket bound at a path. Accepted connections are handed to the handler on the queue,
// one task per connection, in the order they came.
class Listener {
public:
    using Handler = std::function<void(Connection)>;

    // Binds at the path, with the socket file made with exactly `mode` (the permission is fixed at
    // bind, so no other process ever sees the file with a wider mode), and listens with the backlog.
    // The path must be free: callers decide what to do with a file already there. The error's code is
    // the errno of the failed step; its message names the step ("socket", "bind", "listen").
    static Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& path, mode_t mode, int backlog,
                                                    std::shared_ptr<dispatch::Queue> queue, Handler handler);
    ~Listener();  // stops accepting and closes the socket; the socket file stays
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::filesystem::path& path() const { return path_; }

    struct State;

private:
    Listener() = default;
    std::filesystem::path path_;
    std::shared_ptr<State> state_;
};

// Facts about a file as it stands, links not followed.
struct FileFacts {
    uid_t owner = 0;
    mode_t mode = 0;  // with the file-type bits
    bool isDirectory = false;
    bool isSocket = false;
    bool isLink = false;
};
std::optional<FileFacts> fileFacts(const std::filesystem::path& path);

// The effective and real user of this process.
uid_t currentUser();

// This user's folder for private sockets: $XDG_RUNTIME_DIR/Kestrelon when XDG_RUNTIME_DIR is set,
// else /tmp/kestrelon-<uid>. Made with mode 0700 when missing; refused when it is not a folder of
// this user or when others may enter it.
Result<std::filesystem::path> privateSocketFolder();

}  // namespace kn::localsocket
