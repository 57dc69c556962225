#pragma once
// Small predicates, mappings and orderings that the encoder and decoder apply to their per-frame lists
// (tile indices, keys, scroll candidates, rectangles, surfaces). They are decisions of the codec, so
// they live in one place; each takes its inputs by value and answers a new list in input order unless
// it says otherwise. Orderings are stable.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "picture/codec/codec_records.h"

namespace kn::ScreenCodec {

// The encoder's scroll candidate: columns [x, x + w), rows srcY.. moving to dstY.., h rows; `blend`
// is present while the scroll is not confirmed.
struct Scroll {
    struct Blend {
        double f = 0;
        std::int64_t st = 0;
    };
    std::int64_t x = 0, w = 0, srcY = 0, dstY = 0, h = 0;
    std::optional<Blend> blend;
};

// Rows [top, top + height).
struct Band {
    std::int64_t top = 0, height = 0;
};

std::vector<Scroll> scrollsWithBlend(std::span<const Scroll> scrolls);
// Whether a scroll of [first, end) other than `skip` overlaps t: their columns overlap and their row
// ranges [min(srcY, dstY), max(srcY, dstY) + h) overlap.
bool scrollOverlapsOthers(std::span<const Scroll> scrolls, std::size_t first, std::size_t end, std::size_t skip,
                          const Scroll& t);
// Drops `blend` from each scroll whose sampled destination pixels (every 4th row, every 8th column)
// match the previous picture's source pixels on their colour bytes in at least 97 of 100 samples.
std::vector<Scroll> confirmScrolls(std::span<const Scroll> scrolls, const std::uint8_t* current,
                                   std::size_t currentStride, const std::uint8_t* previous, std::size_t previousStride,
                                   std::int64_t height);

// Indices whose column position (positions[index]) no scroll with destination rows in the band covers.
std::vector<std::int64_t> uncoveredIndices(std::span<const std::int64_t> indices, std::span<const std::int64_t> positions,
                                           std::span<const Scroll> scrolls, Band band);
std::vector<std::int64_t> uncoveredInRange(std::int64_t first, std::int64_t end, std::span<const std::int64_t> positions,
                                           std::span<const Scroll> scrolls, Band band);
// As uncoveredInRange, leaving out indices divisible by 4 when `option` is set or marks[index] is 0.
std::vector<std::int64_t> uncoveredInRangeMarked(std::int64_t first, std::int64_t end,
                                                 std::span<const std::int64_t> positions, std::span<const Scroll> scrolls,
                                                 Band band, bool option, std::span<const std::uint8_t> marks);

std::vector<std::uint64_t> keysIn(std::span<const std::uint64_t> keys, const std::unordered_set<std::uint64_t>& set);
std::vector<std::uint64_t> keysNotIn(std::span<const std::uint64_t> keys, const std::unordered_set<std::uint64_t>& set);
// Indices of [first, end) whose flag is 1 (or 0).
std::vector<std::int64_t> indicesWithFlag(std::int64_t first, std::int64_t end, std::span<const std::uint8_t> flags);
std::vector<std::int64_t> indicesWithoutFlag(std::int64_t first, std::int64_t end, std::span<const std::uint8_t> flags);

std::vector<Rect> tileRects(std::span<const std::int64_t> tiles, const Grid& grid);
template <class T>
std::vector<T> gather(std::span<const std::int64_t> indices, std::span<const T> table) {
    std::vector<T> out;
    out.reserve(indices.size());
    for (auto i : indices) {
        out.push_back(table[static_cast<std::size_t>(i)]);
    }
    return out;
}
// (p, min(p + length, limit)) for p = table[index].
std::vector<std::pair<std::int64_t, std::int64_t>> spansFrom(std::span<const std::int64_t> indices,
                                                             std::span<const std::int64_t> table, std::int64_t length,
                                                             std::int64_t limit);
struct BandStep {
    std::int64_t value, start, end;
    bool operator==(const BandStep&) const = default;
};
// (value, s, min(s + size, limit)) for s = first, first + step, ... below end.
std::vector<BandStep> bands(std::int64_t value, std::int64_t first, std::int64_t end, std::int64_t step,
                            std::int64_t size, std::int64_t limit);

// Choices: the earlier one wins a tie; none for an empty list.
std::optional<std::int64_t> oldestShown(std::span<const std::int64_t> surfaces, std::span<const double> shownAt);
std::optional<std::int64_t> newestShown(std::span<const std::int64_t> surfaces, std::span<const double> shownAt);
std::optional<std::size_t> cheapest(std::span<const double> costs, std::size_t first, std::size_t end);

// Orderings.
void sortByAreaDescending(std::vector<Rect>& rects);
void sortByAreaDescending(std::vector<std::pair<std::uint32_t, Rect>>& pairs);
// Ascending by max(|dx|, |dy|) * 100 + |dx| + |dy|.
void sortDisplacements(std::vector<std::pair<std::int64_t, std::int64_t>>& displacements);
void sortBySecondDescending(std::vector<std::pair<std::int64_t, std::int64_t>>& pairs);
void sortByValueDescending(std::vector<std::pair<std::string, double>>& pairs);

}  // namespace kn::ScreenCodec
