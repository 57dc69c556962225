#include "picture/capture/pixel_buffer.h"

#include <algorithm>

namespace kn {
namespace {

// BT.709 in 16-bit fixed point: Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B − Y) / 1.8556 + 128,
// Cr = (R − Y) / 1.5748 + 128, all in full range (0…255).
constexpr int kYR = 13933, kYG = 46871, kYB = 4732;
constexpr int kUR = -7509, kUG = -25259, kUB = 32768;
constexpr int kVR = 32768, kVG = -29763, kVB = -3005;
constexpr int kRound = 1 << 15;

inline std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Converts the part [x0, x1) × [y0, y1) of `out` (x0, y0 even) from the image, which holds the picture's
// pixels from (ox, oy) on.
void convertRows(const capture::Image& image, PixelBuffer& out, int ox, int oy, int x0, int y0, int x1, int y1) {
    auto pixel = [&](int x, int y) { return image.data + std::size_t(y - oy) * image.stride + std::size_t(x - ox) * 4; };
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* src = pixel(x0, y);
        std::uint8_t* dst = out.luma.data() + std::size_t(y) * out.width + x0;
        for (int x = x0; x < x1; ++x, src += 4)
            *dst++ = std::uint8_t((kYB * src[0] + kYG * src[1] + kYR * src[2] + kRound) >> 16);
    }
    // One chroma pair per 2 × 2 block, from the block's summed colour (×4 in the sums); a block cut by
    // the edge repeats its last row or column.
    int cw = out.chromaWidth();
    for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
        int ya = cy * 2, yb = std::min(ya + 1, y1 - 1);
        std::uint8_t* dst = out.chroma.data() + (std::size_t(cy) * cw + x0 / 2) * 2;
        for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
            int xa = cx * 2, xb = std::min(xa + 1, x1 - 1);
            const std::uint8_t *p = pixel(xa, ya), *q = pixel(xb, ya), *r = pixel(xa, yb), *s = pixel(xb, yb);
            int b = p[0] + q[0] + r[0] + s[0];
            int g = p[1] + q[1] + r[1] + s[1];
            int red = p[2] + q[2] + r[2] + s[2];
            *dst++ = clamp8(((kUB * b + kUG * g + kUR * red + 4 * kRound) >> 18) + 128);
            *dst++ = clamp8(((kVB * b + kVG * g + kVR * red + 4 * kRound) >> 18) + 128);
        }
    }
}

}  // namespace

void ensureSize(PixelBuffer& out, int width, int height) {
    if (out.width == width && out.height == height && !out.luma.empty()) return;
    out.width = width;
    out.height = height;
    out.luma.assign(std::size_t(width) * height, 0);
    out.chroma.assign(std::size_t(out.chromaWidth()) * out.chromaHeight() * 2, 128);
}


std::shared_ptr<PixelBuffer> PixelBuffer::black(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto buffer = std::make_shared<PixelBuffer>();
    ensureSize(*buffer, width, height);
    return buffer;
}

void convertBGRA(const capture::Image& image, PixelBuffer& out) {
    ensureSize(out, image.width, image.height);
    convertRows(image, out, 0, 0, 0, 0, image.width, image.height);
    out.colors = webrtc::ColorSpace{};
}

void convertBGRA(const capture::Image& image, PixelBuffer& out, const std::vector<capture::Rect>& rects) {
    ensureSize(out, image.width, image.height);
    for (const auto& rect : rects) {
        capture::Rect r = evenRect(rect, image.width, image.height);
        if (r.empty()) continue;
        convertRows(image, out, 0, 0, r.x, r.y, r.x + r.width, r.y + r.height);
    }
}

void convertBGRAAt(const capture::Image& image, PixelBuffer& out, int atX, int atY) {
    int x1 = std::min(out.width, atX + image.width), y1 = std::min(out.height, atY + image.height);
    if ((atX | atY) & 1 || atX < 0 || atY < 0 || x1 <= atX || y1 <= atY) return;
    convertRows(image, out, atX, atY, atX, atY, x1, y1);
}

capture::Rect evenRect(const capture::Rect& rect, int width, int height) {
    capture::Rect r = rect.intersected(capture::Rect{0, 0, width, height});
    if (r.empty()) return capture::Rect{0, 0, 0, 0};
    int x0 = r.x & ~1, y0 = r.y & ~1;
    int x1 = std::min(width, (r.x + r.width + 1) & ~1), y1 = std::min(height, (r.y + r.height + 1) & ~1);
    return capture::Rect{x0, y0, x1 - x0, y1 - y0};
}

webrtc::VideoFrame toI420(const PixelBuffer& buffer) {
    webrtc::VideoFrame frame;
    frame.width = buffer.width;
    frame.height = buffer.height;
    std::size_t luma = std::size_t(buffer.width) * buffer.height;
    std::size_t chroma = std::size_t(buffer.chromaWidth()) * buffer.chromaHeight();
    frame.i420.resize(luma + 2 * chroma);
    std::copy(buffer.luma.begin(), buffer.luma.begin() + luma, frame.i420.begin());
    std::uint8_t* u = frame.i420.data() + luma;
    std::uint8_t* v = u + chroma;
    const std::uint8_t* pairs = buffer.chroma.data();
    for (std::size_t i = 0; i < chroma; ++i) {
        u[i] = pairs[2 * i];
        v[i] = pairs[2 * i + 1];
    }
    frame.colorSpace = buffer.colors;
    return frame;
}

}  // namespace kn
