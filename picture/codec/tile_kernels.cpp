#include "picture/codec/tile_kernels.h"

#include <algorithm>

namespace kn {

std::vector<std::uint32_t> unpackPaletteIndices(const std::array<std::uint32_t, 256>& table, int rows,
                                                std::span<const std::uint8_t> indexBytes, int rowBytes,
                                                int width, int perByte, std::uint32_t mask, int bits) {
    if (rows <= 0 || width <= 0) return {};
    if (rowBytes < 0 || indexBytes.size() < static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowBytes))
        return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width), kOpaqueBlack);
    const std::uint8_t* in = indexBytes.data();
    for (int r = 0; r < rows; ++r) {
        std::uint32_t* row = out.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        const std::uint8_t* bytes = in + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowBytes);
        int j = 0;
        for (int k = 0; k < rowBytes && j < width; ++k) {
            std::uint32_t b = bytes[k];
            const int n = std::min(width - j, perByte);
            for (int t = 0; t < n; ++t) {
                row[j++] = table[b & mask];
                b >>= bits;
            }
        }
    }
    return out;
}

std::vector<std::uint32_t> upscaleHalf(std::span<const std::uint32_t> source, int sw, int sh, int W, int H) {
    if (W <= 0 || H <= 0) return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), kOpaqueBlack);
    if (sw <= 0 || sh <= 0 || source.size() < static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh))
        return out;
    const std::uint32_t* src = source.data();
    for (int y = 0; y < H; ++y) {
        const int y0 = std::min(sh - 1, y / 2);
        const int y1 = (y & 1) ? std::min(sh - 1, y0 + 1) : std::max(0, y0 - 1);
        const std::uint32_t* near = src + static_cast<std::size_t>(y0) * static_cast<std::size_t>(sw);
        const std::uint32_t* far = src + static_cast<std::size_t>(y1) * static_cast<std::size_t>(sw);
        std::uint32_t* o = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
        for (int x = 0; x < W; ++x) {
            const int x0 = std::min(sw - 1, x / 2);
            const int x1 = (x & 1) ? std::min(sw - 1, x0 + 1) : std::max(0, x0 - 1);
            const std::uint32_t a = near[x0], b = near[x1], c = far[x0], d = far[x1];
            // B and R share one word (each sum stays below 2^12, so the halves never meet), G alone.
            const std::uint32_t br = ((a & 0x00FF00FFu) * 9 + (b & 0x00FF00FFu) * 3 + (c & 0x00FF00FFu) * 3 +
                                      (d & 0x00FF00FFu) + 0x00080008u) >> 4;
            const std::uint32_t g = ((a & 0x0000FF00u) * 9 + (b & 0x0000FF00u) * 3 + (c & 0x0000FF00u) * 3 +
                                     (d & 0x0000FF00u) + 0x00000800u) >> 4;
            o[x] = 0xFF000000u | (br & 0x00FF00FFu) | (g & 0x0000FF00u);
        }
    }
    return out;
}

}  // namespace kn
