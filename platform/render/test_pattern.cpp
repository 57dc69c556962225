#include "platform/render/test_pattern.h"

#include <algorithm>
#include <cmath>

namespace kn::render {

namespace {
constexpr std::uint32_t kCells[] = {0xffc03030u, 0xff30c030u, 0xff3030c0u, 0xffc0c030u, 0xff30c0c0u, 0xffc030c0u,
                                    0xff808080u, 0xff404040u, 0xffe09050u, 0xff5090e0u};
constexpr int kColumns = 8, kRows = 6;
}  // namespace

Image testPatternRGB(int width, int height, int phase) {
    Image image;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return image;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    int mark = std::max(1, std::min(width, height) / 8);
    for (int y = 0; y < height; ++y) {
        int row = y * kRows / height;
        for (int x = 0; x < width; ++x) {
            int column = x * kColumns / width;
            std::uint32_t colour = kCells[static_cast<std::size_t>(row * kColumns + column + phase) % std::size(kCells)];
            bool left = x < mark, right = x >= width - mark, top = y < mark, bottom = y >= height - mark;
            if (top && left) colour = kMarkTopLeft;
            else if (top && right) colour = kMarkTopRight;
            else if (bottom && left) colour = kMarkBottomLeft;
            else if (bottom && right) colour = kMarkBottomRight;
            image.pixels[static_cast<std::size_t>(y) * width + x] = colour;
        }
    }
    return image;
}

void fillFromRGB(const Image& image, VideoPicture& picture) {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    bool full = picture.fullRange;
    auto channel = [](std::uint32_t pixel, int shift) { return static_cast<double>((pixel >> shift) & 0xff) / 255.0; };
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    auto lumaOf = [&](std::uint32_t p) { return kr * channel(p, 16) + kg * channel(p, 8) + kb * channel(p, 0); };
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            double l = lumaOf(image.at(x, y));
            picture.luma[static_cast<std::size_t>(y) * picture.lumaStride + x] = byte(full ? l * 255 : 16 + l * 219);
        }
    }
    for (int cy = 0; cy < picture.chromaHeight(); ++cy) {
        for (int cx = 0; cx < picture.chromaWidth(); ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    int x = std::min(cx * 2 + dx, picture.width - 1), y = std::min(cy * 2 + dy, picture.height - 1);
                    std::uint32_t p = image.at(x, y);
                    r += channel(p, 16), g += channel(p, 8), b += channel(p, 0), ++n;
                }
            }
            r /= n, g /= n, b /= n;
            double l = kr * r + kg * g + kb * b;
            double cb = (b - l) / (2 * (1 - kb)), cr = (r - l) / (2 * (1 - kr));
            double scale = full ? 255 : 224;
            std::size_t at = static_cast<std::size_t>(cy) * picture.chromaStride + static_cast<std::size_t>(cx) * 2;
            picture.chroma[at] = byte(128 + cb * scale);
            picture.chroma[at + 1] = byte(128 + cr * scale);
        }
    }
}

VideoPictureRef testPattern(int width, int height, bool fullRange, int phase) {
    auto picture = VideoPicture::make(width, height, fullRange);
    if (!picture) {
        return nullptr;
    }
    fillFromRGB(testPatternRGB(width, height, phase), *picture);
    picture->matrix = kMatrixBT709;
    return picture;
}

}  // namespace kn::render
