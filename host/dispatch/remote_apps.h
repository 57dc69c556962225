#pragma once
// The technician's Force Quit sheet on this computer: the running applications as the "apps" message,
// and quitting one of them by force. The applications are the X clients with a top-level window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apps/running_apps.h"
#include "platform/base/json.h"

namespace kn::RemoteApps {

// {"t": "apps", "list": [{"pid", "name", "hidden"}]}: every application but this program (ownPID), by
// name (a stable sort; "?" for one without a name). Applications without a process ID cannot be
// quit by it and are left out.
Json runningAppsMessage(const std::vector<apps::RunningApp>& running, int ownPID);

// Quits the application of that process by force (through `quit`), unless it is this program or no
// application; answers its name when a quit was asked.
std::optional<std::string> forceQuit(int pid, const std::vector<apps::RunningApp>& running, int ownPID,
                                     const std::function<void(const apps::RunningApp&)>& quit);

}  // namespace kn::RemoteApps
