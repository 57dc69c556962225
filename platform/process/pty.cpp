#include "platform/process/pty.h"

#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kn::process {

Result<std::shared_ptr<Pty>> Pty::start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment, const std::filesystem::path& folder,
                                        int columns, int rows, Hooks hooks) {
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) envText.emplace_back(*e);
    for (auto& e : environment) envText.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string dir = folder.string();
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 1, 1000));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return std::unexpected(Error{"POSIX", errno, std::string("no pseudo terminal: ") + std::strerror(errno)});
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) (void)!chdir("/");
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    auto pty = std::shared_ptr<Pty>(new Pty());
    pty->master_ = master;
    pty->pid_ = pid;
    pty->hooks_ = std::move(hooks);
    pty->reader_ = std::thread([raw = pty.get()] { raw->readLoop(); });
    return pty;
}

void Pty::readLoop() {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            if (hooks_.output) hooks_.output(std::string(buffer, std::size_t(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the program and every child holding the terminal ended
    }
    int status = 0;
    int code = -1;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) code = WEXITSTATUS(status);
    // The hook may release the last reference to this terminal: it runs from a copy.
    auto exited = hooks_.exited;
    if (exited) exited(code);
}

Result<void> Pty::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return std::unexpected(Error{"POSIX", errno, std::strerror(errno)});
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

void Pty::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 1, 1000));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void Pty::close() {
    {
        std::lock_guard guard(lock_);
        if (closing_) return;
        closing_ = true;
    }
    ::kill(-pid_, SIGHUP);
    ::kill(pid_, SIGHUP);
    // A program that ignores the hang-up is killed 5 s later, unless it ended meanwhile.
    int pid = pid_;
    std::thread([pid] {
        for (int i = 0; i < 50; ++i) {
            if (::kill(pid, 0) != 0) return;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }).detach();
}

Pty::~Pty() {
    close();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
    if (master_ >= 0) ::close(master_);
}

}  // namespace kn::process
