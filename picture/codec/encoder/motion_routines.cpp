#include "picture/codec/encoder/motion_routines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace kn::motion {

namespace {

bool strong(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d >= 49 || d <= -49) return true;
    }
    return false;
}

bool sameColors(const std::uint32_t* a, const std::uint32_t* b, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        if ((a[i] ^ b[i]) & 0x00FFFFFFu) return false;
    return true;
}

}  // namespace

bool strongDifferenceCount(const std::uint32_t* a, const std::uint32_t* b, std::int64_t n, std::int64_t limit) {
    std::int64_t count = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        int group = 0;
        for (int k = 0; k < 4; ++k) group += strong(a[i + k], b[i + k]);
        if (group) {
            count += group;
            if (count > limit) return false;
        }
    }
    for (; i < n; ++i) count += strong(a[i], b[i]);
    return count <= limit;
}

bool probeMatches(std::int64_t y, std::int64_t x, std::int64_t left, std::int64_t width, Picture now, Picture old,
                  std::int64_t dy, std::int64_t dx, bool tolerant) {
    const std::int64_t x0 = std::min(std::max(x - 8, left), left + width - 16);
    const std::uint32_t* a = now.row(y) + x0;
    const std::uint32_t* b = old.row(y - dy) + (x0 - dx);
    return tolerant ? strongDifferenceCount(a, b, 16, 2) : sameColors(a, b, 16);
}

std::optional<Overlap> verifyShift(std::int64_t dx, std::int64_t dy, bool tolerant, std::int64_t regionLeft,
                                   std::int64_t regionRight, std::int64_t oldWidth, std::int64_t regionTop,
                                   std::int64_t regionBottom, std::int64_t oldHeight, std::span<const ProbePoint> probes,
                                   Picture now, Picture old) {
    if (dx == 0 && dy == 0) return std::nullopt;
    const std::int64_t left = std::max(regionLeft, dx), right = std::min(oldWidth + dx, regionRight);
    const std::int64_t top = std::max(regionTop, dy), bottom = std::min(oldHeight + dy, regionBottom);
    const std::int64_t width = right - left, height = bottom - top;
    if (width < 32 || height < 32) return std::nullopt;
    std::vector<ProbePoint> counting;
    for (const ProbePoint& p : probes)
        if (p.row >= top && p.row < bottom) counting.push_back(p);
    if (counting.size() < 4) return std::nullopt;
    if (!probeMatches(counting[0].row, counting[0].column, left, width, now, old, dy, dx, tolerant) &&
        !probeMatches(counting[1].row, counting[1].column, left, width, now, old, dy, dx, tolerant))
        return std::nullopt;
    std::size_t k = 0;
    for (const ProbePoint& p : counting) {
        const std::uint32_t* a = now.row(p.row) + left;
        const std::uint32_t* b = old.row(p.row - dy) + (left - dx);
        if (tolerant ? strongDifferenceCount(a, b, width, width / 8) : sameColors(a, b, width)) ++k;
    }
    if (k < (3 * counting.size() + 3) / 4) return std::nullopt;
    return Overlap{left, top, width, height};
}

int countChangedSamples(Picture now, Picture old, std::int64_t c0, std::int64_t c1, std::int64_t y, std::int64_t h) {
    int changed = 0;
    for (std::int64_t j = 1; j <= 31; j += 2) {
        const std::int64_t row = y + (h * j) / 32;
        if (!sameColors(now.row(row) + c0, old.row(row) + c0, c1 - c0)) ++changed;
    }
    return changed;
}

std::optional<Strip> longestMatchingRun(std::span<const std::uint64_t> oldHashes, std::span<const std::uint64_t> newHashes,
                                        std::int64_t x0, std::int64_t x1, std::int64_t dy) {
    if (dy == 0) return std::nullopt;
    const auto n = static_cast<std::int64_t>(newHashes.size());
    std::int64_t bestStart = 0, bestLength = 0, runStart = 0, run = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = i - dy;
        const bool match = j >= 0 && j < n && j < static_cast<std::int64_t>(oldHashes.size()) &&
                           newHashes[static_cast<std::size_t>(i)] == oldHashes[static_cast<std::size_t>(j)];
        if (match) {
            if (run == 0) runStart = i;
            ++run;
            if (run > bestLength) bestLength = run, bestStart = runStart;
        } else {
            run = 0;
        }
    }
    if (bestLength < 48) return std::nullopt;
    return Strip{x0, x1 - x0, dy, bestStart, bestLength};
}

std::optional<Strip> findStripScroll(std::int64_t x0, std::int64_t x1, std::int64_t hint, bool noHint,
                                     std::span<const std::uint64_t> oldHashes, std::span<const std::uint64_t> newHashes) {
    const auto n = std::min(oldHashes.size(), newHashes.size());
    std::vector<std::size_t> changedRows;
    for (std::size_t i = 0; i < n; ++i)
        if (newHashes[i] != oldHashes[i]) changedRows.push_back(i);
    if (changedRows.size() < 16) return std::nullopt;
    if (!noHint)
        if (auto strip = longestMatchingRun(oldHashes, newHashes, x0, x1, hint)) return strip;
    const std::size_t step = changedRows.size() < 24 ? 1 : changedRows.size() / 24;
    std::unordered_map<std::uint64_t, std::int64_t> oldRow;  // -1: seen twice or more
    for (std::size_t m = 0; m < n; ++m) {
        auto [it, fresh] = oldRow.emplace(oldHashes[m], static_cast<std::int64_t>(m));
        if (!fresh) it->second = -1;
    }
    std::vector<std::pair<std::int64_t, int>> tally;  // in order of first vote
    std::size_t votes = 0;
    for (std::size_t k = step; k <= changedRows.size(); k += step) {
        const std::size_t row = changedRows[k - 1];
        auto it = oldRow.find(newHashes[row]);
        if (it == oldRow.end() || it->second < 0) continue;
        const std::int64_t shift = static_cast<std::int64_t>(row) - it->second;
        ++votes;
        auto found = std::find_if(tally.begin(), tally.end(), [shift](const auto& t) { return t.first == shift; });
        if (found == tally.end()) tally.emplace_back(shift, 1);
        else ++found->second;
    }
    if (tally.empty()) return std::nullopt;
    auto best = tally.begin();
    for (auto it = tally.begin(); it != tally.end(); ++it)
        if (it->second > best->second) best = it;
    if (best->second < 3 || static_cast<std::size_t>(best->second) * 2 < votes) return std::nullopt;
    return longestMatchingRun(oldHashes, newHashes, x0, x1, best->first);
}

