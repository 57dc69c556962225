// Changed-tile hashing: the listed tiles grouped by tile row, each row hashed in one pass over its
// pixel rows, in parallel; tiles whose viewer copy equals the mirror are compared before they are hashed.
#include <algorithm>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/pixel_routines.h"

namespace kn {

std::vector<std::pair<std::size_t, std::size_t>> hashPieces(const std::vector<std::int64_t>& rowOfSlot, std::size_t a,
                                                            std::size_t b) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= rowOfSlot.size(); ++i) {
        if (i == rowOfSlot.size() || rowOfSlot[i] != rowOfSlot[start]) {
            pieces.emplace_back(start, i - start);
            start = i;
        }
    }
    const std::size_t tiles = b - a;
    if (pieces.size() <= 3 && tiles >= 32) {
        const std::size_t size = std::max<std::size_t>(16, tiles / 8);
        std::vector<std::pair<std::size_t, std::size_t>> cut;
        for (const auto& [first, count] : pieces)
            for (std::size_t at = 0; at < count; at += size) cut.emplace_back(first + at, std::min(size, count - at));
        pieces = std::move(cut);
    }
    return pieces;
}

void ScreenCodecEncoder::hashListedTiles(const std::vector<std::int64_t>& list, std::size_t a, std::size_t b,
                                         std::vector<std::uint64_t>& out, const std::uint8_t* pixels,
                                         std::size_t bytesPerRow) {
    if (a >= b) return;
    // Counting sort by tile row, stable within a row.
    std::vector<std::size_t> firstOfRow(static_cast<std::size_t>(s_.rows) + 1, 0);
    for (std::size_t p = a; p < b; ++p) ++firstOfRow[static_cast<std::size_t>(list[p] / s_.cols) + 1];
    for (std::size_t r = 1; r < firstOfRow.size(); ++r) firstOfRow[r] += firstOfRow[r - 1];
    std::vector<std::size_t> order(b - a);
    std::vector<std::int64_t> rowOfSlot(b - a);
    {
        std::vector<std::size_t> next(firstOfRow.begin(), firstOfRow.end() - 1);
        for (std::size_t p = a; p < b; ++p) {
            const auto row = static_cast<std::size_t>(list[p] / s_.cols);
            rowOfSlot[next[row]] = static_cast<std::int64_t>(row);
            order[next[row]++] = p;
        }
    }
    const auto pieces = hashPieces(rowOfSlot, a, b);
    const auto* mirror = reinterpret_cast<const std::uint8_t*>(s_.mirror.data());
    const std::size_t mirrorStride = static_cast<std::size_t>(s_.width) * 4;
    const bool haveMirror = !s_.mirror.empty();

    auto hashPiece = [&](std::size_t index) {
        const auto [first, count] = pieces[index];
        const std::int64_t row = rowOfSlot[first];
        const std::int64_t y = row * 64, h = std::min<std::int64_t>(64, s_.height - y);
        std::vector<std::size_t> compare, hash;
        for (std::size_t slot = first; slot < first + count; ++slot) {
            const std::size_t position = order[slot];
            const auto tile = static_cast<std::size_t>(list[position]);
            // A tile a whole-pixel scroll filled by itself (the strip match saw its rows) needs no look.
            if (haveMirror && s_.lastSent[tile] == 1 && tile < s_.scrollFilled.size() && s_.scrollFilled[tile]) out[position] = 1;
            else if (haveMirror && s_.lastSent[tile] == 1) compare.push_back(position);
            else hash.push_back(position);
        }
        auto span = [&](std::size_t position) {
            const std::int64_t x = (list[position] % s_.cols) * 64;
            return PixelSpan{x, std::min<std::int64_t>(64, s_.width - x)};
        };
        if (!compare.empty()) {
            std::vector<PixelSpan> spans;
            for (std::size_t position : compare) spans.push_back(span(position));
            std::vector<std::uint8_t> same(spans.size());
            unchangedSpans(pixels, bytesPerRow, mirror, mirrorStride, y, h, spans, same);
            for (std::size_t i = 0; i < compare.size(); ++i) {
                if (same[i]) out[compare[i]] = 1;
                else hash.push_back(compare[i]);
            }
        }
        if (!hash.empty()) {
            std::vector<PixelSpan> spans;
            for (std::size_t position : hash) spans.push_back(span(position));
            std::vector<std::uint64_t> hashes(spans.size());
            hashSpans(pixels, bytesPerRow, spans, y, h, hashes);
            for (std::size_t i = 0; i < hash.size(); ++i) out[hash[i]] = s_.hashSalt ^ hashes[i];
        }
    };
    if (pieces.size() > 1 && b - a > 15) {
        dispatch::concurrentPerform(pieces.size(), hashPiece);
    } else {
        for (std::size_t i = 0; i < pieces.size(); ++i) hashPiece(i);
    }
}

}  // namespace kn
