#include "testing/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace kn::testing {
namespace {

int runArgs(const std::vector<std::string>& args, const std::string& display) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        setpgid(0, 0);
        int writeEnd = dup(fds[1]);  // without close-on-exec, so that Xvfb inherits it
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::string fd = std::to_string(writeEnd);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", "+extension", "XTEST", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && read(fds[0], &c, 1) == 1) {
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

int Xvfb::run(const std::string& program, const std::string& args) const {
    std::vector<std::string> argv{program};
    std::istringstream in(args);
    for (std::string word; in >> word;) argv.push_back(word);
    return runArgs(argv, display_);
}

bool Xvfb::setMonitors(const std::string& first, const std::string& second) const {
    // "WxH+X+Y" becomes xrandr's "W/mmW x H/mmH + X + Y" with an arbitrary physical size.
    auto geometry = [](const std::string& g) {
        int w = 0, h = 0, x = 0, y = 0;
        std::sscanf(g.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y);
        return std::to_string(w) + "/300x" + std::to_string(h) + "/200+" + std::to_string(x) + "+" + std::to_string(y);
    };
    // "*" makes the first monitor the primary one; it takes the output, so the output's own monitor goes.
    if (runArgs({"xrandr", "--setmonitor", "*M0", geometry(first), "screen"}, display_) != 0) return false;
    return runArgs({"xrandr", "--setmonitor", "M1", geometry(second), "none"}, display_) == 0;
}

}  // namespace kn::testing
