#include "picture/codec/codec_selection.h"

#include <algorithm>
#include <cstdlib>

namespace kn::ScreenCodec {

namespace {

bool covers(const Scroll& s, std::int64_t position, Band band) {
    return position >= s.x && position < s.x + s.w && s.dstY < band.top + band.height && band.top < s.dstY + s.h;
}

bool uncovered(std::int64_t index, std::span<const std::int64_t> positions, std::span<const Scroll> scrolls,
               Band band) {
    const std::int64_t p = positions[static_cast<std::size_t>(index)];
    return std::none_of(scrolls.begin(), scrolls.end(), [&](const Scroll& s) { return covers(s, p, band); });
}

template <class Keep>
std::vector<std::int64_t> rangeWhere(std::int64_t first, std::int64_t end, Keep keep) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i < end; ++i) {
        if (keep(i)) {
            out.push_back(i);
        }
    }
    return out;
}

template <class Better>
std::optional<std::int64_t> bestShown(std::span<const std::int64_t> surfaces, std::span<const double> shownAt,
                                      Better better) {
    std::optional<std::int64_t> best;
    for (auto s : surfaces) {
        if (!best || better(shownAt[static_cast<std::size_t>(s)], shownAt[static_cast<std::size_t>(*best)])) {
            best = s;
        }
    }
    return best;
}

std::int64_t area(const Rect& r) { return r.w * r.h; }

}  // namespace

std::vector<Scroll> scrollsWithBlend(std::span<const Scroll> scrolls) {
    std::vector<Scroll> out;
    std::copy_if(scrolls.begin(), scrolls.end(), std::back_inserter(out), [](const Scroll& s) { return s.blend; });
    return out;
}

bool scrollOverlapsOthers(std::span<const Scroll> scrolls, std::size_t first, std::size_t end, std::size_t skip,
                          const Scroll& t) {
    const std::int64_t tTop = std::min(t.srcY, t.dstY), tBottom = std::max(t.srcY, t.dstY) + t.h;
    for (std::size_t i = first; i < end && i < scrolls.size(); ++i) {
        if (i == skip) {
            continue;
        }
        const Scroll& s = scrolls[i];
        const std::int64_t top = std::min(s.srcY, s.dstY), bottom = std::max(s.srcY, s.dstY) + s.h;
        if (s.x < t.x + t.w && t.x < s.x + s.w && top < tBottom && tTop < bottom) {
            return true;
        }
    }
    return false;
}

std::vector<Scroll> confirmScrolls(std::span<const Scroll> scrolls, const std::uint8_t* current,
                                   std::size_t currentStride, const std::uint8_t* previous, std::size_t previousStride,
                                   std::int64_t height) {
    std::vector<Scroll> out(scrolls.begin(), scrolls.end());
    for (Scroll& s : out) {
        std::int64_t samples = 0, matches = 0;
        for (std::int64_t r = s.dstY; r < s.dstY + s.h; r += 4) {
            const std::int64_t source = r + s.srcY - s.dstY;
            if (source < 0 || source >= height) {
                continue;
            }
            for (std::int64_t c = s.x; c < s.x + s.w; c += 8) {
                const std::uint8_t* a = current + static_cast<std::size_t>(r) * currentStride + static_cast<std::size_t>(c) * 4;
                const std::uint8_t* b =
                    previous + static_cast<std::size_t>(source) * previousStride + static_cast<std::size_t>(c) * 4;
                ++samples;
                matches += a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
            }
        }
        if (samples > 0 && matches * 100 >= samples * 97) {
            s.blend.reset();
        }
    }
    return out;
}

std::vector<std::int64_t> uncoveredIndices(std::span<const std::int64_t> indices, std::span<const std::int64_t> positions,
                                           std::span<const Scroll> scrolls, Band band) {
    std::vector<std::int64_t> out;
    std::copy_if(indices.begin(), indices.end(), std::back_inserter(out),
                 [&](std::int64_t i) { return uncovered(i, positions, scrolls, band); });
    return out;
}

std::vector<std::int64_t> uncoveredInRange(std::int64_t first, std::int64_t end, std::span<const std::int64_t> positions,
                                           std::span<const Scroll> scrolls, Band band) {
    return rangeWhere(first, end, [&](std::int64_t i) { return uncovered(i, positions, scrolls, band); });
}

