// Scrolls: changed areas searched for column strips whose rows reappear shifted up or down, grouped
// into scroll areas. Each scroll travels as one record and is applied to the mirror at once.
#include <algorithm>
#include <map>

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
        for (std::size_t i = 0; i < columns.size(); ++i) (i % 4 == 0 ? samples : rest).push_back(i);
        auto run = [&](const std::vector<std::size_t>& list, const std::vector<std::optional<std::int64_t>>& hints) {
            if (list.size() > 3) dispatch::concurrentPerform(list.size(), [&](std::size_t k) { search(list[k], hints[k]); });
            else for (std::size_t k = 0; k < list.size(); ++k) search(list[k], hints[k]);
        };
        run(samples, std::vector<std::optional<std::int64_t>>(samples.size()));
        std::map<std::int64_t, int> shifts;
        for (std::size_t i : samples)
            if (strips[i]) ++shifts[strips[i]->dy];
        if (shifts.empty()) continue;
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
        std::vector<motion::Strip> found;
        for (const auto& strip : strips)
            if (strip) found.push_back(*strip);
        for (const motion::Scroll& scroll : motion::groupStrips(found, region.y)) {
            result.push_back(scroll);
            if (result.size() >= 32) return result;
        }
    }
    return result;
}

}  // namespace kn
