#pragma once
// The packed form of a full 64 x 64 tile waiting in the viewer's cache: index width, colour count, the
// colours as whole 32-bit pixels in order of first appearance, then 1-, 2-, 4- or 8-bit indices packed
// from the least significant bit. It is drawn straight from these bytes, whole or a quarter at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

inline constexpr std::size_t kPackedTilePixels = 64 * 64;

// None when the tile has more than 256 colours. Works in fixed buffers; nothing is allocated per pixel.
std::optional<std::vector<std::uint8_t>> packTilePalette(std::span<const std::uint32_t> pixels);

// Draws the region x .. x + width - 1, y .. y + height - 1 of a packed side x side tile at
// (destinationColumn, destinationRow) of a buffer whose rows are strideBytes apart. Draws nothing when
// the bytes are not a packed tile of that side, x or width is not a multiple of 8, or the region leaves
// the tile. Answers whether it drew.
bool drawPackedRegion(std::span<const std::uint8_t> packed, int side, int x, int width, int y, int height,
                      std::uint8_t* destination, std::int64_t destinationRow, std::size_t strideBytes,
                      std::int64_t destinationColumn);

// The check the record application makes before drawing a packed value over a tile.
bool packedLooksWhole(std::span<const std::uint8_t> packed);

}  // namespace kn
