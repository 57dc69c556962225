#pragma once
// A short-lived connection to an X display for the small questions several platform layers ask (atoms,
// window properties). Not for streams of requests: each user opens one, asks and closes it.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kn::xcb {

struct Connection {
    xcb_connection_t* c = nullptr;  // null when the display could not be opened
    xcb_window_t root = 0;
    int screen = 0;

    // The display's name, or $DISPLAY when none is given.
    explicit Connection(const std::optional<std::string>& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The atom of that name, XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(const char* name) const;
    // The property's bytes, at most `longs` 32-bit units (64 KB by default); empty without an answer.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longs = 16384) const;
};

}  // namespace kn::xcb
