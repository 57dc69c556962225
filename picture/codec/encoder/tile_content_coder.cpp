#include "picture/codec/encoder/tile_content_coder.h"

#include <algorithm>
#include <array>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/jpeg_coder.h"
#include "picture/codec/palette_coding.h"
#include "picture/codec/qoi_coder.h"
#include "picture/codec/webp_coder.h"

namespace kn {

namespace {

using ScreenCodec::Op;

constexpr int kSharpAbove = 48;

void appendHead(Op op, std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(op));
    if (!noHash) appendUInt64LE(hash, out);
}

void appendPaletteRecord(std::span<const std::uint32_t> colors, std::span<const std::uint8_t> indices, int w, int h,
                         std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out) {
    appendHead(Op::palette, hash, noHash, out);
    writePalette(colors, indices, w, h, out);
}

// QOI in place: a length field written as 0, the code after it, then the length patched.
void appendQOIRecord(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                     std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out) {
    appendHead(Op::qoi, hash, noHash, out);
    const std::size_t lengthAt = out.size();
    appendUInt32LE(0, out);
    encodeQOI(pixels, bytesPerRow, x, y, w, h, out);
    const auto length = static_cast<std::uint32_t>(out.size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i) out[lengthAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

void appendLengthPrefixed(Op op, const std::vector<std::uint8_t>& data, std::uint64_t hash, bool noHash,
                          std::vector<std::uint8_t>& out) {
    appendHead(op, hash, noHash, out);
    appendUInt32LE(static_cast<std::uint32_t>(data.size()), out);
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

bool appendWebPRecord(bool lossless, const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                      float quality, std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out) {
    auto data = encodeWebP(pixels, bytesPerRow, x, y, w, h, quality, lossless, 2);
    if (!data) return false;
    appendLengthPrefixed(Op::webp, *data, hash, noHash, out);
    return true;
}

bool encodeHalfTile(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                    std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out) {
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    std::array<std::uint32_t, 32 * 32> half{};
    auto at = [&](int col, int row) {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(y + row) * bytesPerRow + static_cast<std::size_t>(x + col) * 4;
        return p;
    };
    for (int j = 0; j < hh; ++j) {
        const int r0 = std::min(2 * j, h - 1), r1 = std::min(2 * j + 1, h - 1);
        for (int i = 0; i < hw; ++i) {
            const int c0 = 2 * i, c1 = std::min(2 * i + 1, w - 1);
            const std::uint8_t* q[4] = {at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1)};
            std::uint32_t pixel = 0xFF000000u;
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned sum = q[0][ch] + q[1][ch] + q[2][ch] + q[3][ch];
                pixel |= ((sum + 2) / 4) << (8 * ch);
            }
            half[static_cast<std::size_t>(j * hw + i)] = pixel;
        }
    }
    auto data = encodeWebP(reinterpret_cast<const std::uint8_t*>(half.data()), static_cast<std::size_t>(hw) * 4, 0, 0,
                           hw, hh, 70, false, 2);
    if (!data) return false;
    appendLengthPrefixed(Op::half, *data, hash, noHash, out);
    return true;
}

bool encodeReducedColors(const TileCodingOptions& options, int n, const std::uint8_t* pixels, std::size_t bytesPerRow,
                         int x, int y, int w, int h, std::uint64_t hash, bool noHash, std::vector<std::uint8_t>& out,
                         TileCodingResult& result) {
    const std::int64_t c = options.reducedColors;
    if (c <= 0) return false;
    if (c >= n || n == 0) {
        // Only a many-coloured tile with hard edges (text on a picture) is worth reducing to few colours.
        if (!(n == 0 && c <= 16 && hasSharpEdges(pixels, bytesPerRow, x, y, w, h, 64, kSharpAbove))) return false;
    }
    auto palette = buildPalette(pixels, bytesPerRow, x, y, w, h, 1024, static_cast<int>(std::min<std::int64_t>(c, 256)));
    if (!palette) return false;
    std::vector<std::uint32_t> reduced(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < reduced.size(); ++i) reduced[i] = palette->colors[palette->indices[i]];
    TileCodingOptions inner = options;
    inner.reducedColors = 0;
    inner.coarseAllowed = false;
    const TileCodingResult coded =
        encodeTileContent(reinterpret_cast<const std::uint8_t*>(reduced.data()), static_cast<std::size_t>(w) * 4, 0, 0, w,
                          h, hash, noHash, inner, out);
    result = {coded.op, 1, n == 0};
    return true;
}

TileCodingResult encodeTileContent(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                                   std::uint64_t hash, bool noHash, const TileCodingOptions& options,
                                   std::vector<std::uint8_t>& out) {
    PaletteTables tables;
    std::array<std::uint8_t, 64 * 64> indices;
    const int n = paletteIndices(pixels, bytesPerRow, x, y, w, h, tables, indices);
    const std::span<const std::uint32_t> census(tables.palette.data(), static_cast<std::size_t>(n));
    const std::span<const std::uint8_t> censusIndices(indices.data(), static_cast<std::size_t>(w * h));
    auto sharp = [&](std::int64_t pairs, int above) {
        return hasSharpEdges(pixels, bytesPerRow, x, y, w, h, static_cast<int>(pairs), above);
    };
    auto exactPalette = [&]() {
        appendPaletteRecord(census, censusIndices, w, h, hash, noHash, out);
        return TileCodingResult{static_cast<std::uint8_t>(Op::palette), 0, false};
    };
    auto losslessOne = [&]() {
        if (n >= 17) {
            appendQOIRecord(pixels, bytesPerRow, x, y, w, h, hash, noHash, out);
            return TileCodingResult{static_cast<std::uint8_t>(Op::qoi), 0, false};
        }
        return exactPalette();
    };

    if (n == 1) {
        appendHead(Op::solid, hash, noHash, out);
        const std::uint32_t c = census[0];
        ScreenCodec::appendSolidBody(out, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                     static_cast<std::uint8_t>(c >> 16));
        return {static_cast<std::uint8_t>(Op::solid), 0, false};
    }

    TileCodingResult result;
    if (options.coarseAllowed) {
        const bool textLike = n >= 2 && options.coarsePaletteColors != 0 &&
                              (options.textEdgePairs == 0 || sharp(options.textEdgePairs, kSharpAbove));
        if (textLike) {
            if (options.reducedColors >= 1 && options.reducedColors <= 8 &&
                encodeReducedColors(options, n, pixels, bytesPerRow, x, y, w, h, hash, noHash, out, result))
                return result;
            if (options.intraExactAllowed && !noHash && sharp(24, kSharpAbove)) {
                appendHead(Op::intraExact, hash, false, out);
                return {static_cast<std::uint8_t>(Op::intraExact), 0, false};
            }
            if (options.coarsePaletteColors >= 1 && options.coarsePaletteColors < n) {
                if (auto palette = buildPalette(pixels, bytesPerRow, x, y, w, h, 256,
                                                static_cast<int>(options.coarsePaletteColors))) {
                    appendPaletteRecord(palette->colors, palette->indices, w, h, hash, noHash, out);
                    return {static_cast<std::uint8_t>(Op::palette), 2, false};
                }
            }
        } else {
            if (options.intraExactAllowed && n >= 2 && !noHash && sharp(24, kSharpAbove)) {
                appendHead(Op::intraExact, hash, false, out);
                return {static_cast<std::uint8_t>(Op::intraExact), 0, false};
            }
            if (options.intraAllowed && !noHash) {
                appendHead(Op::intra, hash, false, out);
                return {static_cast<std::uint8_t>(Op::intra), 2, n == 0};
            }
            if (options.halfAllowed && !noHash && w >= 4 && h >= 4 &&
                encodeHalfTile(pixels, bytesPerRow, x, y, w, h, hash, false, out))
                return {static_cast<std::uint8_t>(Op::half), 2, n == 0};
            if (appendWebPRecord(false, pixels, bytesPerRow, x, y, w, h, 45, hash, noHash, out))
                return {static_cast<std::uint8_t>(Op::webp), 2, n == 0};
        }
    }

    // The exact chain.
    if (encodeReducedColors(options, n, pixels, bytesPerRow, x, y, w, h, hash, noHash, out, result)) return result;
    if (n >= 2) {
        if (n >= 17 && options.smoothWebP && !sharp(8, 24) &&
            appendWebPRecord(false, pixels, bytesPerRow, x, y, w, h, options.webpQuality, hash, noHash, out))
            return {static_cast<std::uint8_t>(Op::webp), 1, true};
        if (options.losslessCoder != 2) return losslessOne();
        if (options.qoiEdgePairs >= 1 && sharp(options.qoiEdgePairs, kSharpAbove)) return losslessOne();
        if (appendWebPRecord(true, pixels, bytesPerRow, x, y, w, h, 0, hash, noHash, out))
            return {static_cast<std::uint8_t>(Op::webp), 0, false};
        return exactPalette();
    }
    // More than 256 colours.
    if (options.photoPalette && (!options.photoPaletteNeedsEdges || sharp(64, kSharpAbove))) {
        if (auto palette = buildPalette(pixels, bytesPerRow, x, y, w, h, 1024, 64)) {
            appendPaletteRecord(palette->colors, palette->indices, w, h, hash, noHash, out);
            return {static_cast<std::uint8_t>(Op::palette), 1, true};
        }
    }
    if (appendWebPRecord(false, pixels, bytesPerRow, x, y, w, h, options.webpQuality, hash, noHash, out))
        return {static_cast<std::uint8_t>(Op::webp), 1, true};
    return appendPhotoRecord(encodeJPEG(pixels, bytesPerRow, x, y, w, h, 80), pixels, bytesPerRow, x, y, w, h, hash,
                             noHash, out);
}

TileCodingResult appendPhotoRecord(const std::optional<std::vector<std::uint8_t>>& jpeg, const std::uint8_t* pixels,
                                   std::size_t bytesPerRow, int x, int y, int w, int h, std::uint64_t hash, bool noHash,
                                   std::vector<std::uint8_t>& out) {
    if (jpeg && !jpeg->empty()) {
        appendLengthPrefixed(Op::jpeg, *jpeg, hash, noHash, out);
        return {static_cast<std::uint8_t>(Op::jpeg), 1, true};
    }
    // An empty jpeg would be painted (and cached) black on the viewer under this tile's key: send the
    // tile exactly instead.
    appendQOIRecord(pixels, bytesPerRow, x, y, w, h, hash, noHash, out);
    return {static_cast<std::uint8_t>(Op::qoi), 0, true};
}

}  // namespace kn
