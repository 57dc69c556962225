#pragma once
// JPEG pictures of "jpeg" tiles, read through TurboJPEG.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

// width x height opaque pixels (B, G, R, 0xFF in memory), or nothing when the bytes are empty, are not
// a JPEG picture that decodes cleanly, or declare another size than the block: a broken picture must
// not become a black tile that the viewer keeps under the real tile's key.
std::optional<std::vector<std::uint32_t>> decodeJPEG(std::span<const std::uint8_t> bytes, int width, int height);

}  // namespace kn
