#include "platform/desktop/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <thread>

#include "platform/log/log.h"

extern char** environ;

namespace kn::desktop {

bool openURL(const std::string& address) {
    // An address that starts with "-" would be read as an option of the opener.
    if (address.empty() || address.front() == '-') return false;
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        log::write("desktop", "xdg-open couldn't be started");
        return false;
    }
    // The opener ends as soon as it has handed the address on; reap it so it leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace kn::desktop
