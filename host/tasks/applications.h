#pragma once
// "open" and "quit": starting an application by its identifier, name or path, and asking the running
// ones that match to quit, watched for up to 10 seconds.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apps/running_apps.h"

namespace kn::HostTasks {

using End = std::function<void(std::string text, int code)>;

// Where to look for .desktop files: $XDG_DATA_HOME and $XDG_DATA_DIRS, each with "/applications".
std::vector<std::string> applicationFolders();
// The .desktop file whose file ID is the identifier, else (byName) whose Name is the name, ignoring case.
std::optional<std::string> findDesktopFile(const std::string& app, bool byName, const std::vector<std::string>& folders);

// The tool and its arguments that open the app text: a path with xdg-open, an identifier or a name with
// its .desktop file through gio; none when no application has that identifier or name.
std::optional<std::vector<std::string>> openCommand(const std::string& app, const std::vector<std::string>& folders);
void openApp(const std::string& app, End end);
// The end of "open" from the tool's status and output.
std::pair<std::string, int> reportOpened(int status, const std::string& output, const std::string& app);

// Whether the running application is the one the app text (and its lower-case name without ".app") means.
bool appMatches(const apps::RunningApp& running, const std::string& app, const std::string& name);
void quitApp(const std::string& app, bool force, End end);

}  // namespace kn::HostTasks