std::vector<std::int64_t> uncoveredInRangeMarked(std::int64_t first, std::int64_t end,
                                                 std::span<const std::int64_t> positions, std::span<const Scroll> scrolls,
                                                 Band band, bool option, std::span<const std::uint8_t> marks) {
    return rangeWhere(first, end, [&](std::int64_t i) {
        if (i % 4 == 0 && (option || marks[static_cast<std::size_t>(i)] == 0)) {
            return false;
        }
        return uncovered(i, positions, scrolls, band);
    });
}

std::vector<std::uint64_t> keysIn(std::span<const std::uint64_t> keys, const std::unordered_set<std::uint64_t>& set) {
    std::vector<std::uint64_t> out;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(out), [&](std::uint64_t k) { return set.contains(k); });
    return out;
}

std::vector<std::uint64_t> keysNotIn(std::span<const std::uint64_t> keys, const std::unordered_set<std::uint64_t>& set) {
    std::vector<std::uint64_t> out;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(out), [&](std::uint64_t k) { return !set.contains(k); });
    return out;
}

std::vector<std::int64_t> indicesWithFlag(std::int64_t first, std::int64_t end, std::span<const std::uint8_t> flags) {
    return rangeWhere(first, end, [&](std::int64_t i) { return flags[static_cast<std::size_t>(i)] == 1; });
}

std::vector<std::int64_t> indicesWithoutFlag(std::int64_t first, std::int64_t end, std::span<const std::uint8_t> flags) {
    return rangeWhere(first, end, [&](std::int64_t i) { return flags[static_cast<std::size_t>(i)] == 0; });
}

std::vector<Rect> tileRects(std::span<const std::int64_t> tiles, const Grid& grid) {
    std::vector<Rect> out;
    out.reserve(tiles.size());
    for (auto t : tiles) {
        out.push_back(grid.tileRect(t));
    }
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> spansFrom(std::span<const std::int64_t> indices,
                                                             std::span<const std::int64_t> table, std::int64_t length,
                                                             std::int64_t limit) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    out.reserve(indices.size());
    for (auto i : indices) {
        const std::int64_t p = table[static_cast<std::size_t>(i)];
        out.emplace_back(p, std::min(p + length, limit));
    }
    return out;
}

std::vector<BandStep> bands(std::int64_t value, std::int64_t first, std::int64_t end, std::int64_t step,
                            std::int64_t size, std::int64_t limit) {
    std::vector<BandStep> out;
    if (step <= 0) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, (end - first + step - 1) / step)));
    for (std::int64_t s = first; s < end; s += step) {
        out.push_back({value, s, std::min(s + size, limit)});
    }
    return out;
}

std::optional<std::int64_t> oldestShown(std::span<const std::int64_t> surfaces, std::span<const double> shownAt) {
    return bestShown(surfaces, shownAt, [](double a, double b) { return a < b; });
}

std::optional<std::int64_t> newestShown(std::span<const std::int64_t> surfaces, std::span<const double> shownAt) {
    return bestShown(surfaces, shownAt, [](double a, double b) { return a > b; });
}

std::optional<std::size_t> cheapest(std::span<const double> costs, std::size_t first, std::size_t end) {
    std::optional<std::size_t> best;
    for (std::size_t i = first; i < end && i < costs.size(); ++i) {
        if (!best || costs[i] < costs[*best]) {
            best = i;
        }
    }
    return best;
}

void sortByAreaDescending(std::vector<Rect>& rects) {
    std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return area(a) > area(b); });
}

void sortByAreaDescending(std::vector<std::pair<std::uint32_t, Rect>>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return area(a.second) > area(b.second); });
}

void sortDisplacements(std::vector<std::pair<std::int64_t, std::int64_t>>& displacements) {
    auto key = [](const std::pair<std::int64_t, std::int64_t>& d) {
        const std::int64_t ax = std::abs(d.first), ay = std::abs(d.second);
        return std::max(ax, ay) * 100 + ax + ay;
    };
    std::stable_sort(displacements.begin(), displacements.end(),
                     [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

void sortBySecondDescending(std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

void sortByValueDescending(std::vector<std::pair<std::string, double>>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

}  // namespace kn::ScreenCodec
