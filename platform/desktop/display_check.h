#pragma once
// Whether the windowing system that Qt's platform plugin will use can be reached, asked before the
// application object is made: Qt ends a program whose display cannot be opened with an abort (and a
// core file), where a person needs one sentence saying what is missing.

#include <functional>
#include <optional>
#include <string>

namespace kn::desktop {

// What decides the platform plugin and its display: the plugin list from "-platform NAME" in the
// arguments or else QT_QPA_PLATFORM ("" when neither is given), DISPLAY, WAYLAND_DISPLAY and
// XDG_SESSION_TYPE.
struct DisplayEnvironment {
    std::string platform;
    std::string display;
    std::string waylandDisplay;
    std::string sessionType;
};

// Read from the process's arguments (argv[0] is skipped) and environment.
DisplayEnvironment currentDisplayEnvironment(int argc, const char* const* argv);

// The sentence to end with when none of the plugins that Qt would try can reach its display, none
// otherwise. A plugin that needs no display server (offscreen, minimal, ...) always counts as usable.
// A Wayland plugin counts as usable when WAYLAND_DISPLAY is set; the X plugin when openX(DISPLAY)
// answers true.
std::optional<std::string> displayProblem(const DisplayEnvironment& environment,
                                          const std::function<bool(const std::string&)>& openX);

// The same with the real environment, opening the X display once (and closing it again) when the X
// plugin is a candidate.
std::optional<std::string> displayProblem(int argc, const char* const* argv);

}  // namespace kn::desktop
