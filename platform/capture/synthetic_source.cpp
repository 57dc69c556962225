// An in-memory screen for tests that need no X server.

#include <cstring>
#include <utility>

#include "platform/capture/source.h"

namespace kn::capture {

SyntheticSource::SyntheticSource(int width, int height)
    : width_(width), height_(height), pixels_(std::size_t(width) * height * 4, 0) {}

void SyntheticSource::fill(const Rect& area, std::uint32_t rgb) {
    Rect r = area.intersected(screen());
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            std::uint8_t* p = &pixels_[(std::size_t(y) * width_ + x) * 4];
            p[0] = rgb & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
            p[3] = 0xFF;
        }
    if (!r.empty()) damage_.push_back(r);
}

Result<Image> SyntheticSource::grab(const Rect& area) {
    if (grabError_) return std::unexpected(*grabError_);
    if (area.empty() || area.intersected(screen()) != area) return failure("grab outside the screen");
    auto copy = std::make_shared<std::vector<std::uint8_t>>(std::size_t(area.width) * area.height * 4);
    for (int row = 0; row < area.height; ++row)
        std::memcpy(copy->data() + std::size_t(row) * area.width * 4,
                    &pixels_[(std::size_t(area.y + row) * width_ + area.x) * 4], std::size_t(area.width) * 4);
    return Image{area.width, area.height, area.width * 4, copy->data(), copy};
}

std::vector<Rect> SyntheticSource::takeDamage() { return std::exchange(damage_, {}); }

}  // namespace kn::capture
