#pragma once
// WebP pictures of tiles through libwebp: "webp" and "half" tiles of the screen codec and the pictures
// of the piece codec. Pixels are 32-bit with the bytes B, G, R, A in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

// Codes the rectangle (x, y, width, height) of a picture whose rows are `stride` bytes apart (the fourth
// byte is ignored). Lossless uses libwebp's lossless preset at level 1; lossy takes `quality` and
// `method` as they are. libwebp runs without threads of its own. Nothing when libwebp refuses.
std::optional<std::vector<std::uint8_t>> encodeWebP(const std::uint8_t* pixels, std::size_t stride, int x, int y,
                                                     int width, int height, float quality, bool lossless,
                                                     int method);

// width x height pixels with the picture's own alpha, or nothing when the bytes are not a WebP picture
// of exactly that size or do not decode.
std::optional<std::vector<std::uint32_t>> decodeWebP(std::span<const std::uint8_t> bytes, int width, int height);

}  // namespace kn
