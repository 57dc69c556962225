#include "platform/desktop/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace kn::desktop {
namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "wayland;xcb:option=1" -> {"wayland", "xcb"}: Qt tries each name of a ";" list in turn, and what
// follows a ":" is the plugin's options.
std::vector<std::string> pluginNames(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        auto end = list.find(';');
        std::string_view item = list.substr(0, end);
        item = item.substr(0, item.find(':'));
        if (!item.empty()) names.emplace_back(item);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return names;
}

bool isWayland(const std::string& name) { return name.starts_with("wayland"); }

bool canOpenX(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool opened = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return opened;
}

}  // namespace

DisplayEnvironment currentDisplayEnvironment(int argc, const char* const* argv) {
    DisplayEnvironment environment;
    environment.platform = environmentValue("QT_QPA_PLATFORM");
    // Qt reads "-platform NAME" (or "--platform NAME") before the variable.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!argv[i] || !argv[i + 1]) continue;
        std::string_view word = argv[i];
        if (word == "-platform" || word == "--platform") {
            environment.platform = argv[i + 1];
            break;
        }
    }
    environment.display = environmentValue("DISPLAY");
    environment.waylandDisplay = environmentValue("WAYLAND_DISPLAY");
    environment.sessionType = environmentValue("XDG_SESSION_TYPE");
    return environment;
}

std::optional<std::string> displayProblem(const DisplayEnvironment& environment,
                                          const std::function<bool(const std::string&)>& openX) {
    auto candidates = pluginNames(environment.platform);
    if (candidates.empty()) {
        // Qt's own choice when nothing names a plugin: Wayland first in a Wayland session, X otherwise.
        if (!environment.waylandDisplay.empty() || environment.sessionType == "wayland")
            candidates = {"wayland", "xcb"};
        else
            candidates = {"xcb"};
    }
    for (const auto& name : candidates) {
        if (isWayland(name)) {
            if (!environment.waylandDisplay.empty()) return std::nullopt;
        } else if (name == "xcb") {
            if (!environment.display.empty() && openX(environment.display)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (environment.display.empty() && environment.waylandDisplay.empty())
        return "Kestrelon: there is no display to show its windows on (neither DISPLAY nor WAYLAND_DISPLAY "
               "is set); start it in a desktop session, or with make run, which starts a virtual display.";
    if (!environment.display.empty())
        return "Kestrelon: the display " + environment.display +
               " cannot be opened (its X server does not answer or refuses this program); start it in a "
               "desktop session, or with make run, which starts a virtual display.";
    return "Kestrelon: there is no X display to show its windows on (DISPLAY is not set, and the platform "
           "plugin " + environment.platform + " needs one); start it in a desktop session, or with make run, "
           "which starts a virtual display.";
}

std::optional<std::string> displayProblem(int argc, const char* const* argv) {
    return displayProblem(currentDisplayEnvironment(argc, argv), canOpenX);
}

}  // namespace kn::desktop
