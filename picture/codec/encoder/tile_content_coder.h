#pragma once
// The coder of one tile's pixels on the host: it looks at the pixels once, counts their colours and
// appends the cheapest record that the frame's situation allows (one colour, a palette, QOI, WebP,
// JPEG, a half-size picture, or a reference left to the frame's coarse pictures or exact bands).
//
// Pixels are 32-bit with the bytes B, G, R, A in memory; alpha is ignored. A rectangle holds at most
// 64 x 64 pixels. The coder keeps no state, so tile jobs on several threads may call it at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kn {

// What the frame allows, fixed once per frame and copied into every tile job.
struct TileCodingOptions {
    std::uint8_t losslessCoder = 1;  // 1: QOI from 17 colours, palette below; 2: lossless WebP
    bool coarseAllowed = false;
    bool photoPalette = true;
    bool photoPaletteNeedsEdges = true;
    std::int64_t coarsePaletteColors = 8;
    std::int64_t textEdgePairs = 200;
    bool intraAllowed = false;
    bool halfAllowed = false;
    bool smoothWebP = true;
    float webpQuality = 90;
    std::int64_t reducedColors = 0;
    std::int64_t qoiEdgePairs = 0;
    bool intraExactAllowed = false;
};

struct TileCodingResult {
    std::uint8_t op = 2;       // the record's op (1 solid, 2 palette, 3 jpeg, 7 webp, 8 qoi, 13, 15, 16)
    std::uint8_t quality = 0;  // 0 exact, 1 fine, 2 coarse
    bool photo = false;
    bool operator==(const TileCodingResult&) const = default;
};

// Appends exactly one record to `out`: the op byte, the hash (little-endian) unless `noHash`, then the
// content. Never fails.
TileCodingResult encodeTileContent(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                                   std::uint64_t hash, bool noHash, const TileCodingOptions& options,
                                   std::vector<std::uint8_t>& out);

// The last step for a photo tile: the JPEG picture when there is one, else the tile exactly as QOI (an
// empty jpeg record would leave a black tile cached on the viewer).
TileCodingResult appendPhotoRecord(const std::optional<std::vector<std::uint8_t>>& jpeg, const std::uint8_t* pixels,
                                   std::size_t bytesPerRow, int x, int y, int w, int h, std::uint64_t hash, bool noHash,
                                   std::vector<std::uint8_t>& out);

// The reduced-colour re-coding: the tile mapped to at most `reducedColors` colours and coded again
// exactly; false (nothing written) when it does not apply. `n` is the colour census (0: above 256).
bool encodeReducedColors(const TileCodingOptions& options, int n, const std::uint8_t* pixels, std::size_t bytesPerRow,
                         int x, int y, int w, int h, std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out,
                         TileCodingResult& result);
// A half-size lossy WebP picture of the rectangle (op `half`); false when libwebp fails.
bool encodeHalfTile(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                    std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out);
// A `webp` record of the rectangle, lossless or lossy at the quality; false when libwebp fails.
bool appendWebPRecord(bool lossless, const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                      float quality, std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out);

}  // namespace kn
