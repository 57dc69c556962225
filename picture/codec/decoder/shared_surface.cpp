#include "picture/codec/decoder/shared_surface.h"

#include <new>

namespace kn {

std::shared_ptr<SharedSurface> SharedSurface::make(std::int64_t width, std::int64_t height,
                                                   std::vector<std::uint8_t> icc) {
    if (width < 1 || height < 1 || width > 65'535 || height > 65'535) {
        return nullptr;
    }
    std::shared_ptr<SharedSurface> surface(new SharedSurface());
    surface->width_ = width;
    surface->height_ = height;
    // Rows start on 64-byte boundaries, as a graphics driver would lay them out; readers always use
    // bytesPerRow rather than width * 4.
    surface->bytesPerRow_ = (static_cast<std::size_t>(width) * 4 + 63) / 64 * 64;
    try {
        surface->pixels_.assign(surface->bytesPerRow_ * static_cast<std::size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    surface->icc_ = std::move(icc);
    return surface;
}

}  // namespace kn
