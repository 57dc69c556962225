// Window moves: the window list says which window moved and roughly how far; the pixels say where its
// content really is. A found move becomes one move record, applied to the mirror at once.
#include <algorithm>
#include <cmath>

#include "picture/codec/encoder/motion_routines.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/pixel_routines.h"

namespace kn {

using ScreenCodec::Rect;

namespace {

// The statistics log counts always, the diagnostics only while they are on.
void countMove(std::int64_t& logged, std::int64_t& diagnosed, bool diagOn) {
    ++logged;
    if (diagOn) ++diagnosed;
}

constexpr std::size_t kNearTrials = 289;  // the shifts within 8 pixels, tried one after the other

std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

std::pair<std::int64_t, std::int64_t> shiftBetween(const Rect& a, const Rect& b) { return {a.x - b.x, a.y - b.y}; }

bool sameSize(const Rect& a, const Rect& b) { return a.w == b.w && a.h == b.h; }

Rect intersect(const Rect& a, const Rect& b) {
    const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

const std::vector<std::pair<std::int8_t, std::int8_t>>& ScreenCodecEncoder::trialOffsets() {
    static const auto table = [] {
        std::vector<std::pair<std::int8_t, std::int8_t>> t;
        for (int dy = -32; dy <= 32; ++dy)
            for (int dx = -32; dx <= 32; ++dx) t.emplace_back(static_cast<std::int8_t>(dx), static_cast<std::int8_t>(dy));
        auto key = [](const auto& o) {
            const int ax = std::abs(o.first), ay = std::abs(o.second);
            return 100 * std::max(ax, ay) + ax + ay;
        };
        std::stable_sort(t.begin(), t.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        return t;
    }();
    return table;
}

std::vector<ScreenCodecEncoder::Move> ScreenCodecEncoder::findMoves(const std::uint8_t* pixels, std::size_t bytesPerRow) {
    std::vector<Move> moves;
    if (s_.mirror.empty() || !s_.capturedWindows) return moves;
    const std::optional<WindowList> old = s_.mirrorWindows;
    s_.mirrorWindows = s_.capturedWindows;
    std::map<std::uint32_t, std::vector<Rect>> history;
    for (const auto& [id, rect] : *s_.capturedWindows) {
        std::vector<Rect> h;
        if (auto it = s_.listHistory.find(id); it != s_.listHistory.end()) h = it->second;
        else if (old && old->contains(id)) h = {old->at(id)};
        h.insert(h.begin(), rect);
        if (h.size() > 8) h.resize(8);
        history[id] = std::move(h);
    }
    s_.listHistory = history;
    std::int64_t dirty = 0;
    for (const Rect& r : s_.dirtyRects) dirty += r.w * r.h;
    if (dirty < 16'384) return moves;

    std::vector<std::uint32_t> order;
    for (const auto& [id, rect] : *s_.capturedWindows) order.push_back(id);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Rect& ra = s_.capturedWindows->at(a);
        const Rect& rb = s_.capturedWindows->at(b);
        return ra.w * ra.h > rb.w * rb.h;
    });
    std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> offsets;
    std::map<std::uint32_t, std::int64_t> lags;
    for (std::uint32_t id : order) {
        const auto& h = history[id];
        const Rect& current = h[0];
        if (h.size() < 2 || current.w < 64 || current.h < 64) continue;
        const std::int64_t m = s_.pictureLags.contains(id) ? s_.pictureLags[id] : 0;
        const auto a = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(h.size()) - 2, m));
        const auto lagShift = shiftBetween(h[a], h[a + 1]);
        const auto nowShift = shiftBetween(h[0], h[1]);
        const bool movedNow = sameSize(h[1], current) && (h[1].x != current.x || h[1].y != current.y);
        const bool movedAtLag = a >= 1 && sameSize(h[a], current) && sameSize(h[a + 1], current) &&
                                (h[a].x != h[a + 1].x || h[a].y != h[a + 1].y);
        std::optional<Move> found;
        bool currentSearched = false;
        auto searchCurrent = [&] {
            const auto c = s_.listOffsets.contains(id) ? s_.listOffsets[id] : std::pair<std::int64_t, std::int64_t>{0, 0};
            currentSearched = true;
            return searchMove(pixels, bytesPerRow, {nowShift.first + c.first, nowShift.second + c.second}, nowShift,
                              current, false, true);
        };
        if (movedAtLag && movedNow) {
            countMove(s_.moveLog.listed, s_.diag.listed, s_.diagOn);
            found = searchMove(pixels, bytesPerRow, lagShift, lagShift, h[a], true, false);
            if (!found) found = searchCurrent();
        } else if (movedAtLag) {
            found = searchMove(pixels, bytesPerRow, lagShift, lagShift, h[a], true, true);
        } else if (movedNow) {
            countMove(s_.moveLog.listed, s_.diag.listed, s_.diagOn);
            found = searchCurrent();
        } else {
            continue;
        }
        if (found && currentSearched)
            offsets[id] = {found->dstX - found->srcX - nowShift.first, found->dstY - found->srcY - nowShift.second};
        if (!offsets.contains(id) && s_.listOffsets.contains(id)) offsets[id] = s_.listOffsets[id];
        bool lagSet = false;
        if (found) {
            moves.push_back(*found);
            const double cx = found->dstX + found->w * 0.5, cy = found->dstY + found->h * 0.5;
            double best = 1e300;
            std::int64_t bestIndex = -1;
            for (std::size_t i = 0; i < h.size(); ++i) {
                const double d = std::hypot(h[i].x + h[i].w * 0.5 - cx, h[i].y + h[i].h * 0.5 - cy);
                if (d < best) best = d, bestIndex = static_cast<std::int64_t>(i);
            }
            if (best <= 64) {
                lags[id] = bestIndex;
                lagSet = true;
            }
        }
        if (!lagSet && s_.pictureLags.contains(id)) lags[id] = s_.pictureLags[id];
        if (moves.size() >= 2) break;
    }
    s_.listOffsets = std::move(offsets);
    s_.pictureLags = std::move(lags);
    return moves;
}

std::optional<ScreenCodecEncoder::Move> ScreenCodecEncoder::searchMove(const std::uint8_t* pixels,
                                                                       std::size_t bytesPerRow,
                                                                       std::pair<std::int64_t, std::int64_t> expected,
                                                                       std::pair<std::int64_t, std::int64_t> listShift,
                                                                       const Rect& rect, bool lagged, bool counted) {
    const auto [dx, dy] = listShift;
    const double radius = std::max((lagged ? 0.5 : 1.5) * static_cast<double>(std::abs(dx) + std::abs(dy)), 32.0);
    const auto inset = static_cast<std::int64_t>(std::floor(std::min(std::min(rect.w, rect.h) * 0.25, radius)));
    const Rect region = intersect({rect.x + inset, rect.y + inset, rect.w - 2 * inset, rect.h - 2 * inset},
                                  {0, 0, s_.width, s_.height});
    if (region.w < 32 || region.h < 32) return std::nullopt;
    const motion::Picture now{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};

    std::int64_t step = region.h / 96;
    if (step < 3) step = 2;
    std::vector<motion::ProbePoint> points;
    for (std::int64_t y = region.y + 1; y < region.y + region.h - 1; y += step) {
        const std::uint32_t* row = now.row(y);
        for (std::int64_t x = region.x + 7; x < region.x + region.w; x += 7) {
            if ((row[x] ^ row[region.x]) & 0x00FFFFFFu) {
                points.push_back({y, x});
                break;
            }
        }
    }
    if (points.size() < 4) {
        if (counted) countMove(s_.moveLog.plain, s_.diag.plain, s_.diagOn);
        return std::nullopt;
    }
    const std::size_t n = points.size(), k = std::min<std::size_t>(n, 12);
    std::vector<motion::ProbePoint> kept;
    for (std::size_t i = 0; i < k; ++i) kept.push_back(points[i * n / k]);

    std::vector<std::pair<std::int64_t, std::int64_t>> candidates = {expected};
    for (double q : {0.75, 0.5, 0.25, 0.0}) {
        const std::pair<std::int64_t, std::int64_t> c{roundAway(q * static_cast<double>(dx)), roundAway(q * static_cast<double>(dy))};
        const bool near = std::any_of(candidates.begin(), candidates.end(), [&](const auto& o) {
            return std::abs(o.first - c.first) <= 16 && std::abs(o.second - c.second) <= 16;
        });
        if (!near) candidates.push_back(c);
    }
    const bool anyLossy = std::any_of(s_.lossy.begin(), s_.lossy.end(), [](std::uint8_t q) { return q != 0; }) ||
                          std::find(s_.photoTile.begin(), s_.photoTile.end(), true) != s_.photoTile.end();
    const auto& trials = trialOffsets();
    for (const bool tolerant : {false, true}) {
        if (tolerant && !anyLossy) break;
        for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
            const auto [cx, cy] = candidates[ci];
            auto test = [&](std::size_t i) {
                return motion::verifyShift(cx + trials[i].first, cy + trials[i].second, tolerant, region.x,
                                           region.x + region.w, s_.width, region.y, region.y + region.h, s_.height,
                                           kept, now, old);
            };
            std::optional<motion::Overlap> pass;
            std::size_t passed = 0;
            for (std::size_t i = 0; i < kNearTrials && !pass; ++i)
                if ((pass = test(i))) passed = i;
            if (!pass) {
                // The far shifts in 16 slices at once; the earliest passing shift wins, as in order.
                constexpr std::size_t kSlices = 16;
                const std::size_t count = trials.size() - kNearTrials;
                std::vector<std::size_t> first(kSlices, SIZE_MAX);
                dispatch::concurrentPerform(kSlices, [&](std::size_t a) {
                    for (std::size_t i = kNearTrials + a * count / kSlices; i < kNearTrials + (a + 1) * count / kSlices; ++i)
                        if (test(i)) {
                            first[a] = i;
                            return;
                        }
                });
                const std::size_t earliest = *std::min_element(first.begin(), first.end());
                if (earliest != SIZE_MAX) {
                    pass = test(earliest);
                    passed = earliest;
                }
            }
            if (!pass) continue;
            if (counted && ci != 0) ++s_.moveLog.behind;
            if (counted && tolerant) ++s_.moveLog.tolerant;
            const std::int64_t ox = cx + trials[passed].first, oy = cy + trials[passed].second;
            const Rect area{rect.x - 96, rect.y - 96, rect.w + 192, rect.h + 192};
            return growMove(pixels, bytesPerRow, ox, oy, {pass->x, pass->y, pass->w, pass->h}, area, rect, tolerant);
        }
    }
    if (counted) countMove(s_.moveLog.notFound, s_.diag.notFound, s_.diagOn);
    return std::nullopt;
}

