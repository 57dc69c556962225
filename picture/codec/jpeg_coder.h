#pragma once
// JPEG pictures of "jpeg" tiles, written and read through TurboJPEG.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

// width x height opaque pixels (B, G, R, 0xFF in memory), or nothing when the bytes are empty, are not
// a JPEG picture that decodes cleanly, or declare another size than the block: a broken picture must
// not become a black tile that the viewer keeps under the real tile's key.
// Codes the rectangle (x, y, width, height) of a picture of 32-bit pixels (bytes B, G, R, X) whose rows are
// `stride` bytes apart at `quality` (1 to 100), chroma halved both ways. Nothing when TurboJPEG fails.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const std::uint8_t* pixels, std::size_t stride, int x, int y,
                                                     int width, int height, int quality);
std::optional<std::vector<std::uint32_t>> decodeJPEG(std::span<const std::uint8_t> bytes, int width, int height);

}  // namespace kn
