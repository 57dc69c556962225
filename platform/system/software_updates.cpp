#include "platform/system/software_updates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/process/process.h"
#include "platform/process/run_tool.h"
#include "platform/system/system_info.h"

namespace kn::system {

namespace {

// Packages whose new version is only used after a restart.
bool needsRestart(std::string_view name) {
    return name.starts_with("linux-image") || name == "libc6" || name == "systemd" || name.starts_with("intel-microcode") ||
           name.starts_with("amd64-microcode");
}

bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return std::nullopt;
}

}  // namespace

bool isPackageName(std::string_view text) {
    if (text.empty() || text.size() > 200) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(text.front())) return false;
    for (char c : text)
        if (!alnum(c) && c != '.' && c != '+' && c != '-' && c != ':') return false;
    return true;
}

std::vector<SoftwareUpdate> parseUpgradable(std::string_view output) {
    std::vector<SoftwareUpdate> items;
    std::istringstream lines{std::string(output)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("[upgradable from:") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string nameAndSuites, version;
        if (!(fields >> nameAndSuites >> version)) continue;
        auto slash = nameAndSuites.find('/');
        if (slash == std::string::npos) continue;
        std::string name = nameAndSuites.substr(0, slash), suites = nameAndSuites.substr(slash + 1);
        if (!isPackageName(name)) continue;
        items.push_back({name, name, version, needsRestart(name), suites.find("security") != std::string::npos});
    }
    return items;
}

std::expected<std::vector<SoftwareUpdate>, std::string> listSoftwareUpdates() {
    auto result = process::runTool("apt", {"list", "--upgradable"}, false, {{}, {}, {"LC_ALL=C"}});
    if (result.status != 0)
        return std::unexpected(result.output.empty() ? std::string("The list of updates could not be read.") : result.output);
    return parseUpgradable(result.output);
}

InstallResult installSoftwareUpdate(const std::string& label, const std::optional<std::string>& user,
                                    const std::optional<std::string>& password,
                                    const std::function<void(const std::string&)>& progress) {
    if (!isPackageName(label)) return {false, "There is no update of that name.", false};
    std::vector<std::string> install = {"apt-get", "install", "-y", "--only-upgrade", label};
    process::ToolFeed feed;
    feed.environment = {"DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"};
    std::string pending;
    feed.output = [&](std::string_view piece) {
        pending.append(piece);
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && progress) progress(line);
        }
    };
    std::string program;
    std::vector<std::string> arguments;
    if (user && password && *user == SystemInfo().processUserName()) {
        // sudo reads the password from its input with no prompt, and forgets any earlier one.
        program = "sudo";
        arguments = {"-S", "-k", "-p", "", "--"};
        feed.input = *password + "\n";
    } else {
        // The desktop's authentication agent asks the person at this computer.
        program = "pkexec";
    }
    arguments.insert(arguments.end(), install.begin(), install.end());
    auto result = process::runTool(program, arguments, true, feed);
    InstallResult out;
    out.ok = result.status == 0;
    if (!out.ok) {
        std::string last = result.output;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        if (auto cut = last.rfind('\n'); cut != std::string::npos) last = last.substr(cut + 1);
        out.error = last.empty() ? std::string("The update could not be installed.") : last;
    }
    out.restart = out.ok && exists("/run/reboot-required");
    return out;
}

bool openSoftwareUpdateSettings() {
    for (auto [tool, args] : {std::pair<const char*, std::vector<std::string>>{"gnome-software", {"--mode=updates"}},
                              {"update-manager", {}},
                              {"plasma-discover", {"--mode", "Update"}}}) {
        if (auto path = onPath(tool)) return process::spawnDetached(*path, args).has_value();
    }
    return false;
}

}  // namespace kn::system
