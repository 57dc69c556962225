#pragma once
// Rows that scrolled out of a scrolling area, kept per tile column, so that a later scroll bringing them
// back can name them by their place in a list both ends computed on their own. The host keeps row hashes
// with quality marks, the viewer the rows' pixels with a trust flag; both go through the same scrolls and
// so return the same lists.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kn {

// The host's rows: a hash and a mark per row.
struct ScrollBackHashes {
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint8_t> marks;

    std::int64_t count() const { return static_cast<std::int64_t>(hashes.size()); }
    void clear() { hashes.clear(), marks.clear(); }
    void append(std::uint64_t hash, std::uint8_t mark) { hashes.push_back(hash), marks.push_back(mark); }
    void dropFirst(std::int64_t n);
    // The last k rows, removed, nearest to the edge first.
    ScrollBackHashes takeLast(std::int64_t k);
};

// The viewer's rows: `width` pixels a row, back to back, and whether each row could be trusted.
struct ScrollBackPixels {
    std::int64_t width = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<bool> good;

    std::int64_t count() const { return static_cast<std::int64_t>(good.size()); }
    void clear() { pixels.clear(), good.clear(); }
    // A row of another width empties the stack first.
    void append(std::span<const std::uint32_t> row, bool trusted);
    void dropFirst(std::int64_t n);
    ScrollBackPixels takeLast(std::int64_t k);
    std::span<const std::uint32_t> row(std::int64_t i) const {
        return std::span<const std::uint32_t>(pixels).subspan(static_cast<std::size_t>(i * width),
                                                               static_cast<std::size_t>(width));
    }
};

// The screen codec's budget on both ends; the piece codec uses 16 MiB.
inline constexpr std::int64_t kScreenScrollBackBudget = 0x600000;

template <class Rows>
class ScrollBackMemory {
public:
    struct Column {
        std::int64_t x0 = 0, x1 = 0;
        Rows above;  // rows that left over the top edge; the last is the nearest to it
        Rows below;  // rows that left over the bottom edge
    };
    struct Area {
        std::int64_t top = 0, bottom = 0;
        std::map<std::int64_t, Column> columns;
        std::int64_t totalWidth() const {
            std::int64_t sum = 0;
            for (const auto& [c, col] : columns) {
                sum += col.x1 - col.x0;
            }
            return sum;
        }
    };
    // One column's returning rows, nearest first; at[i] is the screen row where rows' entry i belongs.
    struct Came {
        std::int64_t column = 0, x0 = 0, x1 = 0;
        Rows rows;
        std::vector<std::int64_t> at;
    };

    explicit ScrollBackMemory(std::int64_t budget = kScreenScrollBackBudget) : budget_(budget) {}

    const std::vector<Area>& areas() const { return areas_; }
    void reset() { areas_.clear(); }

    // take(Rows& stack, x0, x1, y) appends row y of span [x0, x1) to the stack, as it is before the scroll.
    template <class Take>
    std::vector<Came> noteScroll(std::int64_t x, std::int64_t w, std::int64_t srcY, std::int64_t dstY, std::int64_t h,
                                 std::int64_t tile, Take&& take) {
        std::vector<Came> came;
        if (h < 1 || w < 1 || srcY == dstY || tile < 1) {
            return came;
        }
        const std::int64_t shift = srcY > dstY ? srcY - dstY : dstY - srcY;
        const std::int64_t top = std::min(srcY, dstY), bottom = std::max(srcY, dstY) + h;
        Area area;
        auto found = std::find_if(areas_.begin(), areas_.end(),
                                  [&](const Area& a) { return a.top == top && a.bottom == bottom; });
        if (found != areas_.end()) {
            area = std::move(*found);
            areas_.erase(found);
        } else {
            if (areas_.size() >= 2) {
                areas_.erase(areas_.begin());
            }
            area.top = top;
            area.bottom = bottom;
        }
        const std::int64_t firstColumn = x / tile, lastColumn = (x + w - 1) / tile;
        for (std::int64_t c = firstColumn; c <= lastColumn; ++c) {
            const std::int64_t x0 = std::max(c * tile, x), x1 = std::min((c + 1) * tile, x + w);
            auto it = area.columns.find(c);
            if (it == area.columns.end() || it->second.x0 != x0 || it->second.x1 != x1) {
                area.columns[c] = Column{x0, x1, Rows{}, Rows{}};
            }
        }
        const std::int64_t bytesPerRow = std::max<std::int64_t>(4, 4 * area.totalWidth());
        const std::int64_t limit = std::max<std::int64_t>(32, budget_ / bytesPerRow);
        const std::int64_t high = limit + limit / 4;
        const std::int64_t n = std::min(shift, limit);
        for (std::int64_t c = firstColumn; c <= lastColumn; ++c) {
            Column& col = area.columns[c];
            const bool down = srcY < dstY;
            Rows& leaving = down ? col.below : col.above;
            Rows& returning = down ? col.above : col.below;
            if (limit < shift) {
                leaving.clear();
            }
            if (down) {
                for (std::int64_t y = bottom - shift + n - 1; y >= bottom - shift; --y) {
                    take(leaving, col.x0, col.x1, y);
                }
            } else {
                for (std::int64_t y = top + shift - n; y <= top + shift - 1; ++y) {
                    take(leaving, col.x0, col.x1, y);
                }
            }
            if (leaving.count() > high) {
                leaving.dropFirst(leaving.count() - limit);
            }
            const std::int64_t k = std::min(returning.count(), shift);
            if (k > 0) {
                Came entry{c, col.x0, col.x1, returning.takeLast(k), {}};
                entry.at.reserve(static_cast<std::size_t>(k));
                for (std::int64_t i = 0; i < k; ++i) {
                    entry.at.push_back(down ? top + shift - 1 - i : bottom - shift + i);
                }
                came.push_back(std::move(entry));
            }
        }
        areas_.push_back(std::move(area));
        return came;
    }

private:
    std::int64_t budget_;
    std::vector<Area> areas_;  // oldest first, at most 2
};

}  // namespace kn
