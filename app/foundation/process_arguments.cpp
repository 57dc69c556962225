#include "app/foundation/process_arguments.h"

#include <algorithm>

namespace kn {
namespace {
std::vector<std::string>& stored() {
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

void setProcessArguments(int argc, const char* const* argv) { stored().assign(argv, argv + argc); }

const std::vector<std::string>& processArguments() { return stored(); }

bool isLoginWindowAgent() {
    static const bool agent = std::ranges::find(stored(), "--login-window") != stored().end();
    return agent;
}

}  // namespace kn
