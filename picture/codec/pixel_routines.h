#pragma once
// Routines on 32-bit pixel buffers (4 bytes a pixel, B G R A) shared by the codec's two ends: the tile
// content hash, its many-tiles-per-pass form, the scroll row hash, the in-place block move and the row
// comparisons and copies. They take a base pointer, a row stride in bytes and pixel coordinates; the
// caller guarantees that every rectangle lies inside the buffer. Only pixels of the rectangle are read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kn {

// The content hash of a tile: four XXH64-style lanes per row (rows never share a stripe), its own
// start values, no short-input path. Both ends must agree to the bit; the viewer keys its cache on it.
std::uint64_t hashPixels(const std::uint8_t* base, std::size_t bytesPerRow, std::int64_t x, std::int64_t y,
                         std::int64_t width, std::int64_t rows);

// A column span of a band: first pixel and width.
struct PixelSpan {
    std::int64_t x = 0;
    std::int64_t w = 0;
};

// One pass over rows y .. y+rows-1 for all spans at once; out[i] equals hashPixels of span i.
void hashSpans(const std::uint8_t* base, std::size_t bytesPerRow, std::span<const PixelSpan> spans, std::int64_t y,
               std::int64_t rows, std::span<std::uint64_t> out);

// The salt mixed into tile and quarter keys: the number of reduced colours times a fixed odd constant
// (0 at full colour), so a reduced copy never stands in for a full-colour one.
constexpr std::uint64_t kHashSaltFactor = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t hashSaltFor(std::uint64_t tileColors) { return tileColors * kHashSaltFactor; }

// The row hash of scroll detection: pixels x0 .. x1-1 of one row. Never crosses the wire.
std::uint64_t hashRowSpan(const std::uint8_t* base, std::size_t bytesPerRow, std::int64_t row, std::int64_t x0,
                          std::int64_t x1);

// Moves `count` rows of `width` pixels from (srcX, srcRow) to (dstX, dstRow) in one buffer; any overlap.
// Large blocks (262,144 pixels and more) are moved in up to 8 parts at once.
void shiftRows(std::uint8_t* base, std::size_t bytesPerRow, std::int64_t srcX, std::int64_t srcRow, std::int64_t dstX,
               std::int64_t dstRow, std::int64_t width, std::int64_t count);
// How many parts shiftRows uses for a block (1 = serial); exposed for tests.
int shiftRowsParts(std::int64_t width, std::int64_t count, std::int64_t dy);

// flags[j] = 1 when span j is byte-identical in both pictures over every row of the band, else 0.
void unchangedSpans(const std::uint8_t* a, std::size_t bytesPerRowA, const std::uint8_t* b, std::size_t bytesPerRowB,
                    std::int64_t firstRow, std::int64_t rowCount, std::span<const PixelSpan> spans,
                    std::span<std::uint8_t> flags);

// Copies a rectangle into packed pixels (destination row i starts at pixel i * width).
void copyRows(const std::uint8_t* source, std::size_t bytesPerRow, std::int64_t x, std::int64_t y, std::int64_t width,
              std::int64_t rows, std::uint32_t* destination);

}  // namespace kn
