#pragma once
// A tile's coded content turned into pixels on the viewer: solid colour, palette, JPEG, WebP, the QOI
// form and half-size WebP, as the records carry them.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/codec_records.h"

namespace kn::ScreenCodec {

// What the decoder keeps of a tile's content (its cache value).
struct SolidTile {
    std::uint32_t color = 0xFF000000u;
    bool operator==(const SolidTile&) const = default;
};
struct PixelTile {
    std::vector<std::uint32_t> pixels;  // one tile's block, row by row
    bool operator==(const PixelTile&) const = default;
};
struct PackedTile {
    std::vector<std::uint8_t> bytes;  // a full tile's pixels, packed while it waits in the cache
    bool operator==(const PackedTile&) const = default;
};
struct MissingTile {
    bool operator==(const MissingTile&) const = default;
};  // the content is known to be lost
using Cached = std::variant<SolidTile, PixelTile, PackedTile, MissingTile>;

// Decodes one content of the coder `op` (solid, palette, jpeg, webp, qoi, half) for a block of
// width x height pixels, from the reader's position. The
// result is a SolidTile or a PixelTile of exactly that block; nothing for any other op, a content cut
// short, a palette index width other than 1, 2, 4 or 8, or a picture that does not decode at that size.
std::optional<Cached> decodeTileContent(Op op, Reader reader, int width, int height);

}  // namespace kn::ScreenCodec
