#pragma once
// Two pixel kernels of tile decoding: palette indices to pixels through a colour table, and the
// doubling of a half-resolution picture back to its tile's size. Pixels are 32-bit values with the
// bytes B, G, R, A in memory; pictures are width x height pixels, row by row, without padding.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kn {

// Opaque black: the fill of every pixel array a tile decoder makes.
inline constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// Turns bit-packed indices into rows x width pixels. Each row starts on a new byte and takes rowBytes
// bytes; pixel k of a byte sits at bit k x bits from the least significant bit (bits 1, 2, 4 or 8,
// perByte = 8 / bits, mask = 2^bits - 1). The table covers every index value, so no index needs a test.
// The caller passes rowBytes = ceil(width x bits / 8); index bytes shorter than rows x rowBytes give an
// empty result rather than a read past their end.
std::vector<std::uint32_t> unpackPaletteIndices(const std::array<std::uint32_t, 256>& table, int rows,
                                                std::span<const std::uint8_t> indexBytes, int rowBytes,
                                                int width, int perByte, std::uint32_t mask, int bits);

// Doubles a picture of sw x sh pixels to W x H with the bilinear weights 9, 3, 3, 1 (sixteenths),
// clamped at the edges; alpha of every output pixel is 255. A source with fewer than sw x sh pixels
// gives an opaque black picture.
std::vector<std::uint32_t> upscaleHalf(std::span<const std::uint32_t> source, int sw, int sh, int W, int H);

}  // namespace kn