ScreenCodecEncoder::Move ScreenCodecEncoder::growMove(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                      std::int64_t ox, std::int64_t oy, const Rect& o, const Rect& area,
                                                      const Rect& window, bool tolerant) {
    const motion::Picture now{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    const std::int64_t leftBound = std::max({ox, area.x, std::int64_t{0}});
    const std::int64_t rightBound = std::min({area.x + area.w, s_.width, ox + s_.width});
    const std::int64_t topBound = std::max({oy, area.y, std::int64_t{0}});
    const std::int64_t bottomBound = std::min({area.y + area.h, s_.height, oy + s_.height});
    auto rowMatches = [&](std::int64_t y) {
        const std::uint32_t* a = now.row(y) + o.x;
        const std::uint32_t* b = old.row(y - oy) + (o.x - ox);
        if (tolerant && y >= window.y && y < window.y + window.h)
            return motion::strongDifferenceCount(a, b, o.w, o.w / 8);
        for (std::int64_t i = 0; i < o.w; ++i)
            if ((a[i] ^ b[i]) & 0x00FFFFFFu) return false;
        return true;
    };
    std::int64_t top = o.y, bottom = o.y + o.h - 1;
    for (std::int64_t y = o.y - 1, misses = 0; y >= topBound && misses < 16; --y) {
        if (rowMatches(y)) top = y, misses = 0;
        else ++misses;
    }
    for (std::int64_t y = o.y + o.h, misses = 0; y < bottomBound && misses < 16; ++y) {
        if (rowMatches(y)) bottom = y, misses = 0;
        else ++misses;
    }
    auto pixelPasses = [&](std::int64_t x, std::int64_t y) {
        const std::uint32_t p = now.row(y)[x], q = old.row(y - oy)[x - ox];
        if (!((p ^ q) & 0x00FFFFFFu)) return true;
        if (!tolerant || y < window.y || y >= window.y + window.h || x < window.x || x >= window.x + window.w) return false;
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((q >> s) & 0xFF)) > 48) return false;
        return true;
    };
    std::vector<std::int64_t> lefts, rights;
    for (std::int64_t y = top; y <= bottom; y += 2) {
        std::int64_t l = o.x, r = o.x + o.w;
        while (l - 1 >= leftBound && pixelPasses(l - 1, y)) --l;
        while (r < rightBound && pixelPasses(r, y)) ++r;
        lefts.push_back(l);
        rights.push_back(r);
    }
    std::sort(lefts.begin(), lefts.end());
    std::sort(rights.begin(), rights.end());
    const std::size_t n = lefts.size(), k = (9 * n + 9) / 10;
    const std::int64_t left = lefts[k - 1], right = rights[n - k];
    return Move{left - ox, top - oy, left, top, right - left, bottom + 1 - top};
}

