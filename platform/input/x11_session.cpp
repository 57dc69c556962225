#include "platform/input/x11_session.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

#include "platform/xcb/connection.h"

namespace kn::input {

namespace {

using xcb::Connection;

}  // namespace

std::set<int> injectionDeviceIDs(const std::optional<std::string>& display) {
    Connection x(display);
    std::set<int> ids;
    if (!x.c) return ids;
    auto version = xcb_input_xi_query_version_reply(x.c, xcb_input_xi_query_version(x.c, 2, 0), nullptr);
    if (!version) return ids;
    std::free(version);
    auto reply = xcb_input_xi_query_device_reply(x.c, xcb_input_xi_query_device(x.c, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply) return ids;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it)) {
        std::string name(xcb_input_xi_device_info_name(it.data),
                         static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
        if (name.find("XTEST") != std::string::npos) ids.insert(it.data->deviceid);
    }
    std::free(reply);
    return ids;
}

std::optional<std::int32_t> xsettingsInteger(std::string_view s, std::string_view name) {
    // Byte order, three pad bytes, serial, count; then each setting: type, pad, name length, name padded
    // to four bytes, last-change serial, and a value of its type.
    if (s.size() < 12) return std::nullopt;
    bool big = s[0] == 1;
    auto u16 = [&](std::size_t at) {
        auto a = static_cast<std::uint8_t>(s[at]), b = static_cast<std::uint8_t>(s[at + 1]);
        return static_cast<std::uint32_t>(big ? a << 8 | b : b << 8 | a);
    };
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            auto byte = static_cast<std::uint8_t>(s[at + (big ? i : 3 - i)]);
            v = v << 8 | byte;
        }
        return v;
    };
    auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    std::uint32_t count = u32(8);
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 4 > s.size()) return std::nullopt;
        auto type = static_cast<std::uint8_t>(s[at]);
        std::size_t nameLength = u16(at + 2);
        std::size_t valueAt = at + 4 + pad4(nameLength) + 4;
        if (valueAt > s.size()) return std::nullopt;
        std::string_view settingName = s.substr(at + 4, nameLength);
        std::size_t valueSize;
        if (type == 0) {
            valueSize = 4;
        } else if (type == 1) {
            if (valueAt + 4 > s.size()) return std::nullopt;
            valueSize = 4 + pad4(u32(valueAt));
        } else if (type == 2) {
            valueSize = 8;
        } else {
            return std::nullopt;
        }
        if (valueSize > s.size() - valueAt) return std::nullopt;
        if (type == 0 && settingName == name) return static_cast<std::int32_t>(u32(valueAt));
        at = valueAt + valueSize;
    }
    return std::nullopt;
}

double doubleClickInterval(const std::optional<std::string>& display) {
    constexpr double kDefault = 0.4;
    Connection x(display);
    if (!x.c) return kDefault;
    std::string selection = "_XSETTINGS_S" + std::to_string(x.screen);
    auto owner = xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.atom(selection.c_str())), nullptr);
    if (!owner) return kDefault;
    xcb_window_t window = owner->owner;
    std::free(owner);
    if (window == XCB_NONE) return kDefault;
    xcb_atom_t settings = x.atom("_XSETTINGS_SETTINGS");
    auto ms = xsettingsInteger(x.property(window, settings, settings), "Net/DoubleClickTime");
    if (!ms || *ms <= 0 || *ms > 5000) return kDefault;
    return *ms / 1000.0;
}

void resetScreenSaver(const std::optional<std::string>& display) {
    Connection x(display);
    if (!x.c) return;
    xcb_force_screen_saver(x.c, XCB_SCREEN_SAVER_RESET);
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

std::optional<int> focusedWindowProcess(const std::optional<std::string>& display) {
    Connection x(display);
    if (!x.c) return std::nullopt;
    xcb_window_t window = XCB_NONE;
    std::string active = x.property(x.root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    if (active.size() == 4) std::memcpy(&window, active.data(), 4);
    if (window == XCB_NONE) {
        auto focus = xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr);
        if (focus) window = focus->focus;
        std::free(focus);
    }
    xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    // The focus may sit on a child of the application's window: walk up to the one that names its process.
    for (int depth = 0; depth < 32 && window != XCB_NONE && window != x.root && window != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
        std::string pid = x.property(window, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (pid.size() == 4) {
            std::uint32_t value;
            std::memcpy(&value, pid.data(), 4);
            if (value > 0) return static_cast<int>(value);
        }
        auto tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, window), nullptr);
        if (!tree) break;
        window = tree->parent;
        std::free(tree);
    }
    return std::nullopt;
}

}  // namespace kn::input
