#pragma once
// A program in a pseudo-terminal: its output read on a thread of its own, input written to it, its
// window size, and its end. Used for the technicians' shells on this computer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"

namespace kn::process {

class Pty {
public:
    struct Hooks {
        // Bytes the program wrote, on the reader thread, in arrival order.
        std::function<void(std::string bytes)> output;
        // The program ended: its exit code, -1 when a signal ended it. On the reader thread, once,
        // after the last output.
        std::function<void(int code)> exited;
    };

    // Starts the program with exactly these arguments (argv[0] is the program) and the extra
    // environment entries ("NAME=value"), in the folder, on a terminal of that size.
    static Result<std::shared_ptr<Pty>> start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              const std::filesystem::path& folder, int columns, int rows, Hooks hooks);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Any thread.
    Result<void> write(std::string_view bytes);
    void resize(int columns, int rows);
    // Hangs up the terminal: SIGHUP, then SIGKILL 5 s later to the program's process group when it is
    // still there. The exited hook still runs.
    void close();
    int pid() const { return pid_; }

private:
    Pty() = default;
    void readLoop();

    int master_ = -1;
    int pid_ = 0;
    Hooks hooks_;
    std::mutex lock_;
    bool closing_ = false;
    std::thread reader_;
};

}  // namespace kn::process
