#include "testing/x_client.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kn::testing {
namespace {
xcb_connection_t* conn(void* c) { return static_cast<xcb_connection_t*>(c); }
}  // namespace

XClient::XClient(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    c_ = c;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, root_, 0, nullptr);
}

XClient::~XClient() {
    if (c_) xcb_disconnect(conn(c_));
}

std::uint32_t XClient::window(int x, int y, int width, int height,
                              const std::function<std::uint32_t(int, int)>& pixel) {
    auto c = conn(c_);
    xcb_window_t w = xcb_generate_id(c);
    std::uint32_t values[] = {0, 1};  // black background, override-redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root_, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    paint(w, width, height, pixel);
    return w;
}

void XClient::paint(std::uint32_t w, int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
    auto c = conn(c_);
    // Put the pixels in rows of bands small enough for one request.
    int band = std::max(1, 65536 / width);
    for (int top = 0; top < height; top += band) {
        int rows = std::min(band, height - top);
        std::vector<std::uint32_t> data(std::size_t(width) * rows);
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < width; ++col) data[std::size_t(r) * width + col] = pixel(col, top + r);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc_, width, rows, 0, top, 0, 24, data.size() * 4,
                      reinterpret_cast<const std::uint8_t*>(data.data()));
    }
    sync();
}

void XClient::fill(std::uint32_t window, int x, int y, int width, int height, std::uint32_t rgb) {
    auto c = conn(c_);
    xcb_change_gc(c, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(width), std::uint16_t(height)};
    xcb_poly_fill_rectangle(c, window, gc_, 1, &r);
    sync();
}

void XClient::raise(std::uint32_t window) {
    std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn(c_), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void XClient::unmap(std::uint32_t window) {
    xcb_unmap_window(conn(c_), window);
    sync();
}

void XClient::fakeMotion(int x, int y) {
    xcb_test_fake_input(conn(c_), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
    sync();
}

void XClient::warp(int x, int y) {
    xcb_warp_pointer(conn(c_), XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    sync();
}

void XClient::setCursorGlyph(int glyph) {
    auto c = conn(c_);
    xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    xcb_change_window_attributes(c, root_, XCB_CW_CURSOR, &cursor);
    xcb_close_font(c, font);
    sync();
}

void XClient::setRootProperty(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto c = conn(c_);
    auto atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
    if (!atom) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root_, atom->atom, XCB_ATOM_CARDINAL, 8, bytes.size(), bytes.data());
    std::free(atom);
    sync();
}

void XClient::sync() {
    auto c = conn(c_);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace kn::testing