void ScreenCodecEncoder::applyMove(const Move& m, std::uint64_t markAs) {
    if (s_.mirror.empty()) return;
    shiftRows(reinterpret_cast<std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4, m.srcX, m.srcY,
              m.dstX, m.dstY, m.w, m.h);
    const std::vector<std::uint8_t> lossy = s_.lossy;
    const std::vector<bool> photo = s_.photoTile;
    const Rect dst{m.dstX, m.dstY, m.w, m.h};
    const double at = now();
    const std::int64_t c0 = std::max<std::int64_t>(0, m.dstX / 64), c1 = std::min(s_.cols - 1, (m.dstX + m.w - 1) / 64);
    const std::int64_t r0 = std::max<std::int64_t>(0, m.dstY / 64), r1 = std::min(s_.rows - 1, (m.dstY + m.h - 1) / 64);
    for (std::int64_t row = r0; row <= r1; ++row) {
        for (std::int64_t col = c0; col <= c1; ++col) {
            const std::int64_t tile = row * s_.cols + col;
            const auto t = static_cast<std::size_t>(tile);
            const Rect tileRect{col * 64, row * 64, std::min<std::int64_t>(64, s_.width - col * 64),
                                std::min<std::int64_t>(64, s_.height - row * 64)};
            const Rect covered = intersect(dst, tileRect);
            if (covered.w <= 0) continue;
            const bool whole = covered == tileRect;
            std::uint8_t quality = whole ? 0 : lossy[t];
            bool isPhoto = whole ? false : photo[t];
            const Rect source{covered.x - (m.dstX - m.srcX), covered.y - (m.dstY - m.srcY), covered.w, covered.h};
            for (std::int64_t sr = std::max<std::int64_t>(0, source.y / 64); sr <= std::min(s_.rows - 1, (source.y + source.h - 1) / 64); ++sr)
                for (std::int64_t sc = std::max<std::int64_t>(0, source.x / 64); sc <= std::min(s_.cols - 1, (source.x + source.w - 1) / 64); ++sc) {
                    const auto st = static_cast<std::size_t>(sr * s_.cols + sc);
                    quality = std::max(quality, lossy[st]);
                    isPhoto = isPhoto || photo[st];
                }
            setTileQuality(tile, quality);
            setMovedFine(tile, quality == 1);
            s_.lastMovedAt = at;
            s_.photoTile[t] = isPhoto;
            s_.lastSent[t] = markAs;
            if (!s_.pending[t]) {
                s_.pending[t] = true;
                ++s_.pendingCount;
            }
            s_.pendingKeep.erase(tile);
        }
    }
}

}  // namespace kn
