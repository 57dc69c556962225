#include "platform/power/idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <map>
#include <mutex>

namespace kn::power {

std::optional<double> idleSeconds(const std::optional<std::string>& display) {
    // One connection per display name, kept for the process: asking opens nothing after the first time.
    static std::mutex lock;
    static std::map<std::string, Display*> connections;
    std::lock_guard guard(lock);
    const std::string key = display.value_or("");
    auto it = connections.find(key);
    if (it == connections.end()) {
        Display* d = XOpenDisplay(display ? display->c_str() : nullptr);
        int event = 0, error = 0;
        if (d && !XScreenSaverQueryExtension(d, &event, &error)) {
            XCloseDisplay(d);
            d = nullptr;
        }
        if (!d) return std::nullopt;  // not kept: a server that starts later is found then
        it = connections.emplace(key, d).first;
    }
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(it->second, DefaultRootWindow(it->second), &info)) return std::nullopt;
    return static_cast<double>(info.idle) / 1000.0;
}

}  // namespace kn::power
