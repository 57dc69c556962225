#include "platform/process/parent_pipe.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kn::process {

std::unique_ptr<ParentPipe> ParentPipe::take(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return nullptr;
    const std::string text = value;
    ::unsetenv(variable);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    const int fd = std::atoi(text.c_str());
    // Standard input, output and error are never taken: closing them later would free their numbers.
    if (fd <= 2) return nullptr;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || (status & O_ACCMODE) == O_RDONLY) return nullptr;
    // Only the descriptor's own flag: the status flags (O_NONBLOCK among them) belong to the open pipe,
    // which the starter's reading end may share (a FIFO opened for reading and writing), and a reader
    // made non-blocking from here fails its reads with EAGAIN.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
    return std::unique_ptr<ParentPipe>(new ParentPipe(fd));
}

ParentPipe::~ParentPipe() { ::close(fd_); }

bool ParentPipe::writeLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    // A write of at most PIPE_BUF bytes into a pipe is atomic: whole or not at all.
    if (line.size() > PIPE_BUF) return false;

    // A reader that is gone raises SIGPIPE for this thread: it is blocked around the write and a
    // pending one taken back afterwards, so the process's own disposition never changes.
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    // The descriptor blocks, so a write only goes when the pipe has room: a pipe that polls writable
    // takes one atomic write (at most PIPE_BUF bytes) without waiting. A reader that is gone polls
    // writable too, and its write fails with EPIPE.
    ssize_t written = -1;
    int error = EAGAIN;
    pollfd room{fd_, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&room, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (room.revents & (POLLOUT | POLLERR))) {
        do {
            written = ::write(fd_, line.data(), line.size());
        } while (written < 0 && errno == EINTR);
        error = errno;
    }
    if (written < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(line.size());
}

}  // namespace kn::process
