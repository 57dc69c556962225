#pragma once
// A pipe that the process which started this one handed over, named by an environment variable that
// holds its descriptor number. A starter (a test, the run script) reads lines from it that it would
// otherwise have to scrape off the screen; nothing written there reaches a log or a file.

#include <memory>
#include <string_view>

namespace kn::process {

class ParentPipe {
public:
    // Takes the descriptor that the variable names, once: the variable is removed from the environment
    // and the descriptor closes on exec, so that no program this process starts inherits either. Its
    // status flags stay as the starter made them (they are shared with the starter's end); a starter
    // that stops reading still cannot stall this process, as a line goes only when it fits. Empty when the
    // variable is unset, is no plain number or names no open descriptor that can be written.
    static std::unique_ptr<ParentPipe> take(const char* variable);

    ParentPipe(const ParentPipe&) = delete;
    ParentPipe& operator=(const ParentPipe&) = delete;
    ~ParentPipe();

    // Writes the text and a line feed in one write. False when the reader is gone (without the
    // SIGPIPE that would end this process), when the pipe is full or on any other error: the line is
    // then dropped, never half written.
    bool writeLine(std::string_view text);

private:
    explicit ParentPipe(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kn::process
