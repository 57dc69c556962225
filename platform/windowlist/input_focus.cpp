#include "platform/windowlist/input_focus.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/xcb/connection.h"

namespace kn::windowlist {

namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

// Window trees are shallow; a loop in a broken server answer must not spin.
constexpr int kMaxDepth = 64;

}  // namespace

std::optional<int> focusedWindowPID(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    auto focus = owned(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    if (!focus) return std::nullopt;
    xcb_window_t window = focus->focus;
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE) return std::nullopt;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == x.root) return std::nullopt;
        std::string value = x.property(window, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (value.size() == 4) {
            std::uint32_t pid;
            std::memcpy(&pid, value.data(), 4);
            if (pid > 0 && pid <= 0x7FFFFFFF) return static_cast<int>(pid);
        }
        auto tree = owned(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, window), nullptr));
        if (!tree) return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<bool> keyboardGrabbed(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    auto grab = owned(xcb_grab_keyboard_reply(
        x.c, xcb_grab_keyboard(x.c, 0, x.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    if (!grab) return std::nullopt;
    if (grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(x.c, XCB_CURRENT_TIME);
        xcb_flush(x.c);
        return false;
    }
    return grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

}  // namespace kn::windowlist
