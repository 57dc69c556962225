#include "platform/desktop/window_state.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/xcb/connection.h"

namespace kn::desktop {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kUrgencyHint = 1u << 8;

// Waits until the server has handled what was sent, so that whoever asks next sees the change.
void settle(const xcb::Connection& x) { std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr)); }

bool isMapped(const xcb::Connection& x, xcb_window_t window) {
    auto* a = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    bool mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(a);
    return mapped;
}

std::vector<std::uint32_t> cardinals(const xcb::Connection& x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto bytes = x.property(window, name, type);
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

void clientMessage(const xcb::Connection& x, xcb_window_t window, xcb_atom_t type, std::uint32_t a, std::uint32_t b) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = a;
    event.data.data32[1] = b;
    event.data.data32[3] = 1;  // from an application
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

bool setState(std::uint32_t window, const char* stateName, bool on, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c || !window) return false;
    auto netState = x.atom("_NET_WM_STATE");
    auto state = x.atom(stateName);
    if (isMapped(x, window)) {
        clientMessage(x, window, netState, on ? 1 : 0, state);
    } else {
        auto states = cardinals(x, window, netState, XCB_ATOM_ATOM);
        std::erase(states, state);
        if (on) states.push_back(state);
        xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, netState, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
    }
    settle(x);
    return true;
}

}  // namespace

bool setSticky(std::uint32_t window, bool on, const std::optional<std::string>& display) {
    if (!setState(window, "_NET_WM_STATE_STICKY", on, display)) return false;
    // Window managers that read the desktop number instead of the state see "every desktop".
    xcb::Connection x(display);
    if (!x.c) return false;
    auto desktop = x.atom("_NET_WM_DESKTOP");
    if (isMapped(x, window)) {
        if (on) clientMessage(x, window, desktop, kAllDesktops, 0);
    } else if (on) {
        xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    } else {
        xcb_delete_property(x.c, window, desktop);
    }
    settle(x);
    return true;
}

bool setAbove(std::uint32_t window, bool on, const std::optional<std::string>& display) {
    return setState(window, "_NET_WM_STATE_ABOVE", on, display);
}

bool setUrgent(std::uint32_t window, bool on, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c || !window) return false;
    // WM_HINTS: nine 32-bit fields, the first the flags.
    auto hints = cardinals(x, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    hints.resize(9, 0);
    hints[0] = on ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints.data());
    settle(x);
    return true;
}

bool setDesktopType(std::uint32_t window, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c || !window) return false;
    auto type = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    settle(x);
    return true;
}

bool windowManagerRuns(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return false;
    auto check = x.atom("_NET_SUPPORTING_WM_CHECK");
    auto onRoot = cardinals(x, x.root, check, XCB_ATOM_WINDOW);
    if (onRoot.empty() || !onRoot[0]) return false;
    // A window manager that died leaves the root's property behind; its check window is gone then.
    auto onWindow = cardinals(x, onRoot[0], check, XCB_ATOM_WINDOW);
    return !onWindow.empty() && onWindow[0] == onRoot[0];
}

bool lowerToBottom(std::uint32_t window, const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c || !window) return false;
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(x.c, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    settle(x);
    return true;
}

}  // namespace kn::desktop
