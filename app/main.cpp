// The program's entry: picks the route (command-line mode, login-window agent or the application).

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/version.h"

int main(int argc, char** argv) {
    const char* route = "application";
    if (argc > 1 && std::string_view(argv[1]) == "--cli") {
        route = "command line";
    } else {
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == "--login-window") route = "login window";
    }
    std::printf("Kestrelon %s (%s): %s\n", kn::kVersion, kn::kBuild, route);
    return 0;
}
