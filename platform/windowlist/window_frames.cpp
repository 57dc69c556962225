#include "platform/windowlist/window_frames.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/xcb/connection.h"

namespace kn::windowlist {

std::map<std::uint32_t, WindowFrame> windowFrames(const std::optional<std::string>& display) {
    std::map<std::uint32_t, WindowFrame> frames;
    xcb::Connection x(display);
    if (!x.c) return frames;
    std::vector<xcb_window_t> windows;
    auto stacking = x.property(x.root, x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    windows.resize(stacking.size() / 4);
    if (!windows.empty()) std::memcpy(windows.data(), stacking.data(), windows.size() * 4);
    if (windows.empty()) {
        auto tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr);
        if (!tree) return frames;
        auto* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    // Ask for everything first, then read the answers: one round trip for the whole list.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<xcb_translate_coordinates_cookie_t> places;
    for (auto w : windows) {
        attributes.push_back(xcb_get_window_attributes(x.c, w));
        geometries.push_back(xcb_get_geometry(x.c, w));
        places.push_back(xcb_translate_coordinates(x.c, w, x.root, 0, 0));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto a = xcb_get_window_attributes_reply(x.c, attributes[i], nullptr);
        auto g = xcb_get_geometry_reply(x.c, geometries[i], nullptr);
        auto p = xcb_translate_coordinates_reply(x.c, places[i], nullptr);
        if (a && g && p && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            frames[windows[i]] = WindowFrame{p->dst_x, p->dst_y, g->width, g->height};
        std::free(a);
        std::free(g);
        std::free(p);
    }
    return frames;
}

}  // namespace kn::windowlist
