#pragma once
// Runs a command-line tool to its end and takes its output: an argument list, no shell.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::process {

struct ToolResult {
    // The exit status; 1 when the tool could not be started (the output then says why), 128 + the
    // signal when a signal ended it.
    int status = 0;
    std::string output;
};

// Runs the program (found on PATH when it names no folder) with the arguments, standard input on
// /dev/null, standard error merged into the output or thrown away. Output beyond maxOutput bytes is
// read and dropped. Blocks until the tool has ended: call it off the main queue.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
                   std::size_t maxOutput = 64u << 20);

// The same with text for the tool's standard input (written, then closed) and each piece of output
// handed to `output` as it arrives, besides being kept. Extra variables are added to the environment.
struct ToolFeed {
    std::string input;
    std::function<void(std::string_view)> output;
    std::vector<std::string> environment;  // "NAME=value"
};
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
                   const ToolFeed& feed, std::size_t maxOutput = 64u << 20);

}  // namespace kn::process
