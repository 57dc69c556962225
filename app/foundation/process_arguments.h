#pragma once
// The process's arguments, kept once by main() for the parts that ask how the process was started.

#include <string>
#include <vector>

namespace kn {

// Keeps the arguments, the program path included. Call it first thing in main.
void setProcessArguments(int argc, const char* const* argv);
const std::vector<std::string>& processArguments();

// True when the process runs as the login-window agent: some argument, the program path included,
// is exactly "--login-window". Decided on first use.
bool isLoginWindowAgent();

}  // namespace kn
