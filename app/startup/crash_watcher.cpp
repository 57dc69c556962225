#include "app/startup/crash_watcher.h"

#include <charconv>
#include <climits>
#include <fstream>
#include <system_error>

#include "app/foundation/process_arguments.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace kn {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> marker;
std::optional<int> watcher;

std::optional<int> processIdFrom(std::string name) {
    constexpr std::string_view prefix = "running-";
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix))
        name.erase(at, prefix.size());
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int id = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;  // beyond 32 bits
    return id;
}

}  // namespace

fs::path crashMarkerFolder() { return paths::applicationSupport() / "Running"; }

void clearStaleMarkers(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto id = processIdFrom(it->path().filename().string());
        if (id && process::exists(*id)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string crashWatcherScript(int processId, const fs::path& markerFile, bool openedAfterCrash,
                               const fs::path& program) {
    const std::string pid = std::to_string(processId);
    const std::string quotedMarker = shellQuoted(markerFile.string());
    return "started=$(date +%s)\n"
           "while kill -0 " + pid + " 2>/dev/null; do sleep 3; done\n"
           "[ -e " + quotedMarker + " ] || exit 0\n"
           "rm -f " + quotedMarker + "\n"
           "[ $(( $(date +%s) - started )) -ge 30 ] || [ " + (openedAfterCrash ? "1" : "0") + " = 0 ] || exit 0\n"
           "sleep 2\n"
           "exec " + shellQuoted(program.string()) + " -openedAfterCrash YES";
}

void startCrashWatcher() {
    if (isLoginWindowAgent()) return;
    fs::path folder = crashMarkerFolder();
    (void)paths::ensureDirectory(folder, 0700);
    clearStaleMarkers(folder);

    const int self = process::currentId();
    fs::path file = folder / ("running-" + std::to_string(self));
    {
        std::ofstream out(file, std::ios::trunc);
        if (!out) return;
    }
    marker = file;

    auto program = process::executablePath();
    std::string script;
    if (program)
        script = crashWatcherScript(self, file, UserDefaults::standard().boolean("openedAfterCrash"), *program);

    auto started = program ? process::spawnDetached("/bin/sh", {"-c", script})
                           : Result<process::ProcessId>(std::unexpected(program.error()));
    if (started) {
        watcher = *started;
        log::line("Kestrelon: opened again should it end without quitting (watcher " + std::to_string(*started) + ")");
    } else {
        log::line("Kestrelon: no crash watcher: " + started.error().message);
    }
}

void stopCrashWatcher() {
    if (!marker) return;
    std::error_code ignored;
    fs::remove(*marker, ignored);
}

std::optional<int> crashWatcherProcessId() { return watcher; }

}  // namespace kn
