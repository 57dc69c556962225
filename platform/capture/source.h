#pragma once
// Pictures of the screen, the areas that changed, the pointer and the cursor's shape.
//
// A Source belongs to one thread at a time (the capture queue, or the main thread for the cursor).
// The X11 source grabs through MIT-SHM into shared-memory segments that it hands out without copying:
// an Image keeps its segment in use until the last copy of the Image is gone, and the source takes
// another segment for the next grab meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace kn::capture {

// The error code of a source whose X server went away: nothing more will come from it.
inline constexpr int kSourceGone = 2;

// A rectangle in screen pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    long area() const { return long(width) * height; }
    bool empty() const { return width <= 0 || height <= 0; }
    Rect intersected(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// A 32-bit picture, bytes B, G, R, X per pixel, `stride` bytes per row.
struct Image {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* data = nullptr;
    // Holds the memory behind `data`; for the X11 source a shared-memory segment, whose use count this is.
    std::shared_ptr<const void> keeper;
};

// The cursor's picture: premultiplied ARGB, one 32-bit value per pixel, rows without padding.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> argb;
};

struct PointerPosition {
    int x = 0;
    int y = 0;
};

class Source {
public:
    virtual ~Source() = default;
    // The screen's pixels inside the area, which must lie within the screen.
    virtual Result<Image> grab(const Rect& area) = 0;
    // The rectangles that changed since the last call (the first call: none). Overlaps are merged.
    virtual std::vector<Rect> takeDamage() = 0;
    virtual Result<PointerPosition> pointer() = 0;
    // A number that changes whenever the cursor's shape changes; none when the source cannot tell.
    virtual std::optional<std::uint32_t> cursorSerial() = 0;
    virtual Result<CursorImage> cursorImage() = 0;
    // Windows whose area later grabs paint with what lies beneath them; with wallpaperHidden the
    // background and desktop-type windows are left black as well.
    virtual void setKeptOut(std::vector<std::uint32_t> windows, bool wallpaperHidden) = 0;
    // The on-screen rectangles (border included) of the mapped top-level windows that hold these
    // windows; a window that is not shown has none.
    virtual std::vector<Rect> windowRects(const std::vector<std::uint32_t>& windows) { return (void)windows, std::vector<Rect>{}; }
    // What the window itself shows (through Composite), also where other windows cover it.
    virtual Result<Image> grabWindow(std::uint32_t window) {
        (void)window;
        return failure("this source cannot read single windows");
    }
    // Size of the whole screen.
    virtual Rect screen() const = 0;
    // False once the server went away.
    virtual bool alive() const { return true; }
};

// A source on the X server named (or $DISPLAY when empty).
Result<std::unique_ptr<Source>> openX11Source(const std::string& display = {});

// An in-memory screen for tests: set pixels and the cursor, then grab.
class SyntheticSource : public Source {
public:
    SyntheticSource(int width, int height);
    // Fills a rectangle with one colour (0xRRGGBB) and records it as changed.
    void fill(const Rect& area, std::uint32_t rgb);
    void setPointer(PointerPosition position) { pointer_ = position; }
    void setCursor(CursorImage image) { cursor_ = std::move(image); }
    // Makes every grab fail with the error until cleared.
    void setGrabError(std::optional<Error> error) { grabError_ = std::move(error); }

    Result<Image> grab(const Rect& area) override;
    std::vector<Rect> takeDamage() override;
    Result<PointerPosition> pointer() override { return pointer_; }
    std::optional<std::uint32_t> cursorSerial() override { return cursor_.serial; }
    Result<CursorImage> cursorImage() override { return cursor_; }
    void setKeptOut(std::vector<std::uint32_t>, bool) override {}
    Rect screen() const override { return Rect{0, 0, width_, height_}; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::vector<Rect> damage_;
    PointerPosition pointer_;
    CursorImage cursor_;
    std::optional<Error> grabError_;
};

}  // namespace kn::capture
