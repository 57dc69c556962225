#pragma once
// The codec's QOI-style picture code, used for "qoi" tiles and by the tile store: the chunk stream of the
// published QOI format without its header and end marker (width and height travel elsewhere), for
// opaque pictures. Colours are red bits 16-23, green 8-15, blue 0-7 of a 32-bit pixel; the fourth byte
// is taken as 0xFF on input and written as 0xFF on output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

// Codes the rectangle (x, y, width, height) of a picture whose rows are `stride` bytes apart and
// appends the code to `output` (no length is written).
void encodeQOI(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
               std::vector<std::uint8_t>& output);

// Exactly width x height pixels, or nothing when the code ends early or a run passes the last pixel.
// Bytes after the last pixel are ignored; empty code decodes only zero pixels.
std::optional<std::vector<std::uint32_t>> decodeQOI(std::span<const std::uint8_t> code, int width, int height);

}  // namespace kn