std::vector<Scroll> groupStrips(std::span<const Strip> strips, std::int64_t firstRow) {
    std::vector<Scroll> scrolls;
    std::size_t g = 0;
    while (g < strips.size()) {
        std::size_t end = g + 1;
        while (end < strips.size() && strips[end].dy == strips[g].dy &&
               strips[end - 1].x + strips[end - 1].w == strips[end].x)
            ++end;
        std::vector<std::int64_t> starts, ends;
        for (std::size_t i = g; i < end; ++i) {
            starts.push_back(strips[i].start);
            ends.push_back(strips[i].start + strips[i].length);
        }
        std::sort(starts.begin(), starts.end());
        std::sort(ends.begin(), ends.end());
        const std::int64_t medianStart = starts[starts.size() / 2], medianEnd = ends[(ends.size() - 1) / 2];
        const std::int64_t margin = std::max<std::int64_t>(8, (medianEnd - medianStart) / 32);
        auto covers = [&](const Strip& s) {
            return s.start <= medianStart + margin && s.start + s.length >= medianEnd - margin;
        };
        std::size_t i = g;
        while (i < end) {
            if (!covers(strips[i])) {
                ++i;
                continue;
            }
            std::int64_t top = strips[i].start, bottom = strips[i].start + strips[i].length;
            const std::int64_t x = strips[i].x;
            std::int64_t right = strips[i].x + strips[i].w;
            std::size_t j = i + 1;
            for (; j < end && covers(strips[j]); ++j) {
                top = std::max(top, strips[j].start);
                bottom = std::min(bottom, strips[j].start + strips[j].length);
                right = strips[j].x + strips[j].w;
            }
            if (bottom - top >= 48) {
                const std::int64_t dstY = top + firstRow;
                scrolls.push_back(Scroll{x, right - x, dstY - strips[i].dy, dstY, bottom - top, std::nullopt});
            }
            i = j;
        }
        g = end;
    }
    return scrolls;
}

std::int64_t rowSum(const std::uint32_t* row, std::int64_t c0, std::int64_t c1) {
    std::int64_t sum = 0;
    for (std::int64_t x = c0; x < c1; ++x) sum += (row[x] & 0xFF) + ((row[x] >> 8) & 0xFF) + ((row[x] >> 16) & 0xFF);
    return sum;
}

bool changeExplained(std::uint32_t pixel, std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int v = static_cast<int>((pixel >> shift) & 0xFF), p = static_cast<int>((a >> shift) & 0xFF),
                  q = static_cast<int>((b >> shift) & 0xFF);
        if (v < std::min(p, q) - tolerance || v > std::max(p, q) + tolerance) return false;
    }
    return true;
}

bool blendFits(const BlendCandidate& c, std::int64_t tilesPerRow, std::int64_t tile, std::int64_t width,
               std::int64_t height, Picture now, Picture old) {
    const std::int64_t x0 = (c.tile % tilesPerRow) * tile, y0 = (c.tile / tilesPerRow) * tile;
    if (x0 + tile > width || y0 + tile > height) return false;
    std::int64_t sum = 0;
    const std::int64_t most = tile * tile * 24 * 256;
    for (std::int64_t y = y0; y < y0 + tile; ++y) {
        const std::uint32_t* n = now.row(y) + x0;
        const std::uint32_t* a = old.row(y) + x0;
        const std::uint32_t* b = old.row(std::clamp(y + c.step, c.t0, c.t1 - 1)) + x0;
        for (std::int64_t x = 0; x < tile; ++x) {
            for (int shift = 0; shift < 24; shift += 8) {
                const std::int64_t want = static_cast<std::int64_t>((n[x] >> shift) & 0xFF) * 256;
                const std::int64_t got = static_cast<std::int64_t>((a[x] >> shift) & 0xFF) * (256 - c.fraction) +
                                         static_cast<std::int64_t>((b[x] >> shift) & 0xFF) * c.fraction;
                const std::int64_t d = std::abs(want - got);
                if (d >= 43'521) return false;
                sum += d;
            }
        }
        if (sum > most) return false;
    }
    return !(c.needsChange && sum == 0);
}

bool scrollsOverlapAny(std::span<const Scroll> scrolls, std::size_t k) {
    const Scroll& a = scrolls[k];
    const std::int64_t aTop = std::min(a.srcY, a.dstY), aBottom = std::max(a.srcY, a.dstY) + a.h;
    for (std::size_t i = 0; i < scrolls.size(); ++i) {
        if (i == k) continue;
        const Scroll& b = scrolls[i];
        const std::int64_t bTop = std::min(b.srcY, b.dstY), bBottom = std::max(b.srcY, b.dstY) + b.h;
        if (a.x < b.x + b.w && b.x < a.x + a.w && aTop < bBottom && bTop < aBottom) return true;
    }
    return false;
}

}  // namespace kn::motion
