#include "platform/desktop/desktop_picture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <cstring>

#include "testing/xvfb.h"

namespace kn::desktop {
namespace {

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &space) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d.rgb.clear();
    }
    tjDestroy(h);
    return d;
}

// A picture whose left sixth is red, the rest blue (B, G, R, X bytes).
std::vector<std::uint8_t> picture(int width, int height, std::uint8_t level = 200) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* px = &p[(static_cast<std::size_t>(y) * width + x) * 4];
            bool red = x < width / 6;
            px[0] = red ? 0 : level, px[1] = 0, px[2] = red ? level : 0, px[3] = 0;
        }
    return p;
}

TEST(DesktopPicture, CropsToTheAspectAndScalesTo320Wide) {
    struct Case {
        int width, height;
        double aspect;
        int outHeight;
        bool redAtLeft;  // the centred crop of a wide picture leaves the red sixth out
    };
    const Case cases[] = {
        {3840, 1600, 1.6, 200, false},  // cut to its centred 2560 x 1600
        {1600, 1600, 1.6, 200, true},   // cut to its centred 1600 x 1000
        {2560, 1080, 21.0 / 9.0, 137, true},
        {100, 50, 1.6, 200, true},      // enlarged
    };
    for (const auto& c : cases) {
        auto pixels = picture(c.width, c.height);
        auto jpeg = encodeDesktopThumbnail(pixels.data(), static_cast<std::size_t>(c.width) * 4, c.width, c.height, c.aspect);
        ASSERT_TRUE(jpeg) << c.width << "x" << c.height;
        auto d = decode(*jpeg);
        EXPECT_EQ(d.width, 320);
        EXPECT_EQ(d.height, c.outHeight);
        ASSERT_FALSE(d.rgb.empty());
        const std::uint8_t* leftmost = &d.rgb[(static_cast<std::size_t>(d.height / 2) * d.width + 2) * 3];
        EXPECT_EQ(leftmost[0] > 150, c.redAtLeft) << c.width << "x" << c.height;
    }
}

TEST(DesktopPicture, RefusesBlackAndEmptyPictures) {
    auto dark = picture(64, 40, 6);
    EXPECT_FALSE(encodeDesktopThumbnail(dark.data(), 64 * 4, 64, 40, 1.6));
    auto lit = picture(64, 40, 7);
    EXPECT_TRUE(encodeDesktopThumbnail(lit.data(), 64 * 4, 64, 40, 1.6));
    EXPECT_FALSE(encodeDesktopThumbnail(lit.data(), 64 * 4, 0, 40, 1.6));
    EXPECT_FALSE(encodeDesktopThumbnail(lit.data(), 64 * 4, 64, 40, 0));
    EXPECT_FALSE(encodeDesktopThumbnail(lit.data(), 10, 64, 40, 1.6));  // rows shorter than the width
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

void fill(xcb_connection_t* c, xcb_drawable_t d, int x, int y, int w, int h, std::uint32_t rgb) {
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, d, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h)};
    xcb_poly_fill_rectangle(c, d, gc, 1, &r);
    xcb_free_gc(c, gc);
}

TEST(DesktopPicture, ReadsTheRootPixmapElseTheDesktopWindowButNothingInFront) {
    testing::Xvfb server(640, 400);
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    const PictureArea area{0, 0, 640, 400};
    // An empty desktop has no picture.
    EXPECT_FALSE(desktopPictureJPEG(server.display(), area));

    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // A desktop window (green) with a window in front of it (white) that must not show.
    xcb_window_t desk = xcb_generate_id(c);
    std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, desk, screen->root, 0, 0, 640, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, desk, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    xcb_map_window(c, desk);
    xcb_window_t front = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, front, screen->root, 0, 0, 640, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, front);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    fill(c, desk, 0, 0, 640, 400, 0x00C000);
    fill(c, front, 0, 0, 640, 400, 0xFFFFFF);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The server would hand out the window in front, so nothing is given while one covers the area.
    EXPECT_FALSE(desktopPictureJPEG(server.display(), area));
    xcb_unmap_window(c, front);
    fill(c, desk, 0, 0, 640, 400, 0x00C000);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    auto fromWindow = desktopPictureJPEG(server.display(), area);
    ASSERT_TRUE(fromWindow);
    auto w = decode(*fromWindow);
    EXPECT_EQ(w.width, 320);
    EXPECT_EQ(w.height, 200);
    EXPECT_GT(w.rgb[(100 * 320 + 100) * 3 + 1], 150);

    // A wallpaper setter's root pixmap (red left half, blue right half) comes first; the area picks its half.
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 640, 400);
    fill(c, pixmap, 0, 0, 320, 400, 0xE00000);
    fill(c, pixmap, 320, 0, 320, 400, 0x0000E0);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    auto right = desktopPictureJPEG(server.display(), PictureArea{320, 0, 320, 400});
    ASSERT_TRUE(right);
    auto r = decode(*right);
    EXPECT_EQ(r.height, 400);  // aspect 0.8
    const std::uint8_t* middle = &r.rgb[(static_cast<std::size_t>(r.height / 2) * 320 + 160) * 3];
    EXPECT_LT(middle[0], 60);
    EXPECT_GT(middle[2], 150);
    xcb_disconnect(c);
}

}  // namespace
}  // namespace kn::desktop
