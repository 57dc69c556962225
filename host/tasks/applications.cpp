#include "host/tasks/applications.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/tasks/host_tasks.h"
#include "platform/dispatch/dispatch.h"

namespace kn::HostTasks {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The desktop entry's own Name (not a translation), empty when it has none.
std::string desktopName(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (line.starts_with("[")) inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.starts_with("Name=")) return line.substr(5);
    }
    return {};
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

constexpr double kQuitWatch = 10;
constexpr double kQuitStep = 0.5;

void watchQuit(std::vector<apps::RunningApp> matches, std::shared_ptr<double> elapsed, End end) {
    std::vector<std::string> remaining;
    for (const auto& app : matches)
        if (!apps::hasEnded(app)) remaining.push_back(app.className.empty() ? app.instance : app.className);
    if (!remaining.empty() && *elapsed < kQuitWatch) {
        *elapsed += kQuitStep;
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(500), [matches = std::move(matches), elapsed,
                                                                          end = std::move(end)]() mutable {
            watchQuit(std::move(matches), elapsed, std::move(end));
        });
        return;
    }
    if (!remaining.empty()) return end("Still open (it may be asking something): " + joined(remaining) + ".", 1);
    std::vector<std::string> all;
    for (const auto& app : matches) all.push_back(app.className.empty() ? app.instance : app.className);
    end("Quit: " + joined(all) + ".", 0);
}

}  // namespace

std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome) folders.push_back(std::string(dataHome) + "/applications");
    else if (home && *home) folders.push_back(std::string(home) + "/.local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t end = dirs.find(':', from);
        if (end == std::string::npos) end = dirs.size();
        if (end > from) folders.push_back(dirs.substr(from, end - from) + "/applications");
        from = end + 1;
    }
    return folders;
}

std::optional<std::string> findDesktopFile(const std::string& app, bool byName, const std::vector<std::string>& folders) {
    std::string wanted = lower(app);
    if (!byName && wanted.ends_with(".desktop")) wanted.resize(wanted.size() - 8);
    for (const auto& folder : folders) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".desktop") continue;
            // The file ID: the path below the folder with "/" as "-", without ".desktop".
            std::string id = fs::relative(it->path(), folder, ec).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            bool match = byName ? lower(desktopName(it->path())) == wanted || lower(id) == wanted : lower(id) == wanted;
            if (match) return it->path().string();
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> openCommand(const std::string& app, const std::vector<std::string>& folders) {
    bool identifier = app.find('.') != std::string::npos && app.find(' ') == std::string::npos &&
                      app.find('/') == std::string::npos;
    if (!identifier && app.starts_with("/")) return std::vector<std::string>{"xdg-open", app};
    std::string name = app;
    if (!identifier && lower(name).ends_with(".app")) name.resize(name.size() - 4);
    auto file = findDesktopFile(name, !identifier, folders);
    if (!file) return std::nullopt;
    return std::vector<std::string>{"gio", "launch", *file};
}

std::pair<std::string, int> reportOpened(int status, const std::string& output, const std::string& app) {
    if (status == 0) return {"Opened \u201C" + app + "\u201D.", 0};
    std::string text = "\u201C" + app + "\u201D isn't on this computer.";
    if (!output.empty()) text += "\n" + output;
    return {text, status};
}

void openApp(const std::string& app, End end) {
    if (app.empty()) return end("No app given.", 2);
    auto command = openCommand(app, applicationFolders());
    if (!command) {
        auto [text, code] = reportOpened(1, "", app);
        return end(text, code);
    }
    std::string program = command->front();
    command->erase(command->begin());
    runTool(program, std::move(*command), true, [app, end = std::move(end)](int status, std::string output) {
        auto [text, code] = reportOpened(status, output, app);
        end(text, code);
    });
}

bool appMatches(const apps::RunningApp& running, const std::string& app, const std::string& name) {
    std::string wanted = lower(app);
    if (!running.instance.empty() && lower(running.instance) == wanted) return true;
    if (!running.className.empty() && lower(running.className) == name) return true;
    if (!running.executable.empty() && running.executable == app) return true;
    if (!running.executable.empty() && lower(fs::path(running.executable).stem().string()) == name) return true;
    return false;
}

void quitApp(const std::string& app, bool force, End end) {
    std::string name = lower(app);
    for (std::size_t at; (at = name.find(".app")) != std::string::npos;) name.erase(at, 4);
    std::vector<apps::RunningApp> matches;
    for (auto& running : apps::runningApps())
        if (appMatches(running, app, name)) matches.push_back(std::move(running));
    if (matches.empty()) return end("\u201C" + app + "\u201D isn't running.", 1);
    for (const auto& running : matches) {
        if (force) apps::forceQuit(running);
        else apps::requestClose(running);
    }
    watchQuit(std::move(matches), std::make_shared<double>(0), std::move(end));
}

}  // namespace kn::HostTasks
