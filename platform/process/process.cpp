#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace kn::process {
namespace fs = std::filesystem;

ProcessId currentId() { return static_cast<ProcessId>(::getpid()); }

bool exists(ProcessId id) { return id > 0 && ::kill(static_cast<pid_t>(id), 0) == 0; }

Result<fs::path> executablePath() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return failure("cannot find this program's file: " + ec.message(), ec.value());
    return path;
}

namespace {

// Everything below runs in a child of a possibly multi-threaded process, between fork and exec, so
// it keeps to calls that are safe there: no allocation, no locks.
[[noreturn]] void execInChild(const char* program, char* const* argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A session of its own: the hang-up of this process's terminal and the terminal's Ctrl-C do not
    // reach it.
    ::setsid();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &standard, nullptr);  // fails harmlessly for KILL, STOP

    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // The helper must not keep this process's sockets, pipes or files open for as long as it lives.
    if (::close_range(3, ~0U, 0) != 0) {
        long most = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (most > 0 ? most : 65536); ++fd) ::close(static_cast<int>(fd));
    }
    ::execv(program, argv);
    ::_exit(127);
}

}  // namespace

Result<ProcessId> spawnDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return failure(program.string() + " is not a program that can be run", ENOEXEC);

    // Everything the children need is made before fork, since they may not allocate.
    std::string path = program.string();
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(path);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return failure(std::string("cannot make a pipe: ") + std::strerror(errno), errno);

    // Two forks: the middle process ends at once, so the helper's parent becomes the system's reaper
    // and this process never has to wait for it.
    pid_t middle = ::fork();
    if (middle < 0) {
        int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return failure(std::string("cannot start a process: ") + std::strerror(code), code);
    }
    if (middle == 0) {
        ::close(report[0]);
        pid_t helper = ::fork();
        if (helper == 0) execInChild(path.c_str(), argv.data());
        int answer[2] = {static_cast<int>(helper), helper < 0 ? errno : 0};
        ssize_t ignored = ::write(report[1], answer, sizeof answer);
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    int answer[2] = {-1, EAGAIN};
    ssize_t got;
    do {
        got = ::read(report[0], answer, sizeof answer);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    if (got != static_cast<ssize_t>(sizeof answer) || answer[0] < 0)
        return failure(std::string("cannot start a process: ") + std::strerror(answer[1]), answer[1]);
    return static_cast<ProcessId>(answer[0]);
}

namespace {

std::atomic<int> signalPipeWrite{-1};

void noteTerminationSignal(int) {
    int saved = errno;
    char byte = 1;
    // A full pipe drops the byte: the watcher is already woken by the bytes before it.
    ssize_t ignored = ::write(signalPipeWrite.load(), &byte, 1);
    (void)ignored;
    errno = saved;
}

std::mutex& handlerLock() {
    static std::mutex lock;
    return lock;
}

std::function<void()>& storedHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

void onTerminationSignal(std::function<void()> handler) {
    {
        std::lock_guard guard(handlerLock());
        storedHandler() = std::move(handler);
    }
    if (signalPipeWrite.load() >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Only the signal handler's end must never block.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    signalPipeWrite = fds[1];
    std::thread([readEnd = fds[0]] {
        for (;;) {
            char byte;
            ssize_t got = ::read(readEnd, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            dispatch::mainQueue().async([] {
                std::function<void()> handler;
                {
                    std::lock_guard guard(handlerLock());
                    handler = storedHandler();
                }
                if (handler) handler();
            });
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = noteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

void exitNow(int status) { ::_exit(status); }

}  // namespace kn::process
