#include "platform/desktop/desktop_picture.h"

#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/xcb/connection.h"

namespace kn::desktop {

namespace {

// A screen wider or higher than this is not one X serves; reading it would only cost memory.
constexpr int kMaxSide = 16384;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The image of a rectangle of a drawable in 32-bit pixels; none when the server gives none or another layout.
std::optional<std::vector<std::uint8_t>> readImage(const xcb::Connection& x, xcb_drawable_t drawable, int left, int top,
                                                   int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        x.c,
        xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr));
    if (!image || (image->depth != 24 && image->depth != 32)) return std::nullopt;
    auto size = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    if (size < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;
    const auto* data = xcb_get_image_data(image.get());
    return std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The part of the area that lies on a drawable placed at (dx, dy) with that size, in the drawable's coordinates.
std::optional<Box> overlap(const PictureArea& area, int dx, int dy, int width, int height) {
    int left = std::max(area.x, dx), top = std::max(area.y, dy);
    int right = std::min(area.x + area.width, dx + width), bottom = std::min(area.y + area.height, dy + height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Box{left - dx, top - dy, right - left, bottom - top};
}

std::optional<std::vector<std::uint8_t>> thumbnailOf(const xcb::Connection& x, xcb_drawable_t drawable, const Box& box,
                                                     double aspect) {
    auto pixels = readImage(x, drawable, box.x, box.y, box.width, box.height);
    if (!pixels) return std::nullopt;
    return encodeDesktopThumbnail(pixels->data(), static_cast<std::size_t>(box.width) * 4, box.width, box.height, aspect);
}

std::optional<std::vector<std::uint8_t>> fromRootPixmap(const xcb::Connection& x, const PictureArea& area, double aspect) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        auto id = x.property(x.root, x.atom(name), XCB_ATOM_PIXMAP, 1);
        if (id.size() != 4) continue;
        xcb_pixmap_t pixmap = 0;
        std::memcpy(&pixmap, id.data(), 4);
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, pixmap), nullptr));
        if (!geometry) continue;
        // The pixmap covers the whole root window from its corner.
        auto box = overlap(area, 0, 0, geometry->width, geometry->height);
        if (!box) continue;
        if (auto jpeg = thumbnailOf(x, pixmap, *box, aspect)) return jpeg;
    }
    return std::nullopt;
}

bool isDesktopWindow(const xcb::Connection& x, xcb_window_t window, xcb_atom_t typeAtom, xcb_atom_t desktopAtom) {
    auto types = x.property(window, typeAtom, XCB_ATOM_ATOM, 32);
    for (std::size_t i = 0; i + 4 <= types.size(); i += 4) {
        xcb_atom_t type = 0;
        std::memcpy(&type, types.data() + i, 4);
        if (type == desktopAtom) return true;
    }
    return false;
}

// Whether a window is shown and draws on part of the area.
bool covers(const xcb::Connection& x, xcb_window_t window, const PictureArea& area) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return false;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
    return geometry && overlap(area, geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                               geometry->height + 2 * geometry->border_width);
}

