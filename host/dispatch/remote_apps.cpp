#include "host/dispatch/remote_apps.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace kn::RemoteApps {

namespace {
std::string nameOf(const apps::RunningApp& app) {
    if (!app.className.empty()) return app.className;
    if (!app.instance.empty()) return app.instance;
    return "?";
}
}  // namespace

Json runningAppsMessage(const std::vector<apps::RunningApp>& running, int ownPID) {
    std::vector<const apps::RunningApp*> shown;
    for (const auto& app : running)
        if (app.pid > 0 && app.pid != ownPID) shown.push_back(&app);
    std::stable_sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return nameOf(*a) < nameOf(*b); });
    Json list = Json::array();
    for (auto* app : shown) list.push_back(Json{{"pid", app->pid}, {"name", nameOf(*app)}, {"hidden", false}});
    return Json{{"t", "apps"}, {"list", std::move(list)}};
}

std::optional<std::string> forceQuit(int pid, const std::vector<apps::RunningApp>& running, int ownPID,
                                     const std::function<void(const apps::RunningApp&)>& quit) {
    if (pid <= 0 || pid == ownPID) return std::nullopt;
    auto it = std::find_if(running.begin(), running.end(), [pid](auto& app) { return app.pid == pid; });
    if (it == running.end()) return std::nullopt;
    std::string name = nameOf(*it);
    log::write("host", fmt::format("force quit {} ({}) for the technician", name, pid));
    if (quit) quit(*it);
    return name;
}

}  // namespace kn::RemoteApps
