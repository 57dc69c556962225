#pragma once
// Inside the window list: a window's class from WM_CLASS (the class string, else the instance string;
// empty when it has none).

#include <xcb/xcb.h>

#include <string>

namespace kn::windowlist {

std::string windowClass(xcb_connection_t* c, xcb_window_t window);

}  // namespace kn::windowlist
