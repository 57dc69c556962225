// Scrolls: changed areas searched for column strips whose rows reappear shifted up or down, grouped
// into scroll areas. Each scroll travels as one record and is applied to the mirror at once.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "picture/capture/screen_capturer.h"

#include "picture/codec/encoder/motion_routines.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/pixel_routines.h"

namespace kn {

using ScreenCodec::Rect;

namespace {

Rect intersect(const Rect& a, const Rect& b) {
    const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect unite(const Rect& a, const Rect& b) {
    const std::int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const std::int64_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::vector<Rect> ScreenCodecEncoder::scrollRegions() const {
    std::vector<Rect> list;
    for (const Rect& dirty : s_.dirtyRects) {
        Rect r = intersect(dirty, {0, 0, s_.width, s_.height});
        if (r.w <= 0 || r.h <= 0) continue;
        for (bool merged = true; merged;) {
            merged = false;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Rect grown{list[i].x - 2, list[i].y - 2, list[i].w + 4, list[i].h + 4};
                if (intersect(grown, r).w > 0) {
                    r = unite(r, list[i]);
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    merged = true;
                    break;
                }
            }
        }
        list.push_back(r);
    }
    std::erase_if(list, [](const Rect& r) { return r.w < 128 || r.h < 128; });
    std::stable_sort(list.begin(), list.end(), [](const Rect& a, const Rect& b) { return a.w * a.h > b.w * b.h; });
    if (list.size() > 3) list.resize(3);
    return list;
}

std::vector<motion::Scroll> ScreenCodecEncoder::findScrolls(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                            const std::vector<Move>& moves) {
    std::vector<motion::Scroll> result;
    s_.scrollStrips.clear();
    if (s_.mirror.empty()) return result;
    std::vector<Rect> moveAreas;
    for (const Move& m : moves) {
        const Rect u = unite({m.srcX, m.srcY, m.w, m.h}, {m.dstX, m.dstY, m.w, m.h});
        moveAreas.push_back({u.x - 32, u.y - 32, u.w + 64, u.h + 64});
    }
    const motion::Picture now{pixels, bytesPerRow};
    const motion::Picture old{reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4};
    for (const Rect& region : scrollRegions()) {
        std::int64_t overlap = 0;
        for (const Rect& area : moveAreas) {
            const Rect i = intersect(region, area);
            overlap += i.w * i.h;
        }
        if (2 * overlap >= region.w * region.h) continue;
        const std::int64_t h = region.h;
        std::vector<std::int64_t> columns;
        for (std::int64_t x = (region.x / 64) * 64; x < region.x + region.w; x += 64) columns.push_back(x);
        auto append = [&](const std::vector<motion::Scroll>& scrolls) {
            for (const motion::Scroll& scroll : scrolls) {
                if (result.size() >= 32) return;
                result.push_back(scroll);
            }
        };
        // During smooth scrolling the blended search goes first.
        if (!s_.approxTiles.empty()) {
            auto blended = verifyScrolls(findBlendedScrolls(region, columns, pixels, bytesPerRow), pixels, bytesPerRow);
            if (!blended.empty()) {
                append(blended);
                if (result.size() >= 32) return result;
                continue;
            }
        }
        // Columns whose left edge lies under an earlier scroll over these rows are not searched again.
        auto covered = [&](std::int64_t x) {
            return std::any_of(result.begin(), result.end(), [&](const motion::Scroll& r) {
                return x >= r.x && x < r.x + r.w && r.dstY < region.y + h && r.dstY + r.h > region.y;
            });
        };
        std::vector<std::optional<motion::Strip>> strips(columns.size());
        std::vector<int> changed(columns.size(), -1);
        auto search = [&](std::size_t i, std::optional<std::int64_t> hint) {
            const std::int64_t x0 = columns[i], x1 = std::min(x0 + 64, s_.width);
            if (changed[i] < 0) changed[i] = motion::countChangedSamples(now, old, x0, x1, region.y, h);
            if (changed[i] < (hint ? 1 : 4)) return;
            std::vector<std::uint64_t> oldHashes(static_cast<std::size_t>(h)), newHashes(static_cast<std::size_t>(h));
            for (std::int64_t r = 0; r < h; ++r) {
                oldHashes[static_cast<std::size_t>(r)] = hashRowSpan(old.base, old.stride, region.y + r, x0, x1);
                newHashes[static_cast<std::size_t>(r)] = hashRowSpan(now.base, now.stride, region.y + r, x0, x1);
            }
            strips[i] = motion::findStripScroll(x0, x1, hint.value_or(0), !hint, oldHashes, newHashes);
        };
        // Every fourth column first; the rest, and the samples that found nothing, with a hint.
        std::vector<std::size_t> samples, rest;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (covered(columns[i])) continue;
            (i % 4 == 0 ? samples : rest).push_back(i);
        }
        auto run = [&](const std::vector<std::size_t>& list, const std::vector<std::optional<std::int64_t>>& hints) {
            if (list.size() > 3) dispatch::concurrentPerform(list.size(), [&](std::size_t k) { search(list[k], hints[k]); });
            else for (std::size_t k = 0; k < list.size(); ++k) search(list[k], hints[k]);
        };
        run(samples, std::vector<std::optional<std::int64_t>>(samples.size()));
        std::map<std::int64_t, int> shifts;
        for (std::size_t i : samples)
            if (strips[i]) ++shifts[strips[i]->dy];
        std::vector<motion::Strip> found;
        if (!shifts.empty()) {
            const std::int64_t dominant =
                std::max_element(shifts.begin(), shifts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
            std::vector<std::size_t> second = rest;
            for (std::size_t i : samples)
                if (!strips[i]) second.push_back(i);
            std::vector<std::optional<std::int64_t>> hints;
            for (std::size_t i : second) {
                const std::size_t left = i / 4 * 4, right = std::min(left + 4, columns.size() - 1);
                if (i % 4 == 0) hints.push_back(dominant);
                else if (strips[left]) hints.push_back(strips[left]->dy);
                else if (strips[right] && right % 4 == 0) hints.push_back(strips[right]->dy);
                else hints.push_back(dominant);
            }
            run(second, hints);
            for (const auto& strip : strips)
                if (strip) {
                    found.push_back(*strip);
                    s_.scrollStrips.emplace_back(*strip, region.y);
                }
        }
        if (!found.empty()) {
            auto candidates = verifyScrolls(motion::groupStrips(found, region.y), pixels, bytesPerRow);
            for (std::size_t j = 0; j < candidates.size() && result.size() < 32; ++j) {
                std::vector<motion::Scroll> others = result;
                others.insert(others.end(), candidates.begin() + static_cast<std::ptrdiff_t>(j) + 1, candidates.end());
                result.push_back(widenScroll(candidates[j], region, others, pixels, bytesPerRow));
            }
        } else {
            append(verifyScrolls(findBlendedScrolls(region, columns, pixels, bytesPerRow), pixels, bytesPerRow));
        }
        if (result.size() >= 32) return result;
    }
    return result;
}

void ScreenCodecEncoder::noteScrolledRow(ScrollBackHashes& stack, std::int64_t x0, std::int64_t x1, std::int64_t y) {
    std::uint64_t hash = 0;
    std::uint8_t mark = 0;
    if (!s_.mirror.empty() && y >= 0 && y < s_.height && x0 >= 0 && x1 <= s_.width && x0 < x1) {
        hash = hashPixels(reinterpret_cast<const std::uint8_t*>(s_.mirror.data()), static_cast<std::size_t>(s_.width) * 4,
                          x0, y, x1 - x0, 1);
        const auto tile = static_cast<std::size_t>((y / 64) * s_.cols + x0 / 64);
        mark = static_cast<std::uint8_t>((s_.lossy[tile] & 0x7F) | (s_.photoTile[tile] ? 0x80 : 0));
    }
    stack.append(hash, mark);
}

void ScreenCodecEncoder::writeRecall(const std::vector<HashCame>& offers, const std::uint8_t* pixels,
                                     std::size_t bytesPerRow, CodecBytes& body) {
    if (s_.mirror.empty()) return;
    const std::vector<ScreenCodec::RecallGroup> groups = recallGroups(offers, pixels, bytesPerRow);
    if (groups.empty()) return;
    ScreenCodec::appendRecall(body, groups);

    struct Touched {
        std::int64_t rows = 0;
        std::uint8_t quality = 0;
        bool photo = false, fullWidth = false;
    };
    std::map<std::int64_t, Touched> touched;
    std::int64_t recalled = 0;
    for (const auto& group : groups) {
        for (std::int64_t column = group.first; column <= group.last; ++column) {
            auto offer = std::find_if(offers.begin(), offers.end(), [&](const HashCame& o) { return o.column == column; });
            if (offer == offers.end()) continue;
            const bool fullWidth = offer->x0 == column * 64 && offer->x1 == std::min(s_.width, column * 64 + 64);
            for (const auto& run : group.runs) {
                for (std::int64_t j = run.first; j < run.first + run.count; ++j) {
                    const std::int64_t y = offer->at[static_cast<std::size_t>(j)];
                    const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(y) * bytesPerRow);
                    std::copy(from + offer->x0, from + offer->x1, s_.mirror.data() + y * s_.width + offer->x0);
                    const std::uint8_t mark = offer->rows.marks[static_cast<std::size_t>(j)];
                    Touched& t = touched[(y / 64) * s_.cols + column];
                    ++t.rows;
                    t.quality = std::max<std::uint8_t>(t.quality, mark & 0x7F);
                    t.photo = t.photo || (mark & 0x80) != 0;
                    t.fullWidth = fullWidth;
                    recalled += offer->x1 - offer->x0;
                }
            }
        }
    }
    std::vector<std::int64_t> tiles;
    for (const auto& [tile, t] : touched) {
        const auto i = static_cast<std::size_t>(tile);
        const std::int64_t tileHeight = std::min<std::int64_t>(64, s_.height - (tile / s_.cols) * 64);
        std::uint8_t quality = t.quality;
        if (t.fullWidth && t.rows == tileHeight) {
            s_.photoTile[i] = t.photo;
        } else {
            // Rows that did not come back keep what the viewer showed before.
            quality = std::max(quality, s_.lossy[i]);
            s_.photoTile[i] = s_.photoTile[i] || t.photo;
        }
        setTileQuality(tile, quality);
        setMovedFine(tile, quality == 1);
        tiles.push_back(tile);
    }
    s_.lastMovedAt = now();
    s_.recallLog.pixels += recalled;
    s_.recallLog.tiles += static_cast<std::int64_t>(tiles.size());
    markViewerEqualsMirror(tiles, true);
}

void ScreenCodecEncoder::markViewerEqualsMirror(const std::vector<std::int64_t>& tiles, bool equal) {
    for (std::int64_t tile : tiles) {
        const auto t = static_cast<std::size_t>(tile);
        s_.lastSent[t] = equal ? 1 : 0;
        if (!s_.pending[t]) {
            s_.pending[t] = true;
            ++s_.pendingCount;
        }
        s_.pendingKeep.erase(tile);
    }
}

std::vector<bool> ScreenCodecEncoder::scrollCoveredTiles(const std::vector<motion::Scroll>& scrolls) const {
    std::vector<bool> flags;
    if (s_.scrollStrips.empty()) return flags;
    bool any = false;
    for (const motion::Scroll& sc : scrolls) {
        if (sc.blend) continue;
        const std::int64_t dy = sc.dstY - sc.srcY;
        for (const auto& [strip, y0] : s_.scrollStrips) {
            if (strip.dy != dy) continue;
            const bool inColumns = strip.x >= sc.x && strip.x % 64 == 0 && strip.x + strip.w <= sc.x + sc.w;
            const bool wholeColumn = strip.w == 64 || (s_.width - strip.x < 64 && strip.x + strip.w == s_.width);
            if (!inColumns || !wholeColumn) continue;
            const std::int64_t from = std::max(sc.dstY, y0 + strip.start);
            const std::int64_t end = std::min(y0 + strip.start + strip.length, sc.dstY + sc.h);
            for (std::int64_t row = (from + 63) / 64; row < s_.rows; ++row) {
                const std::int64_t top = row * 64, bottom = std::min(s_.height, top + 64);
                if (bottom > end) break;
                // Rows that came from under another scroll's destination are not what the mirror shows.
                const bool fromMoved = std::any_of(scrolls.begin(), scrolls.end(), [&](const motion::Scroll& other) {
                    if (&other == &sc) return false;
                    const bool columns = other.x < strip.x + strip.w && strip.x < other.x + other.w;
                    return columns && top - dy < other.dstY + other.h && other.dstY < bottom - dy;
                });
                if (fromMoved) continue;
                if (flags.empty()) flags.assign(static_cast<std::size_t>(s_.cols * s_.rows), false);
                flags[static_cast<std::size_t>(row * s_.cols + strip.x / 64)] = true;
                any = true;
            }
        }
    }
    if (!any) flags.clear();
    return flags;
}

void ScreenCodecEncoder::noteMovedChange(std::int64_t tile, bool cached, const std::uint8_t* pixels,
                                         std::size_t bytesPerRow) {
    auto& c = s_.movedChanged;
    ++c.total;
    if (cached) {
        ++c.cached;
        return;
    }
    if (!detailedLogging.load() || c.compared >= 200 || s_.mirror.empty()) return;
    ++c.compared;
    const std::int64_t x0 = (tile % s_.cols) * 64, y0 = (tile / s_.cols) * 64;
    const std::int64_t w = std::min<std::int64_t>(64, s_.width - x0), h = std::min<std::int64_t>(64, s_.height - y0);
    std::int64_t sum = 0, largest = 0;
    for (std::int64_t y = y0; y < y0 + h; ++y) {
        const std::uint8_t* now = pixels + static_cast<std::size_t>(y) * bytesPerRow + x0 * 4;
        const auto* old = reinterpret_cast<const std::uint8_t*>(s_.mirror.data() + y * s_.width + x0);
        for (std::int64_t i = 0; i < w * 4; ++i) {
            if (i % 4 == 3) continue;
            const std::int64_t d = std::abs(static_cast<int>(now[i]) - static_cast<int>(old[i]));
            sum += d;
            largest = std::max(largest, d);
        }
    }
    if (largest <= 48) {
        ++c.slight;
        c.worstSlight = std::max(c.worstSlight, largest);
        c.meanSum += static_cast<double>(sum) / static_cast<double>(std::max<std::int64_t>(1, w * h * 3));
    }
}

}  // namespace kn
