#pragma once
// The system's waiting software updates (the package manager's upgradable packages): listing them and
// installing one with administrator rights. The tools run with argument lists, never a shell line.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::system {

struct SoftwareUpdate {
    std::string label;    // the package's name, which installs it
    std::string title;
    std::string version;  // the version that would be installed
    bool restart = false;      // the computer must restart to use it (kernel, C library, init)
    bool recommended = false;  // a security update
};

// The lines of "apt list --upgradable": "name/suites version arch [upgradable from: old]"; other lines
// are skipped.
std::vector<SoftwareUpdate> parseUpgradable(std::string_view output);

// Whether the text is a package's name (so it cannot be read as an option or a path by the tools).
bool isPackageName(std::string_view text);

// Blocks: call it off the main queue. An error text when the list could not be read.
std::expected<std::vector<SoftwareUpdate>, std::string> listSoftwareUpdates();

struct InstallResult {
    bool ok = false;
    std::optional<std::string> error;
    bool restart = false;  // the system asks for a restart now
};

// Installs one waiting update (blocks). With a user and password given, and the user being the one this
// process runs as, the password goes to sudo on its standard input; otherwise the system's own
// authentication agent asks the person at this computer for an administrator's password. Each line of
// the tool's output goes to `progress`.
InstallResult installSoftwareUpdate(const std::string& label, const std::optional<std::string>& user,
                                    const std::optional<std::string>& password,
                                    const std::function<void(const std::string&)>& progress);

// Opens the desktop's software update window when one is installed; false when none is.
bool openSoftwareUpdateSettings();

}  // namespace kn::system
