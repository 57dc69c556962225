#include "platform/windowlist/window_at_point.h"
#include "platform/windowlist/window_class.h"
#include "platform/windowlist/window_records.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/xcb/connection.h"

namespace kn::windowlist {

namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

std::optional<std::uint32_t> cardinal(const xcb::Connection& x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    std::string value = x.property(window, name, type, 1);
    if (value.size() != 4) return std::nullopt;
    std::uint32_t out;
    std::memcpy(&out, value.data(), 4);
    return out;
}

std::vector<xcb_atom_t> atoms(const xcb::Connection& x, xcb_window_t window, xcb_atom_t name) {
    std::string value = x.property(window, name, XCB_ATOM_ATOM, 64);
    std::vector<xcb_atom_t> out(value.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), value.data(), out.size() * 4);
    return out;
}

// Top-level windows, bottom to top: the window manager's stacking list, else the root's children.
std::vector<xcb_window_t> stackedWindows(const xcb::Connection& x) {
    std::vector<xcb_window_t> windows;
    auto stacking = x.property(x.root, x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    windows.resize(stacking.size() / 4);
    if (!windows.empty()) {
        std::memcpy(windows.data(), stacking.data(), windows.size() * 4);
        return windows;
    }
    auto tree = owned(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr));
    if (!tree) return windows;
    auto* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    return windows;
}

std::optional<WindowFrame> frameOf(const xcb::Connection& x, xcb_window_t window) {
    auto g = owned(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
    auto p = owned(xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, window, x.root, 0, 0), nullptr));
    if (!g || !p) return std::nullopt;
    return WindowFrame{p->dst_x, p->dst_y, g->width, g->height};
}

}  // namespace

std::optional<WindowAtPoint> windowAtPoint(int x0, int y0, int ownPID, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID"), opacity = x.atom("_NET_WM_WINDOW_OPACITY"),
                     type = x.atom("_NET_WM_WINDOW_TYPE"), desktopType = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t above[] = {x.atom("_NET_WM_WINDOW_TYPE_DOCK"), x.atom("_NET_WM_WINDOW_TYPE_MENU"),
                                x.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"), x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                                x.atom("_NET_WM_WINDOW_TYPE_TOOLTIP"), x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                                x.atom("_NET_WM_WINDOW_TYPE_COMBO"), x.atom("_NET_WM_WINDOW_TYPE_DND")};
    auto windows = stackedWindows(x);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t w = *it;
        auto a = owned(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, w), nullptr));
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || a->override_redirect)
            continue;
        auto frame = frameOf(x, w);
        if (!frame || x0 < frame->x || y0 < frame->y || x0 >= frame->x + frame->width || y0 >= frame->y + frame->height)
            continue;
        if (auto o = cardinal(x, w, opacity, XCB_ATOM_CARDINAL); o && *o == 0) continue;
        WindowAtPoint found{w, std::nullopt, false};
        if (auto pid = cardinal(x, w, pidAtom, XCB_ATOM_CARDINAL); pid && *pid > 0 && *pid <= 0x7FFFFFFF)
            found.pid = static_cast<int>(*pid);
        if (found.pid && *found.pid == ownPID) continue;
        bool floating = false;
        for (xcb_atom_t t : atoms(x, w, type)) {
            if (t == XCB_ATOM_NONE) continue;
            if (t == desktopType) found.desktop = true;
            for (xcb_atom_t f : above) floating = floating || t == f;
        }
        if (floating) continue;
        return found;
    }
    return std::nullopt;
}

std::string windowClass(xcb_connection_t* c, xcb_window_t window) {
    auto cls = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!cls) return {};
    const int length = xcb_get_property_value_length(cls.get());
    if (length <= 0) return {};
    // "instance\0class\0"
    const std::string value(static_cast<const char*>(xcb_get_property_value(cls.get())), static_cast<std::size_t>(length));
    const std::string instance = value.substr(0, value.find('\0'));
    const auto at = value.find('\0');
    std::string klass = at == std::string::npos ? std::string() : value.substr(at + 1);
    klass = klass.substr(0, klass.find('\0'));
    return klass.empty() ? instance : klass;
}

std::vector<ListedWindow> windowsFrontToBack(const std::optional<std::string>& display) {
    std::vector<ListedWindow> out;
    xcb::Connection x(display);
    if (!x.c) return out;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID"), type = x.atom("_NET_WM_WINDOW_TYPE"),
                     desktopType = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), netName = x.atom("_NET_WM_NAME"),
                     utf8 = x.atom("UTF8_STRING");
    auto windows = stackedWindows(x);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto a = owned(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, *it), nullptr));
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
        auto types = atoms(x, *it, type);
        if (desktopType != XCB_ATOM_NONE && std::find(types.begin(), types.end(), desktopType) != types.end()) continue;
        auto frame = frameOf(x, *it);
        if (!frame) continue;
        ListedWindow w{*it, windowClass(x.c, *it), std::nullopt, frame->width, frame->height};
        w.title = x.property(*it, netName, utf8, 256);
        if (w.title.empty()) w.title = x.property(*it, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 256);
        w.title = w.title.substr(0, w.title.find('\0'));
        if (auto pid = cardinal(x, *it, pidAtom, XCB_ATOM_CARDINAL); pid && *pid > 0 && *pid <= 0x7FFFFFFF)
            w.pid = static_cast<int>(*pid);
        out.push_back(std::move(w));
    }
    return out;
}

std::optional<std::vector<WindowRecord>> windowRecordsFrontToBack(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID"), opacity = x.atom("_NET_WM_WINDOW_OPACITY");
    std::vector<WindowRecord> out;
    auto windows = stackedWindows(x);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto a = owned(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, *it), nullptr));
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
        auto frame = frameOf(x, *it);
        if (!frame) continue;
        WindowRecord record{*it, *frame, std::nullopt, std::nullopt};
        if (auto o = cardinal(x, *it, opacity, XCB_ATOM_CARDINAL)) record.alpha = double(*o) / 0xFFFFFFFFu;
        if (auto pid = cardinal(x, *it, pidAtom, XCB_ATOM_CARDINAL); pid && *pid > 0 && *pid <= 0x7FFFFFFF)
            record.pid = static_cast<int>(*pid);
        out.push_back(record);
    }
    return out;
}

bool activateWindow(std::uint32_t window, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return false;
    const bool managed = !x.property(x.root, x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1).empty();
    if (managed) {
        // Source 2: a pager's request, which window managers follow without focus-stealing rules.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x.atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    return true;
}

std::optional<WindowFrame> focusedWindowFrame(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    auto focus = owned(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    if (!focus) return std::nullopt;
    const xcb_window_t w = focus->focus;
    if (w == XCB_WINDOW_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == x.root) return std::nullopt;
    return frameOf(x, w);
}

}  // namespace kn::windowlist
