#include "platform/xcb/connection.h"

#include <cstdlib>
#include <cstring>

namespace kn::xcb {

Connection::Connection(const std::optional<std::string>& display) {
    c = xcb_connect(display ? display->c_str() : nullptr, &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root = it.data->root;
}

Connection::~Connection() {
    if (c) xcb_disconnect(c);
}

xcb_atom_t Connection::atom(const char* name) const {
    auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

std::string Connection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longs) const {
    auto reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, longs), nullptr);
    if (!reply) return {};
    std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return bytes;
}

}  // namespace kn::xcb
