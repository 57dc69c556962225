// The program's entry: picks the route (command-line mode, login-window agent or the application).

#include <cstdio>
#include <string_view>

#include "app/foundation/process_arguments.h"
#include "app/version.h"
#include "platform/defaults/user_defaults.h"

int main(int argc, char** argv) {
    kn::setProcessArguments(argc, argv);
    kn::UserDefaults::setArguments(argc, argv);
    const char* route = "application";
    if (argc > 1 && std::string_view(argv[1]) == "--cli") route = "command line";
    else if (kn::isLoginWindowAgent()) route = "login window";
    std::printf("Kestrelon %s (%s): %s\n", kn::kVersion, kn::kBuild, route);
    return 0;
}
