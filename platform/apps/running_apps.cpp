#include "platform/apps/running_apps.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/xcb/connection.h"

namespace kn::apps {

namespace {

using xcb::Connection;

bool processGone(int pid) {
    if (::kill(pid, 0) != 0) return true;
    // A child nobody reaped yet still answers signals: it has ended all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

std::vector<RunningApp> runningApps(const std::optional<std::string>& display) {
    Connection x(display);
    if (!x.c) return {};
    std::vector<xcb_window_t> windows;
    std::string list = x.property(x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (list.size() >= 4) {
        windows.resize(list.size() / 4);
        std::memcpy(windows.data(), list.data(), windows.size() * 4);
    } else if (auto tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr)) {
        auto* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    std::vector<RunningApp> apps;
    std::set<int> seen;
    for (xcb_window_t window : windows) {
        auto attributes = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
        if (!attributes) continue;
        bool shown = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect;
        std::free(attributes);
        if (!shown) continue;
        std::string wmClass = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (wmClass.empty()) continue;
        RunningApp app;
        app.window = window;
        app.instance = wmClass.c_str();
        auto second = wmClass.find('\0');
        if (second != std::string::npos && second + 1 < wmClass.size()) app.className = wmClass.c_str() + second + 1;
        std::string pid = x.property(window, pidAtom, XCB_ATOM_CARDINAL);
        if (pid.size() == 4) {
            std::uint32_t value;
            std::memcpy(&value, pid.data(), 4);
            app.pid = static_cast<int>(value);
        }
        if (app.pid > 0 && !seen.insert(app.pid).second) continue;
        if (app.pid > 0) {
            std::error_code ec;
            app.executable = std::filesystem::read_symlink("/proc/" + std::to_string(app.pid) + "/exe", ec).string();
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

bool requestClose(const RunningApp& app, const std::optional<std::string>& display) {
    Connection x(display);
    if (!x.c) return false;
    xcb_atom_t protocols = x.atom("WM_PROTOCOLS"), remove = x.atom("WM_DELETE_WINDOW");
    std::string list = x.property(app.window, protocols, XCB_ATOM_ATOM);
    bool takes = false;
    for (std::size_t i = 0; i + 4 <= list.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, list.data() + i, 4);
        takes = takes || a == remove;
    }
    if (!takes) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = app.window;
    event.type = protocols;
    event.data.data32[0] = remove;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.c, 0, app.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    return true;
}

void forceQuit(const RunningApp& app, const std::optional<std::string>& display) {
    if (app.pid > 0) {
        // The process ID is what the window says of itself: only a process of this user, and not this
        // program, is ended on its word.
        struct stat st {};
        if (app.pid != ::getpid() && ::stat(("/proc/" + std::to_string(app.pid)).c_str(), &st) == 0 &&
            st.st_uid == ::getuid())
            ::kill(app.pid, SIGKILL);
        return;
    }
    Connection x(display);
    if (!x.c) return;
    xcb_kill_client(x.c, app.window);
    free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool hasEnded(const RunningApp& app, const std::optional<std::string>& display) {
    if (app.pid > 0) return processGone(app.pid);
    Connection x(display);
    if (!x.c) return true;
    auto attributes = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, app.window), nullptr);
    bool gone = attributes == nullptr;
    std::free(attributes);
    return gone;
}

}  // namespace kn::apps
