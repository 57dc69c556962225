#include "platform/desktop/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <thread>

#include "platform/log/log.h"

extern char** environ;

namespace kn::desktop {

namespace {

// Starts the program found in PATH with the arguments (no shell) and reaps it when it ends.
bool spawnDetached(const char* const* argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace

bool openURL(const std::string& address) {
    // An address that starts with "-" would be read as an option of the opener.
    if (address.empty() || address.front() == '-') return false;
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    // The opener ends as soon as it has handed the address on.
    if (spawnDetached(argv)) return true;
    log::write("desktop", "xdg-open couldn't be started");
    return false;
}

bool openNotificationSettings() {
    static const char* const gnome[] = {"gnome-control-center", "notifications", nullptr};
    static const char* const kde[] = {"systemsettings", "kcm_notifications", nullptr};
    static const char* const xfce[] = {"xfce4-notifyd-config", nullptr};
    for (const char* const* argv : {gnome, kde, xfce})
        if (spawnDetached(argv)) return true;
    log::write("desktop", "no notification settings program could be started");
    return false;
}

}  // namespace kn::desktop
