#include "picture/codec/decoder/packed_tile.h"

#include <array>
#include <cstring>

#include "picture/codec/tile_kernels.h"

namespace kn {

std::optional<std::vector<std::uint8_t>> packTilePalette(std::span<const std::uint32_t> pixels) {
    if (pixels.size() != kPackedTilePixels) {
        return std::nullopt;
    }
    // The packer's fixed working buffers; thread-local so parallel runs never share them.
    thread_local std::array<std::uint8_t, kPackedTilePixels> indices;
    thread_local std::array<std::uint32_t, 1024 + 256> colors;  // slot colours, then the palette
    thread_local std::array<std::uint16_t, 1024> markers;
    markers.fill(0);
    std::uint32_t* palette = colors.data() + 1024;
    int count = 0;
    std::uint32_t previous = ~pixels[0];
    std::uint8_t previousIndex = 0;
    for (std::size_t i = 0; i < kPackedTilePixels; ++i) {
        const std::uint32_t c = pixels[i];
        if (c == previous) {
            indices[i] = previousIndex;
            continue;
        }
        std::uint32_t s = (c * 0x9E3779B1u) >> 22;
        while (true) {
            const std::uint16_t m = markers[s];
            if (m == 0) {
                if (count == 256) {
                    return std::nullopt;
                }
                markers[s] = static_cast<std::uint16_t>(count + 1);
                colors[s] = c;
                palette[count] = c;
                previousIndex = static_cast<std::uint8_t>(count);
                ++count;
                break;
            }
            if (colors[s] == c) {
                previousIndex = static_cast<std::uint8_t>(m - 1);
                break;
            }
            s = (s + 1) & 1023u;
        }
        previous = c;
        indices[i] = previousIndex;
    }
    const int bits = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    const int perByte = 8 / bits;
    std::vector<std::uint8_t> out(2 + 4 * static_cast<std::size_t>(count) + 512 * static_cast<std::size_t>(bits));
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(count - 1);
    for (int k = 0; k < count; ++k) {
        const std::uint32_t c = palette[k];
        out[2 + 4 * k] = static_cast<std::uint8_t>(c);
        out[3 + 4 * k] = static_cast<std::uint8_t>(c >> 8);
        out[4 + 4 * k] = static_cast<std::uint8_t>(c >> 16);
        out[5 + 4 * k] = static_cast<std::uint8_t>(c >> 24);
    }
    std::uint8_t* dst = out.data() + 2 + 4 * count;
    for (std::size_t i = 0; i < kPackedTilePixels; i += static_cast<std::size_t>(perByte)) {
        std::uint8_t byte = 0;
        for (int k = 0; k < perByte; ++k) {
            byte = static_cast<std::uint8_t>(byte | indices[i + static_cast<std::size_t>(k)] << (k * bits));
        }
        *dst++ = byte;
    }
    return out;
}

namespace {

bool validPacked(std::span<const std::uint8_t> packed, int side) {
    if (packed.size() < 2 || side < 1) {
        return false;
    }
    const int bits = packed[0];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        return false;
    }
    const std::size_t count = packed[1] + 1u;
    return packed.size() == 2 + 4 * count + static_cast<std::size_t>(side) * static_cast<std::size_t>(side) *
                                                   static_cast<std::size_t>(bits) / 8;
}

}  // namespace

bool packedLooksWhole(std::span<const std::uint8_t> packed) { return validPacked(packed, 64); }

bool drawPackedRegion(std::span<const std::uint8_t> packed, int side, int x, int width, int y, int height,
                      std::uint8_t* destination, std::int64_t destinationRow, std::size_t strideBytes,
                      std::int64_t destinationColumn) {
    if (!validPacked(packed, side) || x < 0 || y < 0 || width < 0 || height < 0 || x % 8 != 0 || width % 8 != 0 ||
        x + width > side || y + height > side) {
        return false;
    }
    const int bits = packed[0];
    const std::size_t count = packed[1] + 1u;
    std::array<std::uint32_t, 256> table;
    table.fill(kOpaqueBlack);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t c;
        std::memcpy(&c, packed.data() + 2 + 4 * k, 4);
        table[k] = c;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(side) * static_cast<std::size_t>(bits) / 8;
    const std::uint8_t* indices = packed.data() + 2 + 4 * count;
    const std::uint32_t zero = table[0], one = table[1];
    for (int i = 0; i < height; ++i) {
        const std::uint8_t* src = indices + static_cast<std::size_t>(y + i) * rowBytes + static_cast<std::size_t>(x * bits / 8);
        auto* dst = reinterpret_cast<std::uint32_t*>(destination + static_cast<std::size_t>(destinationRow + i) * strideBytes) +
                    destinationColumn;
        switch (bits) {
            case 1:
                // Two colours: each index byte gives eight pixels by selection, with no table look-up.
                for (int b = 0; b < width / 8; ++b) {
                    const std::uint8_t v = src[b];
                    for (int k = 0; k < 8; ++k) {
                        dst[b * 8 + k] = (v >> k) & 1 ? one : zero;
                    }
                }
                break;
            case 2:
                for (int p = 0; p < width; ++p) {
                    dst[p] = table[(src[p / 4] >> ((p % 4) * 2)) & 3];
                }
                break;
            case 4:
                for (int p = 0; p < width; ++p) {
                    dst[p] = table[(src[p / 2] >> ((p % 2) * 4)) & 15];
                }
                break;
            default:
                for (int p = 0; p < width; ++p) {
                    dst[p] = table[src[p]];
                }
                break;
        }
    }
    return true;
}

}  // namespace kn