std::optional<std::vector<std::uint8_t>> fromDesktopWindow(const xcb::Connection& x, const PictureArea& area, double aspect) {
    xcb_atom_t typeAtom = x.atom("_NET_WM_WINDOW_TYPE"), desktopAtom = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    if (typeAtom == XCB_ATOM_NONE || desktopAtom == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    // Bottom first: the desktop lies below everything else.
    for (int i = 0; i < count; ++i) {
        xcb_window_t frame = children[i];
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, frame), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        // A window manager may have put the desktop window into a frame of its own.
        bool desktop = isDesktopWindow(x, frame, typeAtom, desktopAtom);
        if (!desktop) {
            Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, frame), nullptr));
            if (inner) {
                const xcb_window_t* kids = xcb_query_tree_children(inner.get());
                for (int k = 0; k < xcb_query_tree_children_length(inner.get()) && !desktop; ++k)
                    desktop = isDesktopWindow(x, kids[k], typeAtom, desktopAtom);
            }
        }
        if (!desktop) continue;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, frame), nullptr));
        if (!geometry) continue;
        auto box = overlap(area, geometry->x, geometry->y, geometry->width, geometry->height);
        if (!box) continue;
        // Without a compositor the server hands out what the screen shows, so a window in front of the
        // desktop would end up in the picture: then there is none.
        for (int j = i + 1; j < count; ++j)
            if (covers(x, children[j], area)) return std::nullopt;
        // The first desktop window on the area decides.
        return thumbnailOf(x, frame, *box, aspect);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeDesktopThumbnail(const std::uint8_t* pixels, std::size_t stride,
                                                                int width, int height, double aspect) {
    if (!pixels || width <= 0 || height <= 0 || !(aspect > 0) || !std::isfinite(aspect)) return std::nullopt;
    if (stride < static_cast<std::size_t>(width) * 4) return std::nullopt;
    // The centred part of the picture that has the aspect, widened to whole pixels.
    double cropX = 0, cropY = 0, cropW = width, cropH = height;
    if (static_cast<double>(width) / height > aspect) {
        cropW = height * aspect;
        cropX = (width - cropW) * 0.5;
    } else {
        cropH = width / aspect;
        cropY = (height - cropH) * 0.5;
    }
    int x0 = static_cast<int>(std::floor(cropX)), y0 = static_cast<int>(std::floor(cropY));
    int x1 = std::min(width, static_cast<int>(std::ceil(cropX + cropW)));
    int y1 = std::min(height, static_cast<int>(std::ceil(cropY + cropH)));
    int cw = std::max(1, x1 - x0), ch = std::max(1, y1 - y0);

    const int outW = kThumbnailWidth;
    const int outH = std::max(1, static_cast<int>(std::lround(kThumbnailWidth / aspect)));
    if (outH > kMaxSide) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 4);
    // Each thumbnail pixel is the average of the picture's pixels under it (at least the nearest one).
    for (int oy = 0; oy < outH; ++oy) {
        int sy0 = y0 + static_cast<int>(static_cast<long long>(oy) * ch / outH);
        int sy1 = std::max(sy0 + 1, y0 + static_cast<int>(static_cast<long long>(oy + 1) * ch / outH));
        for (int ox = 0; ox < outW; ++ox) {
            int sx0 = x0 + static_cast<int>(static_cast<long long>(ox) * cw / outW);
            int sx1 = std::max(sx0 + 1, x0 + static_cast<int>(static_cast<long long>(ox + 1) * cw / outW));
            std::uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (int sy = sy0; sy < sy1 && sy < height; ++sy) {
                const std::uint8_t* row = pixels + static_cast<std::size_t>(sy) * stride;
                for (int sx = sx0; sx < sx1 && sx < width; ++sx) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 4;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++n;
                }
            }
            std::uint8_t* o = out.data() + (static_cast<std::size_t>(oy) * outW + ox) * 4;
            for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(n ? (sum[c] + n / 2) / n : 0);
            o[3] = 0xFF;
        }
    }
    // A desktop that drew nothing is black: every 97th pixel is looked at.
    std::uint8_t brightest = 0;
    for (std::size_t at = 0; at + 3 < out.size(); at += 97 * 4)
        brightest = std::max({brightest, out[at], out[at + 1], out[at + 2]});
    if (brightest < 7) return std::nullopt;

    std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), out.data(), outW, outW * 4, outH, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 75, 0) != 0) {
        if (jpeg) tjFree(jpeg);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> desktopPictureJPEG(const std::optional<std::string>& display, PictureArea area) {
    if (area.width <= 0 || area.height <= 0 || area.width > kMaxSide || area.height > kMaxSide) return std::nullopt;
    xcb::Connection x(display);
    if (!x.c) return std::nullopt;
    double aspect = static_cast<double>(area.width) / std::max(area.height, 1);
    if (auto jpeg = fromRootPixmap(x, area, aspect)) return jpeg;
    return fromDesktopWindow(x, area, aspect);
}

}  // namespace kn::desktop
