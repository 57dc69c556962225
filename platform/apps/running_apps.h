#pragma once
// The applications running on the X display: clients with a mapped top-level window, told apart by the
// window's _NET_WM_PID and WM_CLASS. Asking one to quit is closing its window (WM_DELETE_WINDOW);
// forcing it is SIGKILL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kn::apps {

struct RunningApp {
    std::uint32_t window = 0;
    int pid = 0;               // 0 when the window names none
    std::string instance;      // WM_CLASS: the instance name ...
    std::string className;     // ... and the class, the application's name
    std::string executable;    // the program file, when the process can be read
};

// In the order of the window manager's client list, else of the root window's children. One entry per
// process (its first window); empty when no X display answers.
std::vector<RunningApp> runningApps(const std::optional<std::string>& display = std::nullopt);

// Asks the application to close its window, as the window manager's close button does. Answers false when
// the window takes no such request (it is then left alone).
bool requestClose(const RunningApp& app, const std::optional<std::string>& display = std::nullopt);
// Ends the process at once; without a process ID, the X server disconnects the client.
void forceQuit(const RunningApp& app, const std::optional<std::string>& display = std::nullopt);
// True once the process has ended (or, without a process ID, its window is gone).
bool hasEnded(const RunningApp& app, const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::apps
