#include "platform/process/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <csignal>
#include <cerrno>
#include <algorithm>
#include <cstring>

extern char** environ;

namespace kn::process {

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
                   std::size_t maxOutput) {
    return runTool(program, arguments, mergeErrors, ToolFeed{}, maxOutput);
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
                   const ToolFeed& feed, std::size_t maxOutput) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {1, std::string("cannot make a pipe: ") + std::strerror(errno)};
    int in[2] = {-1, -1};
    if (!feed.input.empty() && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]), ::close(out[1]);
        return {1, std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), feed.environment.begin(), feed.environment.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = program.find('/') == std::string::npos
                     ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                     : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (in[0] >= 0) {
        ::close(in[0]);
        // Small texts (a line or two) fit the pipe; a tool that never reads them is not waited for.
        // A tool that closed its input early must not end this process: SIGPIPE is held back on this
        // thread while writing, and taken if it came.
        if (failed == 0) {
            sigset_t pipeSignal, old;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
            std::size_t done = 0;
            bool broken = false;
            while (done < feed.input.size()) {
                ssize_t n = ::write(in[1], feed.input.data() + done, feed.input.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    broken = n < 0 && errno == EPIPE;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            if (broken) {
                timespec none{0, 0};
                while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        ::close(in[1]);
    }
    if (failed != 0) {
        ::close(out[0]);
        return {1, "The tool " + program + " couldn't be started: " + std::strerror(failed) + "."};
    }
    ToolResult result;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t room = maxOutput - std::min(maxOutput, result.output.size());
        result.output.append(buffer, std::min(static_cast<std::size_t>(n), room));
        if (feed.output) feed.output(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    return result;
}

}  // namespace kn::process
