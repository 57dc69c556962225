#pragma once
// Palette coding of tiles on the host: the exact colours of a rectangle, a reduced palette by median
// cut, the test for hard colour edges (text and line art), and the writer of a "palette" content.
//
// Pixels are 32-bit with the bytes B, G, R, A in memory; rows are `stride` bytes apart and the rectangle
// (x, y, width, height) lies inside the buffer. Only B, G and R count: a colour is (pixel | 0xFF000000),
// so no colour is ever 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

// The caller's tables for paletteIndices, kept between tiles so that a tile allocates nothing.
struct PaletteTables {
    std::array<std::uint32_t, 1024> colors;  // open-addressed colour slots, 0 = empty
    std::array<std::uint8_t, 1024> slots;    // the palette index of each filled slot
    std::array<std::uint32_t, 256> palette;  // the colours in order of first appearance
};

// The distinct colours of the rectangle (1 to 256) into tables.palette, and one index byte per pixel,
// row by row, into `indices` (at least width x height bytes). 0 when the rectangle has more than 256
// colours or no pixels.
int paletteIndices(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
                   PaletteTables& tables, std::span<std::uint8_t> indices);

struct BuiltPalette {
    std::vector<std::uint32_t> colors;  // at most the target count, alpha 0xFF
    std::vector<std::uint8_t> indices;  // one per pixel, row by row
};

// Reduces the rectangle to at most `target` colours (1 to 256): median cut over the distinct colours,
// then two passes of nearest-colour refinement. Nothing when it holds more than `mostColors` distinct
// colours (exactly that many still pass).
std::optional<BuiltPalette> buildPalette(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width,
                                         int height, int mostColors, int target);

// True when at least `leastPairs` horizontally or vertically adjacent pairs differ by more than
// `threshold` in some colour channel; stops as soon as that many are found.
bool hasSharpEdges(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
                   int leastPairs, int threshold);

// Index width for a palette of `count` colours: 1, 2, 4 or 8 bits.
int paletteIndexBits(std::size_t count);

// Appends the "palette" content: count - 1, the colours as B G R, the index width, then the indices
// of `height` rows of `width`, each row packed from the lowest bits up and starting on a new byte. The
// palette holds 1 to 256 colours and every index is below its size.
void writePalette(std::span<const std::uint32_t> colors, std::span<const std::uint8_t> indices, int width, int height,
                  std::vector<std::uint8_t>& output);

}  // namespace kn
