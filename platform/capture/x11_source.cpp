// The X11 source: MIT-SHM grabs of the root window, DAMAGE for changed areas, XFixes for the cursor
// and Composite pixmaps to paint over windows that must stay out of the picture.
//
// Every reply is checked against the size the server states before its data is read.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/capture/source.h"

namespace kn::capture {
namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

std::size_t replyBytes(const void* reply) {
    return 32 + static_cast<std::size_t>(static_cast<const xcb_generic_reply_t*>(reply)->length) * 4;
}

// Grabs larger than this are refused before any memory is asked for (16384 x 16384 pixels).
constexpr std::size_t kMaxGrabBytes = std::size_t(16384) * 16384 * 4;
// Segments that may be in use at once; a reader that holds more is holding on to old frames.
constexpr std::size_t kMaxSegments = 8;

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

struct Segment {
    std::shared_ptr<Connection> connection;
    xcb_shm_seg_t id = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ~Segment() {
        if (id) xcb_shm_detach(connection->c, id);
        if (data) shmdt(data);
        if (connection->c) xcb_flush(connection->c);
    }
};

class X11Source : public Source {
public:
    explicit X11Source(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    ~X11Source() override {
        auto c = connection_->c;
        if (damage_) xcb_damage_destroy(c, damage_);
        if (region_) xcb_xfixes_destroy_region(c, region_);
        segments_.clear();
        xcb_flush(c);
    }

    Result<void> open() {
        auto c = connection_->c;
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (!screen) return failure("the X server has no screen");
        root_ = screen->root;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        if (screen->root_depth != 24 && screen->root_depth != 32) return failure("the X screen is not 24-bit colour");
        bool thirtyTwo = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == screen->root_depth) thirtyTwo = it.data->bits_per_pixel == 32;
        if (!thirtyTwo) return failure("the X screen does not keep 32 bits per pixel");

        auto shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (shm && shm->present) {
            auto version = owned(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
            useShm_ = version != nullptr;
        }
        auto fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (fixes && fixes->present) {
            auto version = owned(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            fixes_ = version && version->major_version >= 2;
        }
        auto damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (damage && damage->present && fixes_) {
            auto version = owned(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
            if (version) {
                damage_ = xcb_generate_id(c);
                xcb_damage_create(c, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                region_ = xcb_generate_id(c);
                xcb_xfixes_create_region(c, region_, 0, nullptr);
            }
        }
        auto composite = xcb_get_extension_data(c, &xcb_composite_id);
        if (composite && composite->present) {
            auto version =
                owned(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
            composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        xcb_flush(c);
        if (xcb_connection_has_error(c)) return failure("the X connection broke");
        return {};
    }

    Rect screen() const override { return Rect{0, 0, width_, height_}; }
    bool alive() const override { return !xcb_connection_has_error(connection_->c); }

    Result<Image> grab(const Rect& area) override {
        auto c = connection_->c;
        if (xcb_connection_has_error(c)) return failure("the X connection broke", kSourceGone);
        if (area.empty() || area.intersected(screen()) != area) return failure("grab outside the screen");
        std::size_t bytes = std::size_t(area.width) * area.height * 4;
        if (bytes > kMaxGrabBytes) return failure("grab too large");
        drainEvents();
        Result<Image> image = useShm_ ? grabShm(area, bytes) : grabPlain(root_, area);
        if (!image) return image;
        if (!keptOut_.empty() || wallpaperHidden_) paintKeptOut(*image, area);
        return image;
    }

    std::vector<Rect> takeDamage() override {
        std::vector<Rect> rects;
        if (!damage_) return rects;
        auto c = connection_->c;
        drainEvents();
        xcb_damage_subtract(c, damage_, XCB_NONE, region_);
        auto reply = owned(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        if (!reply) return rects;
        std::size_t count = (replyBytes(reply.get()) - sizeof(xcb_xfixes_fetch_region_reply_t)) / sizeof(xcb_rectangle_t);
        count = std::min<std::size_t>(count, xcb_xfixes_fetch_region_rectangles_length(reply.get()));
        const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(reply.get());
        for (std::size_t i = 0; i < count; ++i) rects.push_back(Rect{r[i].x, r[i].y, r[i].width, r[i].height});
        if (!first_) return rects;
        first_ = false;  // what changed before the first look is not news to anyone
        return {};
    }

    Result<PointerPosition> pointer() override {
        auto c = connection_->c;
        auto reply = owned(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
        if (!reply) return failure("the pointer cannot be read");
        return PointerPosition{reply->root_x, reply->root_y};
    }

    std::optional<std::uint32_t> cursorSerial() override {
        // XFixes gives the serial only with the image; the image is small enough to read for it.
        auto image = cursorImage();
        if (!image) return std::nullopt;
        return image->serial;
    }

    Result<CursorImage> cursorImage() override {
        if (!fixes_) return failure("XFixes is missing");
        auto c = connection_->c;
        auto reply = owned(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!reply) return failure("the cursor cannot be read");
        std::size_t pixels = std::size_t(reply->width) * reply->height;
        if (sizeof(xcb_xfixes_get_cursor_image_reply_t) + pixels * 4 > replyBytes(reply.get()))
            return failure("the cursor image is shorter than its size");
        CursorImage image;
        image.width = reply->width;
        image.height = reply->height;
        image.hotX = reply->xhot;
        image.hotY = reply->yhot;
        image.serial = reply->cursor_serial;
        const std::uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        image.argb.assign(data, data + pixels);
        return image;
    }

    void setKeptOut(std::vector<std::uint32_t> windows, bool wallpaperHidden) override {
        keptOut_ = std::move(windows);
        wallpaperHidden_ = wallpaperHidden;
        if (!keptOut_.empty() || wallpaperHidden_) redirect();
    }

    std::vector<Rect> windowRects(const std::vector<std::uint32_t>& windows) override {
        std::vector<Rect> rects;
        auto stacked = stackedWindows();
        for (auto id : windows) {
            auto top = topLevel(id);
            for (const auto& w : stacked)
                if (w.id == top) rects.push_back(w.rect);
        }
        return rects;
    }

    Result<Image> grabWindow(std::uint32_t window) override {
        if (!composite_) return failure("the X server has no Composite extension");
        redirect();
        auto c = connection_->c;
        auto top = topLevel(window);
        if (top == XCB_NONE) return failure("the window is gone");
        auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
        if (!geometry) return failure("the window is gone");
        const int border = geometry->border_width;
        const Rect whole{0, 0, geometry->width + 2 * border, geometry->height + 2 * border};
        if (whole.empty() || std::size_t(whole.width) * whole.height * 4 > kMaxGrabBytes) return failure("the window has no size to read");
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        auto error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
        if (error) {
            std::free(error);
            return failure("the window is not shown");
        }
        auto pixels = grabPlain(pixmap, whole);
        xcb_free_pixmap(c, pixmap);
        return pixels;
    }

private:
    // Automatic redirection keeps the screen as it was and gives every window a pixmap of its own.
    void redirect() {
        if (!composite_ || redirected_) return;
        auto c = connection_->c;
        auto error =
            xcb_request_check(c, xcb_composite_redirect_subwindows_checked(c, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        redirected_ = error == nullptr;
        std::free(error);
    }

    void drainEvents() {
        while (auto event = xcb_poll_for_event(connection_->c)) std::free(event);
    }

    Result<Image> grabShm(const Rect& area, std::size_t bytes) {
        auto c = connection_->c;
        std::shared_ptr<Segment> segment;
        for (auto& s : segments_)
            if (s.use_count() == 1 && s->size >= bytes) {
                segment = s;
                break;
            }
        if (!segment) {
            // Drop a free segment that is too small before making a bigger one.
            std::erase_if(segments_, [&](auto& s) { return s.use_count() == 1; });
            if (segments_.size() >= kMaxSegments) return failure("every capture buffer is still in use");
            auto made = makeSegment(bytes);
            if (!made) return std::unexpected(made.error());
            segment = *made;
            segments_.push_back(segment);
        }
        auto cookie = xcb_shm_get_image(c, root_, area.x, area.y, area.width, area.height, ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0);
        auto reply = owned(xcb_shm_get_image_reply(c, cookie, nullptr));
        if (!reply) return failure("the screen cannot be read");
        if (reply->size < bytes) return failure("the screen image is shorter than asked");
        Image image;
        image.width = area.width;
        image.height = area.height;
        image.stride = area.width * 4;
        image.data = segment->data;
        image.keeper = segment;
        return image;
    }

    Result<std::shared_ptr<Segment>> makeSegment(std::size_t bytes) {
        auto segment = std::make_shared<Segment>();
        segment->connection = connection_;
        int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmid < 0) return failure("no shared memory for the capture");
        void* data = shmat(shmid, nullptr, 0);
        if (data == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            return failure("no shared memory for the capture");
        }
        segment->data = static_cast<std::uint8_t*>(data);
        segment->size = bytes;
        auto c = connection_->c;
        xcb_shm_seg_t id = xcb_generate_id(c);
        auto error = xcb_request_check(c, xcb_shm_attach_checked(c, id, shmid, 0));
        shmctl(shmid, IPC_RMID, nullptr);  // gone once both sides detached
        if (error) {
            std::free(error);
            return failure("the X server cannot share memory with this process");
        }
        segment->id = id;
        return segment;
    }

    // A plain GetImage of a drawable, copied out of the reply.
    Result<Image> grabPlain(xcb_drawable_t drawable, const Rect& area) {
        auto c = connection_->c;
        auto reply = owned(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, area.x, area.y, area.width, area.height, ~0u),
            nullptr));
        if (!reply) return failure("the screen cannot be read");
        std::size_t bytes = std::size_t(area.width) * area.height * 4;
        std::size_t length = xcb_get_image_data_length(reply.get());
        if (length < bytes || sizeof(xcb_get_image_reply_t) + bytes > replyBytes(reply.get()))
            return failure("the screen image is shorter than asked");
        auto copy = std::make_shared<std::vector<std::uint8_t>>(xcb_get_image_data(reply.get()),
                                                                xcb_get_image_data(reply.get()) + bytes);
        Image image;
        image.width = area.width;
        image.height = area.height;
        image.stride = area.width * 4;
        image.data = copy->data();
        image.keeper = copy;
        return image;
    }

    struct Window {
        xcb_window_t id;
        Rect rect;  // outer rectangle on the screen, border included
        bool desktop;
    };

    // The root's children, bottom first, with the mapped ones' rectangles.
    std::vector<Window> stackedWindows() {
        auto c = connection_->c;
        std::vector<Window> result;
        auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
        if (!tree) return result;
        std::size_t count = xcb_query_tree_children_length(tree.get());
        if (sizeof(xcb_query_tree_reply_t) + count * 4 > replyBytes(tree.get())) return result;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        for (std::size_t i = 0; i < count; ++i) {
            attributes.push_back(xcb_get_window_attributes(c, children[i]));
            geometries.push_back(xcb_get_geometry(c, children[i]));
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto a = owned(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
            auto g = owned(xcb_get_geometry_reply(c, geometries[i], nullptr));
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            int border = g->border_width;
            result.push_back(Window{children[i], Rect{g->x, g->y, g->width + 2 * border, g->height + 2 * border},
                                    isDesktopWindow(children[i])});
        }
        return result;
    }

    xcb_atom_t atom(const char* name) {
        auto c = connection_->c;
        auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    bool isDesktopWindow(xcb_window_t window) {
        if (!wallpaperHidden_) return false;
        auto c = connection_->c;
        xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE");
        xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        auto reply = owned(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 16), nullptr));
        if (!reply || reply->format != 32) return false;
        std::size_t items = xcb_get_property_value_length(reply.get()) / 4;
        if (sizeof(xcb_get_property_reply_t) + items * 4 > replyBytes(reply.get())) return false;
        auto atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return std::find(atoms, atoms + items, desktop) != atoms + items;
    }

    // The top-level window (child of the root) that holds the window, or none.
    xcb_window_t topLevel(xcb_window_t window) {
        auto c = connection_->c;
        for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
            auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree) return XCB_NONE;
            if (tree->parent == root_) return window;
            window = tree->parent;
        }
        return XCB_NONE;
    }

    static void blit(Image& image, const Rect& area, const Rect& target, const std::uint8_t* from, int fromStride) {
        auto base = const_cast<std::uint8_t*>(image.data);  // the grab's own memory
        for (int row = 0; row < target.height; ++row)
            std::memcpy(base + std::size_t(target.y - area.y + row) * image.stride + std::size_t(target.x - area.x) * 4,
                        from + std::size_t(row) * fromStride, std::size_t(target.width) * 4);
    }

    static void fillBlack(Image& image, const Rect& area, const Rect& target) {
        auto base = const_cast<std::uint8_t*>(image.data);
        for (int row = 0; row < target.height; ++row)
            std::memset(base + std::size_t(target.y - area.y + row) * image.stride + std::size_t(target.x - area.x) * 4, 0,
                        std::size_t(target.width) * 4);
    }

    // Paints each kept-out window's part of the grab with what lies beneath it, bottom up: the root's
    // background (black while the wallpaper is hidden), then every mapped window below it in stacking order.
    void paintKeptOut(Image& image, const Rect& area) {
        if (!composite_) return;
        auto windows = stackedWindows();
        std::vector<xcb_window_t> kept;
        for (auto id : keptOut_)
            if (auto top = topLevel(id); top != XCB_NONE) kept.push_back(top);
        auto isKept = [&](xcb_window_t w) { return std::find(kept.begin(), kept.end(), w) != kept.end(); };
        std::vector<Rect> holes;
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (isKept(windows[i].id) || windows[i].desktop) holes.push_back(windows[i].rect);
        for (std::size_t k = 0; k < windows.size(); ++k) {
            if (!isKept(windows[k].id) && !windows[k].desktop) continue;
            Rect hole = windows[k].rect.intersected(area);
            if (hole.empty()) continue;
            if (windows[k].desktop && !isKept(windows[k].id)) {
                // A desktop window while the wallpaper is hidden: black, with what lies above it kept.
                fillBlack(image, area, hole);
                for (std::size_t j = k + 1; j < windows.size(); ++j) paintWindow(image, area, hole, windows[j], isKept);
                continue;
            }
            paintBackground(image, area, hole);
            for (std::size_t j = 0; j < k; ++j) paintWindow(image, area, hole, windows[j], isKept);
        }
    }

    template <class IsKept>
    void paintWindow(Image& image, const Rect& area, const Rect& hole, const Window& w, IsKept isKept) {
        if (isKept(w.id) || w.desktop) return;
        Rect part = hole.intersected(w.rect);
        if (part.empty()) return;
        auto c = connection_->c;
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        auto error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w.id, pixmap));
        if (error) {
            std::free(error);
            return;
        }
        auto pixels = grabPlain(pixmap, Rect{part.x - w.rect.x, part.y - w.rect.y, part.width, part.height});
        xcb_free_pixmap(c, pixmap);
        if (pixels) blit(image, area, part, pixels->data, pixels->stride);
    }

    void paintBackground(Image& image, const Rect& area, const Rect& hole) {
        if (!wallpaperHidden_) {
            auto c = connection_->c;
            xcb_atom_t rootPixmap = atom("_XROOTPMAP_ID");
            auto reply = owned(xcb_get_property_reply(
                c, xcb_get_property(c, 0, root_, rootPixmap, XCB_ATOM_PIXMAP, 0, 1), nullptr));
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4 &&
                sizeof(xcb_get_property_reply_t) + 4 <= replyBytes(reply.get())) {
                xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(reply.get()));
                auto pixels = grabPlain(pixmap, hole);
                if (pixels) {
                    blit(image, area, hole, pixels->data, pixels->stride);
                    return;
                }
            }
        }
        fillBlack(image, area, hole);
    }

    std::shared_ptr<Connection> connection_;
    xcb_window_t root_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool useShm_ = false;
    bool fixes_ = false;
    bool composite_ = false;
    bool redirected_ = false;
    bool first_ = true;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    std::vector<std::shared_ptr<Segment>> segments_;
    std::vector<std::uint32_t> keptOut_;
    bool wallpaperHidden_ = false;
};

}  // namespace

Rect Rect::intersected(const Rect& other) const {
    int left = std::max(x, other.x);
    int top = std::max(y, other.y);
    int right = std::min(x + width, other.x + other.width);
    int bottom = std::min(y + height, other.y + other.height);
    if (right <= left || bottom <= top) return Rect{left, top, 0, 0};
    return Rect{left, top, right - left, bottom - top};
}

Result<std::unique_ptr<Source>> openX11Source(const std::string& display) {
    auto connection = std::make_shared<Connection>();
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (!name || !*name) return failure("no X display");
    connection->c = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(connection->c)) return failure("the X display cannot be reached");
    auto source = std::make_unique<X11Source>(connection);
    if (auto opened = source->open(); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<Source>(std::move(source));
}

}  // namespace kn::capture
