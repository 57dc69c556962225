#include "picture/capture/pixel_buffer.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

// BT.709 in 16-bit fixed point: Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B − Y) / 1.8556 + 128,
// Cr = (R − Y) / 1.5748 + 128, all in full range (0…255).
constexpr int kYR = 13933, kYG = 46871, kYB = 4732;
constexpr int kUR = -7509, kUG = -25259, kUB = 32768;
constexpr int kVR = 32768, kVG = -29763, kVB = -3005;
constexpr int kRound = 1 << 15;

// Converts the part [x0, x1) × [y0, y1) of `out` (x0, y0 even) from the image, which holds the picture's
// pixels from (ox, oy) on.
void convertRows(const capture::Image& image, PixelBuffer& out, int ox, int oy, int x0, int y0, int x1, int y1) {
    // Pixels are read as 32-bit words (B in the low byte on this little-endian machine), which lets the
    // compiler vectorise the luma loop.
    auto row = [&](int y) {
        return reinterpret_cast<const std::uint32_t*>(image.data + std::size_t(y - oy) * image.stride) - ox;
    };
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* src = row(y);
        std::uint8_t* dst = out.luma.data() + std::size_t(y) * out.width;
        for (int x = x0; x < x1; ++x) {
            std::uint32_t p = src[x];
            dst[x] = std::uint8_t((kYB * int(p & 0xFF) + kYG * int((p >> 8) & 0xFF) + kYR * int((p >> 16) & 0xFF) + kRound) >> 16);
        }
    }
    // One chroma pair per 2 × 2 block, from the block's summed colour (×4 in the sums); a block cut by
    // the edge repeats its last row or column. B and R are summed side by side in one word, G in another.
    int cw = out.chromaWidth();
    for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
        int ya = cy * 2, yb = std::min(ya + 1, y1 - 1);
        const std::uint32_t* a = row(ya);
        const std::uint32_t* b = row(yb);
        std::uint8_t* dst = out.chroma.data() + std::size_t(cy) * cw * 2;
        auto block = [&](int cx, int xa, int xb) {
            std::uint32_t p = a[xa], q = a[xb], r = b[xa], t = b[xb];
            std::uint32_t br = (p & 0xFF00FF) + (q & 0xFF00FF) + (r & 0xFF00FF) + (t & 0xFF00FF);
            std::uint32_t ga = ((p >> 8) & 0xFF00FF) + ((q >> 8) & 0xFF00FF) + ((r >> 8) & 0xFF00FF) + ((t >> 8) & 0xFF00FF);
            int blue = int(br & 0xFFFF), red = int(br >> 16), green = int(ga & 0xFFFF);
            // Both values lie in 0…256 by the matrix: only the top needs a bound.
            int u = ((kUB * blue + kUG * green + kUR * red + 4 * kRound) >> 18) + 128;
            int v = ((kVB * blue + kVG * green + kVR * red + 4 * kRound) >> 18) + 128;
            dst[2 * cx] = std::uint8_t(u > 255 ? 255 : u);
            dst[2 * cx + 1] = std::uint8_t(v > 255 ? 255 : v);
        };
        int full = x1 / 2;  // blocks with both columns inside
        for (int cx = x0 / 2; cx < full; ++cx) block(cx, 2 * cx, 2 * cx + 1);
        if (x1 & 1) block(full, x1 - 1, x1 - 1);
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
    // Bands of at least 128 rows (an even number, so no chroma row is shared) run side by side.
    int bands = std::clamp(image.height / 128, 1, 8);
    int rowsPerBand = ((image.height + bands - 1) / bands + 1) & ~1;
    dispatch::concurrentPerform(std::size_t(bands), [&](std::size_t band) {
        int from = int(band) * rowsPerBand, to = std::min(image.height, from + rowsPerBand);
        if (from < to) convertRows(image, out, 0, 0, 0, from, image.width, to);
    });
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
