// Smooth scrolling: content that moved by a whole number of rows plus a fraction, so that every new row
// mixes two old ones. The viewer scrolls by whole rows; tiles close enough to the blend are left as
// that scroll made them until scrolling pauses for 0.15 s. Also the trimming and widening of every
// scroll the search finds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "picture/codec/encoder/screen_codec_encoder.h"

namespace kn {

using ScreenCodec::Rect;

namespace {

constexpr std::int64_t kTile = 64;
constexpr double kCloseWait = 0.15;

std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Runs body(i) for i in [0, n): on the worker pool when there are more than 3.
template <typename F>
void each(std::size_t n, F&& body) {
    if (n > 3) dispatch::concurrentPerform(n, [&](std::size_t i) { body(i); });
    else for (std::size_t i = 0; i < n; ++i) body(i);
}

// The longest run of true flags (the first of equally long ones) as (start, length).
std::pair<std::int64_t, std::int64_t> longestRun(const std::vector<bool>& fits) {
    std::int64_t best = 0, bestStart = 0, run = 0;
    for (std::size_t r = 0; r < fits.size(); ++r) {
        run = fits[r] ? run + 1 : 0;
        if (run > best) {
            best = run;
            bestStart = static_cast<std::int64_t>(r) + 1 - run;
        }
    }
    return {bestStart, best};
}

}  // namespace

std::vector<motion::Scroll> ScreenCodecEncoder::findBlendedScrolls(const Rect& region, const std::vector<std::int64_t>& columns,
                                                                   const std::uint8_t* pixels, std::size_t bytesPerRow) {
    const double at = now();
    const std::int64_t h = region.h, minY = region.y;
    if (s_.mirror.empty() || at - s_.windowsMovedAt < 0.5 || h < 128 || columns.size() < 2) return {};
    const motion::Picture fresh{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    auto span = [&](std::size_t c) { return std::pair{columns[c], std::min(columns[c] + kTile, s_.width)}; };
    int changedColumns = 0;
    for (std::size_t c = 0; c < columns.size() && changedColumns < 2; ++c)
        if (motion::countChangedSamples(fresh, old, span(c).first, span(c).second, minY, h) >= 4) ++changedColumns;
    if (changedColumns < 2) return {};

    // Row sums of every column, old and new.
    const auto rows = static_cast<std::size_t>(h);
    std::vector<std::vector<std::int64_t>> oldSums(columns.size(), std::vector<std::int64_t>(rows)),
        newSums(columns.size(), std::vector<std::int64_t>(rows));
    each(columns.size(), [&](std::size_t c) {
        const auto [x0, x1] = span(c);
        for (std::size_t r = 0; r < rows; ++r) {
            oldSums[c][r] = motion::rowSum(old.row(minY + std::int64_t(r)), x0, x1);
            newSums[c][r] = motion::rowSum(fresh.row(minY + std::int64_t(r)), x0, x1);
        }
    });
    std::vector<std::size_t> moving;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        std::int64_t differ = 0;
        for (std::size_t r = 0; r < rows; ++r) differ += oldSums[c][r] != newSums[c][r];
        if (h < 32 * differ) moving.push_back(c);
    }
    if (moving.size() < 2) return {};

    // Profiles over the moving columns, with enough texture to find a shift on.
    std::vector<std::int64_t> oldP(rows, 0), newP(rows, 0);
    for (std::size_t c : moving)
        for (std::size_t r = 0; r < rows; ++r) {
            oldP[r] += oldSums[c][r];
            newP[r] += newSums[c][r];
        }
    std::int64_t texture = 0;
    for (std::size_t r = 0; r + 1 < rows; ++r) texture += std::abs(oldP[r + 1] - oldP[r]);
    if (texture < 100 * h) return {};

    // The cost of every whole shift on windows of 8 rows, every second window.
    const std::int64_t windows = h - 7;
    std::vector<std::int64_t> oldW(static_cast<std::size_t>(windows)), newW(static_cast<std::size_t>(windows));
    for (std::int64_t k = 0; k < windows; ++k)
        for (std::int64_t j = 0; j < 8; ++j) {
            oldW[std::size_t(k)] += oldP[std::size_t(k + j)];
            newW[std::size_t(k)] += newP[std::size_t(k + j)];
        }
    const std::int64_t largest = std::min<std::int64_t>(640, windows / 2);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::vector<double> cost(static_cast<std::size_t>(2 * largest + 1), kNone);
    auto costOf = [&](std::int64_t s) { return cost[std::size_t(s + largest)]; };
    dispatch::concurrentPerform(cost.size(), [&](std::size_t i) {
        const std::int64_t s = std::int64_t(i) - largest;
        if (windows - std::abs(s) < 96) return;
        double sum = 0;
        std::int64_t n = 0;
        for (std::int64_t k = std::max<std::int64_t>(0, s); k < std::min(windows, windows + s); k += 2) {
            if (k - s < 0 || k - s >= windows) continue;
            sum += static_cast<double>(std::abs(newW[std::size_t(k)] - oldW[std::size_t(k - s)]));
            ++n;
        }
        if (n > 0) cost[i] = sum / static_cast<double>(n);
    });
    auto leastIn = [&](std::int64_t from, std::int64_t to, auto&& allowed) {
        std::optional<std::int64_t> best;
        for (std::int64_t s = std::max(from, -largest); s <= std::min(to, largest); ++s)
            if (s != 0 && allowed(s) && costOf(s) < kNone && (!best || costOf(s) < costOf(*best))) best = s;
        return best;
    };
    auto bestShift = leastIn(-largest, largest, [](std::int64_t) { return true; });
    if (!bestShift || !(costOf(0) > 2 * costOf(*bestShift))) return {};
    std::int64_t s = *bestShift;
    if (s_.lastFraction && at - s_.lastFraction->second < 0.25) {
        const std::int64_t y = roundAway(s_.lastFraction->first);
        if (auto near = leastIn(y - 12, y + 12, [](std::int64_t) { return true; }); near && costOf(*near) <= 1.25 * costOf(s))
            s = *near;
    } else {
        const std::int64_t b = s;
        if (auto far = leastIn(-largest, largest, [b](std::int64_t v) { return std::abs(v - b) >= 8; });
            far && !(3 * costOf(*far) > 5 * costOf(b)))
            return {};
    }

    // The fraction between s and its neighbour on either side, by least squares.
    std::optional<std::pair<double, double>> chosen;  // (shift, residual)
    for (const std::int64_t y : {-1, 1}) {
        double num = 0, den = 0;
        std::int64_t n = 0;
        std::vector<std::int64_t> ks;
        for (std::int64_t k = 0; k < h; ++k) {
            const std::int64_t k0 = k - s, k1 = k - s + y;
            if (k0 < 0 || k0 >= h || k1 < 0 || k1 >= h) continue;
            ks.push_back(k);
        }
        if (ks.size() < 96) continue;
        for (std::int64_t k : ks) {
            const double a = double(newP[std::size_t(k)]), b0 = double(oldP[std::size_t(k - s)]), b1 = double(oldP[std::size_t(k - s + y)]);
            num += (b1 - b0) * (a - b0);
            den += (b1 - b0) * (b1 - b0);
            ++n;
        }
        const double alpha = den > 0 ? std::clamp(num / den, 0.0, 1.0) : 0.0;
        double residual = 0;
        for (std::int64_t k : ks) {
            const double a = double(newP[std::size_t(k)]), b0 = double(oldP[std::size_t(k - s)]), b1 = double(oldP[std::size_t(k - s + y)]);
            const double e = a - b0 - (b1 - b0) * alpha;
            residual += e * e;
        }
        if (!chosen || residual < chosen->second) chosen = std::pair{double(s) - alpha * double(y), residual};
    }
    if (!chosen) return {};
    const double z = chosen->first;
    const std::int64_t n = roundAway(z);
    if (n == 0) return {};
    const double f = std::abs(z - double(n));
    const std::int64_t step = z >= double(n) ? -1 : 1;
    const std::int64_t c = roundAway(256 * f);

    // Each moving column's longest run of rows that the blend predicts.
    std::vector<std::optional<motion::Strip>> strips(columns.size());
    each(moving.size(), [&](std::size_t m) {
        const std::size_t col = moving[m];
        const auto [x0, x1] = span(col);
        std::vector<bool> fits(rows, false);
        for (std::int64_t r = 0; r < h; ++r) {
            const std::int64_t a = r - n, b = r - n + step;
            if (a < 0 || a >= h || b < 0 || b >= h) continue;
            const std::int64_t predicted = (256 - c) * oldSums[col][std::size_t(a)] + c * oldSums[col][std::size_t(b)];
            fits[std::size_t(r)] = std::abs(256 * newSums[col][std::size_t(r)] - predicted) <= 2304 * (x1 - x0);
        }
        const auto [start, length] = longestRun(fits);
        if (length >= 48) strips[col] = motion::Strip{x0, x1 - x0, n, start, length};
    });
    std::int64_t textured = 0, withStrip = 0;
    for (std::size_t col : moving) {
        std::int64_t t = 0;
        for (std::size_t r = 1; r < rows; ++r) t += std::abs(oldSums[col][r] - oldSums[col][r - 1]);
        if (t >= 50 * h) {
            ++textured;
            withStrip += strips[col].has_value();
        }
    }
    if (textured == 0 || 5 * withStrip < 4 * textured) return {};

    // Adjacent strips make one scroll each, from their middle start to their middle end.
    std::vector<motion::Scroll> out;
    std::vector<motion::Strip> group;
    auto close = [&] {
        if (group.empty()) return;
        std::vector<std::int64_t> starts, ends;
        for (const auto& g : group) {
            starts.push_back(g.start);
            ends.push_back(g.start + g.length);
        }
        std::sort(starts.begin(), starts.end());
        std::sort(ends.begin(), ends.end());
        const std::int64_t start = starts[starts.size() / 2], end = ends[ends.size() / 2];
        if (end - start >= 48) {
            motion::Scroll sc{group.front().x, group.back().x + group.back().w - group.front().x, 0, minY + start, end - start, std::nullopt};
            sc.srcY = sc.dstY - n;
            if (f >= 0.02) sc.blend = motion::Blend{f, step};
            out.push_back(sc);
        }
        group.clear();
    };
    for (const auto& strip : strips) {
        if (!strip) {
            close();
            continue;
        }
        if (!group.empty() && group.back().x + group.back().w != strip->x) close();
        group.push_back(*strip);
    }
    close();
    if (f >= 0.02 && f < 0.15) settleNearIntegerScrolls(out, pixels, bytesPerRow);
    if (!out.empty()) s_.lastFraction = std::pair{z, at};
    return out;
}

void ScreenCodecEncoder::settleNearIntegerScrolls(std::vector<motion::Scroll>& scrolls, const std::uint8_t* pixels,
                                                  std::size_t bytesPerRow) const {
    const motion::Picture fresh{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    for (auto& sc : scrolls) {
        if (!sc.blend || sc.srcY < 0 || sc.srcY + sc.h > s_.height) continue;
        std::int64_t samples = 0, equal = 0;
        for (std::int64_t i = 0; i < sc.h; i += 4)
            for (std::int64_t x = sc.x; x < sc.x + sc.w; x += 4) {
                ++samples;
                equal += ((fresh.row(sc.dstY + i)[x] ^ old.row(sc.srcY + i)[x]) & 0xFFFFFF) == 0;
            }
        if (samples > 0 && 100 * equal >= 97 * samples) sc.blend.reset();
    }
}

std::optional<motion::Scroll> ScreenCodecEncoder::trimScroll(motion::Scroll sc, const std::uint8_t* pixels,
                                                            std::size_t bytesPerRow) const {
    if (s_.mirror.empty()) return sc;
    const motion::Picture fresh{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    const int tolerance = sc.blend ? 12 : 6;
    const std::int64_t dy = sc.dstY - sc.srcY, step = sc.blend ? sc.blend->st : 0;
    // A column stays at the edge when enough of it changed and at least half of the change is what the
    // scroll explains; columns before the first such one are cut off.
    auto keeps = [&](std::int64_t x) {
        std::int64_t samples = 0, differ = 0, explained = 0;
        for (std::int64_t y = sc.dstY; y < sc.dstY + sc.h; y += 4) {
            ++samples;
            const std::uint32_t p = fresh.row(y)[x];
            if (((p ^ old.row(y)[x]) & 0xFFFFFF) == 0) continue;
            ++differ;
            const std::int64_t a = y - dy, b = a + step;
            if (a < 0 || a >= s_.height || b < 0 || b >= s_.height) continue;
            explained += motion::changeExplained(p, old.row(a)[x], old.row(b)[x], tolerance);
        }
        return 64 * differ > samples && 2 * explained >= differ;
    };
    std::int64_t left = sc.x, right = sc.x + sc.w;
    while (left < right && !keeps(left)) ++left;
    while (right > left && !keeps(right - 1)) --right;
    if (right - left <= 15) return std::nullopt;
    sc.x = left;
    sc.w = right - left;
    return sc;
}

std::vector<motion::Scroll> ScreenCodecEncoder::verifyScrolls(const std::vector<motion::Scroll>& candidates,
                                                              const std::uint8_t* pixels, std::size_t bytesPerRow) const {
    std::vector<motion::Scroll> out;
    for (const auto& candidate : candidates)
        if (auto trimmed = trimScroll(candidate, pixels, bytesPerRow)) out.push_back(*trimmed);
    return out;
}

motion::Scroll ScreenCodecEncoder::widenScroll(motion::Scroll sc, const Rect& region, const std::vector<motion::Scroll>& others,
                                               const std::uint8_t* pixels, std::size_t bytesPerRow) const {
    if (sc.blend || s_.mirror.empty()) return sc;
    if (sc.srcY < 0 || sc.dstY < 0 || sc.srcY + sc.h > s_.height || sc.dstY + sc.h > s_.height) return sc;
    std::int64_t leftEdge = std::max<std::int64_t>(0, region.x), rightEdge = std::min(s_.width, region.x + region.w);
    for (const auto& o : others) {
        if (o.dstY >= sc.dstY + sc.h || o.dstY + o.h <= sc.dstY) continue;
        if (o.x + o.w <= sc.x) leftEdge = std::max(leftEdge, o.x + o.w);
        if (o.x >= sc.x + sc.w) rightEdge = std::min(rightEdge, o.x);
    }
    std::int64_t left = std::clamp<std::int64_t>(sc.x - leftEdge, 0, kTile);
    std::int64_t right = std::clamp<std::int64_t>(rightEdge - (sc.x + sc.w), 0, kTile);
    const motion::Picture fresh{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    for (std::int64_t i = 0; i < sc.h && (left > 0 || right > 0); ++i) {
        const std::uint32_t* n = fresh.row(sc.dstY + i);
        const std::uint32_t* o = old.row(sc.srcY + i);
        std::int64_t run = 0;
        while (run < left && n[sc.x - 1 - run] == o[sc.x - 1 - run]) ++run;
        left = run;
        run = 0;
        while (run < right && n[sc.x + sc.w + run] == o[sc.x + sc.w + run]) ++run;
        right = run;
    }
    sc.x -= left;
    sc.w += left + right;
    return sc;
}

std::set<std::int64_t> ScreenCodecEncoder::closeBlendedTiles(const std::vector<motion::Scroll>& scrolls, const std::uint8_t* pixels,
                                                             std::size_t bytesPerRow) const {
    if (s_.mirror.empty()) return {};
    std::vector<motion::BlendCandidate> jobs;
    for (const auto& sc : scrolls) {
        if (!sc.blend && s_.approxTiles.empty()) continue;
        const std::int64_t c = sc.blend ? roundAway(sc.blend->f * 256) : 0, step = sc.blend ? sc.blend->st : 1;
        for (std::int64_t row = (sc.dstY + kTile - 1) / kTile; row * kTile + kTile <= sc.dstY + sc.h && row < s_.rows; ++row)
            for (std::int64_t col = (sc.x + kTile - 1) / kTile; col * kTile + kTile <= sc.x + sc.w && col < s_.cols; ++col)
                jobs.push_back({row * s_.cols + col, c, step, sc.dstY, sc.dstY + sc.h, !sc.blend});
    }
    const motion::Picture fresh{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    std::vector<char> fit(jobs.size(), 0);
    each(jobs.size(), [&](std::size_t j) { fit[j] = motion::blendFits(jobs[j], s_.cols, kTile, s_.width, s_.height, fresh, old); });
    std::set<std::int64_t> close;
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (fit[j]) close.insert(jobs[j].tile);
    return close;
}

void ScreenCodecEncoder::resendCloseTiles() {
    s_.approxTimer = false;
    if (s_.approxTiles.empty()) return;
    const double remaining = s_.approxAt + kCloseWait - now();
    if (remaining <= 0.005) {
        for (std::int64_t tile : s_.approxTiles) {
            const auto t = static_cast<std::size_t>(tile);
            if (t < s_.pending.size() && !s_.pending[t]) {
                s_.pending[t] = true;
                ++s_.pendingCount;
            }
        }
        s_.approxTiles.clear();
        sendIfReady();
        return;
    }
    s_.approxTimer = true;
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    queue_->asyncAfter(timerDelay(remaining), [weak] {
        if (auto self = weak.lock()) self->resendCloseTiles();
    });
}

}  // namespace kn
