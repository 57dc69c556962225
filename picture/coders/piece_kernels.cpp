#include "picture/coders/piece_kernels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace kn::piece {

namespace {

std::uint64_t mixPair(std::uint64_t h, std::uint64_t p, std::uint64_t q) {
    const std::uint64_t u = (h ^ p) * kGolden;
    h = (u ^ q ^ (u >> 29)) * kGolden;
    return h ^ (h >> 29);
}
std::uint64_t mixOne(std::uint64_t h, std::uint64_t p) {
    h = (h ^ p) * kGolden;
    return h ^ (h >> 29);
}

std::uint64_t hashRowPairs(std::uint64_t h, const std::uint32_t* p, int w) {
    int i = 0;
    for (; i + 1 < w; i += 2) h = mixPair(h, p[i] & kColour, p[i + 1] & kColour);
    if (i < w) h = mixOne(h, p[i] & kColour);
    return h;
}

int channelStep(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int s = 0; s < 24; s += 8) most = std::max(most, std::abs(int(a >> s & 0xff) - int(b >> s & 0xff)));
    return most;
}

// An open-addressing set of colours with `Slots` entries.
template <int Slots, int Shift>
struct ColourSet {
    std::array<std::uint32_t, Slots> slots;
    int count = 0;
    ColourSet() { slots.fill(0xFFFFFFFFu); }
    void add(std::uint32_t c) {
        std::uint32_t i = std::uint32_t(c * 0x9E3779B1u) >> Shift;
        for (int n = 0; n < Slots; ++n, i = (i + 1) % Slots) {
            if (slots[i] == c) return;
            if (slots[i] == 0xFFFFFFFFu) {
                slots[i] = c;
                ++count;
                return;
            }
        }
    }
};

int processors() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

int partsFor(int items, int threshold) { return items >= threshold ? std::min(8, processors()) : 1; }

std::pair<int, int> rowSpan(const std::uint32_t* p, const std::uint32_t* m, int w) {
    if (w <= 0 || std::memcmp(p, m, std::size_t(w) * 4) == 0) return {-1, 0};
    int left = 0;
    while (left < w && ((p[left] ^ m[left]) & kColour) == 0) ++left;
    if (left == w) return {-1, 0};
    int right = w;
    while (right > left + 1 && ((p[right - 1] ^ m[right - 1]) & kColour) == 0) --right;
    return {left, right};
}

void rowSpans(PixelsView picture, PixelsView mirror, int b, int count, int x, int w, std::vector<std::int32_t>& left,
              std::vector<std::int32_t>& right) {
    if (int(left.size()) < count) left.resize(std::size_t(count), -1), right.resize(std::size_t(count), 0);
    const int parts = partsFor(count, 512);
    dispatch::concurrentPerform(std::size_t(parts), [&](std::size_t i) {
        const int from = b + int(i) * count / parts, to = b + (int(i) + 1) * count / parts;
        for (int r = from; r < to; ++r) {
            auto [l, rr] = rowSpan(picture.row(r) + x, mirror.row(r) + x, w);
            left[std::size_t(r - b)] = l;
            right[std::size_t(r - b)] = rr;
        }
    });
}

std::uint64_t rowSignature(const std::uint32_t* row, int base, const std::vector<int>& samples) {
    if (samples.empty()) return 0;
    const std::uint32_t first = row[base + samples[0]] & kColour;
    bool flat = true;
    std::uint64_t h = 0;
    std::size_t i = 0;
    for (; i + 1 < samples.size(); i += 2) {
        const std::uint64_t t = row[base + samples[i]] & kColour, v = row[base + samples[i + 1]] & kColour;
        flat = flat && t == first && v == first;
        const std::uint64_t u = (h ^ t) * kGolden;
        h = (u ^ v ^ (u >> 31)) * kGolden;
        h ^= h >> 31;
    }
    if (i < samples.size()) {
        const std::uint64_t t = row[base + samples[i]] & kColour;
        flat = flat && t == first;
        h ^= t;
        h *= kGolden;
        h ^= h >> 31;
    }
    return flat ? 0 : h | 1;
}

std::uint64_t rowHash(const std::uint32_t* row, int n) {
    std::uint64_t h = std::uint64_t(n) ^ 0xA0761D6478BD642Full;
    for (int i = 0; i < n; ++i) h = mixOne(h, row[i] & kColour);
    return h;
}

std::uint64_t pieceHash(PixelsView picture, int x, int y, int w, int h) {
    std::uint64_t hash = std::uint64_t(w) << 32 | std::uint32_t(h);
    for (int r = y; r < y + h; ++r) {
        const std::uint32_t* p = picture.row(r) + x;
        int i = 0;
        for (; i + 1 < w; i += 2) hash = mixOne(hash, std::uint64_t(p[i] & kColour) << 32 | (p[i + 1] & kColour));
        if (i < w) hash = mixOne(hash, p[i] & kColour);
    }
    return hash;
}

PhotoResult photoTest(PixelsView picture, Rect region, bool profile) {
    PhotoResult result;
    const int x = region.x, y = region.y, w = region.w, h = region.h;
    if (w <= 0 || h <= 0) return result;
    int s = 1;
    while (std::int64_t(w) * h / (std::int64_t(s) * s) > 1024) ++s;
    ColourSet<1024, 22> colours;
    std::int64_t pairs = 0, differ = 0, big = 0;
    struct Bin {
        int pairs = 0, differ = 0, big = 0;
    };
    std::array<Bin, 128> rowBins{}, columnBins{};
    for (int r = y; r < y + h; r += s) {
        const std::uint32_t* row = picture.row(r);
        for (int c = x; c < x + w; c += s) {
            const std::uint32_t colour = row[c] & kColour;
            colours.add(colour);
            if (colours.count > 300) {
                result.photo = true;
                return result;
            }
            if (c >= picture.width - 1) continue;
            const std::uint32_t next = row[c + 1] & kColour;
            const bool differs = next != colour, isBig = differs && channelStep(next, colour) > 24;
            ++pairs;
            differ += differs;
            big += isBig;
            if (profile) {
                for (Bin* bin : {&rowBins[std::size_t(std::min((r - y) / s, 127))],
                                 &columnBins[std::size_t(std::min((c - x) / s, 127))]}) {
                    ++bin->pairs;
                    bin->differ += differs;
                    bin->big += isBig;
                }
            }
        }
    }
    if (colours.count > 48 && differ * 2 >= pairs) {
        result.photo = big * 50 < differ;
        if (result.photo || !profile) return result;
    }
    if (!profile || colours.count <= 8) return result;
    for (const auto* bins : {&rowBins, &columnBins}) {
        for (const Bin& bin : *bins) {
            if (bin.pairs < 8) continue;
            if ((bin.big == 0 && bin.differ * 8 >= bin.pairs) || (bin.differ * 3 >= bin.pairs * 2 && bin.big * 2 < bin.differ)) {
                result.profile = true;
                return result;
            }
        }
    }
    return result;
}

namespace {

struct Spread {
    std::uint32_t low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    void add(std::uint32_t p) {
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = p >> (8 * c) & 0xff;
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
    }
    bool over(std::uint32_t levels) const {
        for (int c = 0; c < 3; ++c) {
            if (high[c] > low[c] + levels) return true;
        }
        return false;
    }
};

// A line of n pixels from `start`, `step` pixels apart, with `before` pixels of the picture before it
// and `after` after it: whether it looks like a line of a photo.
bool photoLine(const std::uint32_t* start, std::ptrdiff_t step, int n, int before, int after) {
    constexpr int kMaxRun = 48;
    auto at = [&](int i) { return start[std::ptrdiff_t(i) * step] & kColour; };
    int run = 1;
    for (int k = 1; k <= before && at(-k) == at(0); ++k) ++run;
    int longest = run, changes = 0, big = 0;
    if (run >= kMaxRun) return false;
    for (int i = 1; i < n; ++i) {
        if (at(i) == at(i - 1)) {
            ++run;
        } else {
            ++changes;
            big += channelStep(at(i), at(i - 1)) > 24;
            run = 1;
        }
        longest = std::max(longest, run);
        if (run >= kMaxRun) return false;
    }
    for (int k = 0; k < after && at(n + k) == at(n - 1); ++k) {
        ++run;
        if (run >= kMaxRun) return false;
    }
    longest = std::max(longest, run);
    bool qualifies = false, dense = false;
    if (big > 0) {
        if (longest > 15) return false;
    } else {
        qualifies = changes * 8 >= n - 1;
    }
    if (longest <= 15) {
        if (changes * 3 < 2 * n - 2) {
            if (!qualifies) return false;
        } else {
            dense = big * 2 < changes;
            if (!qualifies && !dense) return false;
        }
    } else if (!qualifies) {
        return false;
    }
    ColourSet<256, 24> colours;
    Spread spread;
    for (int i = 0; i < n; ++i) {
        colours.add(at(i));
        spread.add(at(i));
    }
    const bool line = qualifies && colours.count > 6 && spread.over(1);
    if (dense && !line) return colours.count * 4 >= n * 3;
    return line;
}

// At least 48 colours and a channel spanning more than 3 levels.
bool richArea(PixelsView picture, Rect r) {
    ColourSet<256, 24> colours;
    Spread spread;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::uint32_t* row = picture.row(y);
        for (int x = r.x; x < r.x + r.w; ++x) {
            if (colours.count < 48) colours.add(row[x] & kColour);
            spread.add(row[x]);
        }
        if (colours.count >= 48 && spread.over(3)) return true;
    }
    return false;
}

}  // namespace

std::vector<Rect> photoBlocks(PixelsView picture, Rect rect) {
    std::vector<Rect> blocks;
    if (rect.w < 16 || rect.w > 128 || rect.h < 16 || rect.h > 128) return blocks;
    Rect area = rect;
    const std::ptrdiff_t down = picture.stride;
    auto rowPasses = [&](int y) {
        return photoLine(picture.row(y) + area.x, 1, area.w, area.x, picture.width - area.x - area.w);
    };
    auto columnPasses = [&](int x) {
        return photoLine(picture.row(area.y) + x, down, area.h, area.y, picture.height - area.y - area.h);
    };
    for (int round = 0; round < 4 && area.w >= 16 && area.h >= 16; ++round) {
        int top = 0;
        while (top < area.h && rowPasses(area.y + top)) ++top;
        if (top == area.h) {
            if (richArea(picture, area)) blocks.push_back(area);
            break;
        }
        int bottom = 0, left = 0, right = 0;
        while (bottom < area.h && rowPasses(area.y + area.h - 1 - bottom)) ++bottom;
        while (left < area.w && columnPasses(area.x + left)) ++left;
        while (right < area.w && columnPasses(area.x + area.w - 1 - right)) ++right;
        const Rect strips[4] = {{area.x, area.y, area.w, top},
                                {area.x, area.y + area.h - bottom, area.w, bottom},
                                {area.x, area.y, left, area.h},
                                {area.x + area.w - right, area.y, right, area.h}};
        const int lines[4] = {top, bottom, left, right};
        int best = -1;
        std::int64_t bestArea = 0;
        for (int i = 0; i < 4; ++i) {
            const std::int64_t a = lines[i] >= 8 ? std::int64_t(strips[i].w) * strips[i].h : 0;
            if (a > bestArea) best = i, bestArea = a;
        }
        if (best < 0 || !richArea(picture, strips[best])) break;
        blocks.push_back(strips[best]);
        switch (best) {
        case 0: area.y += top, area.h -= top; break;
        case 1: area.h -= bottom; break;
        case 2: area.x += left, area.w -= left; break;
        default: area.w -= right; break;
        }
    }
    return blocks;
}

bool busyStrip(PixelsView picture, int x0, int y0, int x1, int y1, bool smooth) {
    if (x0 < 0 || y0 < 0 || x1 > picture.width || y1 > picture.height || x1 - x0 < 2 || y1 <= y0) return false;
    std::int64_t pairs = 0, differ = 0, big = 0;
    for (int r = y0; r < y1; ++r) {
        const std::uint32_t* row = picture.row(r);
        for (int c = x0; c + 1 < x1; ++c) {
            ++pairs;
            if (((row[c] ^ row[c + 1]) & kColour) == 0) continue;
            ++differ;
            big += channelStep(row[c], row[c + 1]) > 12;
        }
    }
    return differ * 2 >= pairs && (!smooth || big * 8 < differ);
}

bool pointInRects(int px, int py, const std::vector<Rect>& rects) {
    return std::any_of(rects.begin(), rects.end(),
                       [&](const Rect& r) { return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h; });
}

bool insideAny(const Rect& a, const std::vector<Rect>& rects) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
        return r.x <= a.x && r.y <= a.y && a.x + a.w <= r.x + r.w && a.y + a.h <= r.y + r.h;
    });
}

std::uint64_t shapeRowsHash(PixelsView picture, std::uint64_t h, int x, int w, int first, int step, int n,
                            std::vector<std::uint64_t>* out) {
    for (int i = 0; i < n; ++i) {
        h = hashRowPairs(h, picture.row(first + i * step) + x, w);
        if (out) out->push_back(h);
    }
    return h;
}

std::uint64_t edgeHash(PixelsView picture, int r, int c) {
    return hashRowPairs(0x51ED270B27B4F3A5ull, picture.row(r) + c, std::min(4, picture.width - c));
}

void ShapeTable::clear() {
    shapes.clear();
    hashes.clear();
    topAnchors.clear();
    bottomAnchors.clear();
}

void ShapeTable::record(PixelsView picture, int x0, int y0, int x1, int y1, int ax, int bx) {
    const int w = x1 - x0, h = y1 - y0, top = ax - x0, bottom = bx - x0;
    if (w > 0xFFFF || top < 0 || top > 0xFFFF || bottom < 0 || bottom > 0xFFFF || h < 0 || h > 0xFF ||
        shapes.size() >= 0xFFFFFFFFull)
        return;
    const auto index = std::uint32_t(shapes.size());
    shapes.push_back(Shape{std::uint16_t(w), std::uint8_t(h), std::uint16_t(top), std::uint16_t(bottom), hashes.size()});
    if (h == 0) return;
    shapeRowsHash(picture, std::uint64_t(w) * kGolden + 1, x0, w, y0, 1, h, &hashes);
    shapeRowsHash(picture, std::uint64_t(w) * kGolden + 2, x0, w, y1 - 1, -1, h, &hashes);
    if (h >= 3) {
        auto& topList = topAnchors[edgeHash(picture, y0, ax)];
        if (topList.size() <= 11) topList.push_back(index);
        auto& bottomList = bottomAnchors[edgeHash(picture, y1 - 1, bx)];
        if (bottomList.size() <= 11) bottomList.push_back(index);
    }
}

namespace {

std::int32_t findRoot(std::vector<std::int32_t>& parent, std::int32_t i) {
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

void mergeBox(Box& into, const Box& other) {
    if (other.y0 < into.y0 || (other.y0 == into.y0 && other.ax < into.ax)) into.ax = other.ax;
    if (other.y1 > into.y1 || (other.y1 == into.y1 && other.bx < into.bx)) into.bx = other.bx;
    into.x0 = std::min(into.x0, other.x0);
    into.y0 = std::min(into.y0, other.y0);
    into.x1 = std::max(into.x1, other.x1);
    into.y1 = std::max(into.y1, other.y1);
}

}  // namespace

const std::vector<Box>& Segmenter::segment(PixelsView picture, Band rect) {
    result.clear();
    const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    if (w <= 0 || h <= 0) return result;
    int parts = 1;
    const int cores = processors();
    if (std::int64_t(w) * h >= 400'000) {
        parts = cores >= 8 ? (h >= 512 ? 8 : std::max(1, h / 64)) : std::max(1, std::min(h / 64, cores));
    }
    if (int(partRuns.size()) < parts) partRuns.resize(std::size_t(parts));
    if (int(rowCounts.size()) < h) rowCounts.resize(std::size_t(h));
    dispatch::concurrentPerform(std::size_t(parts), [&](std::size_t part) {
        auto& out = partRuns[part];
        out.clear();
        const int from = rect.y0 + int(part) * h / parts, to = rect.y0 + (int(part) + 1) * h / parts;
        for (int r = from; r < to; ++r) {
            const std::uint32_t* row = picture.row(r);
            const std::uint32_t* above = r >= 1 ? picture.row(r - 1) : nullptr;
            const std::uint32_t* below = r + 1 < picture.height ? picture.row(r + 1) : nullptr;
            int count = 0, start = -1;
            for (int c = rect.x0; c <= rect.x1; ++c) {
                bool detail = false;
                if (c < rect.x1) {
                    const std::uint32_t p = row[c] & kColour;
                    detail = (c < 1 || (row[c - 1] & kColour) != p) && (c + 1 >= picture.width || (row[c + 1] & kColour) != p) &&
                             (!above || (above[c] & kColour) != p) && (!below || (below[c] & kColour) != p);
                }
                if (detail && start < 0) start = c;
                if (!detail && start >= 0) {
                    out.push_back(Run{start, c, 0});
                    ++count;
                    start = -1;
                }
            }
            rowCounts[std::size_t(r - rect.y0)] = count;
        }
    });
    runs.clear();
    std::int64_t largestPart = 0;
    for (int p = 0; p < parts; ++p) {
        runs.insert(runs.end(), partRuns[std::size_t(p)].begin(), partRuns[std::size_t(p)].end());
        largestPart = std::max<std::int64_t>(largestPart, std::int64_t(partRuns[std::size_t(p)].size()));
    }
    rowStart.assign(std::size_t(h) + 1, 0);
    for (int i = 0; i < h; ++i) rowStart[std::size_t(i) + 1] = rowStart[std::size_t(i)] + rowCounts[std::size_t(i)];
    parent.clear();
    boxes.clear();
    for (int i = 0; i < h; ++i) {
        const int r = rect.y0 + i;
        std::int32_t j = i > 0 ? rowStart[std::size_t(i) - 1] : 0;
        const std::int32_t aboveEnd = i > 0 ? rowStart[std::size_t(i)] : 0;
        for (std::int32_t k = rowStart[std::size_t(i)]; k < rowStart[std::size_t(i) + 1]; ++k) {
            Run& run = runs[std::size_t(k)];
            while (j < aboveEnd && runs[std::size_t(j)].x1 < run.x0) ++j;
            std::int32_t root = -1;
            for (std::int32_t t = j; t < aboveEnd && runs[std::size_t(t)].x0 <= run.x1; ++t) {
                const std::int32_t other = findRoot(parent, runs[std::size_t(t)].label);
                if (root < 0) {
                    root = other;
                } else if (other != root) {
                    parent[std::size_t(other)] = root;
                    mergeBox(boxes[std::size_t(root)], boxes[std::size_t(other)]);
                }
            }
            if (root >= 0) {
                Box& box = boxes[std::size_t(root)];
                box.x0 = std::min(box.x0, run.x0);
                box.x1 = std::max(box.x1, run.x1);
                if (box.y1 < r + 1) {
                    box.y1 = r + 1;
                    box.bx = run.x0;
                } else {
                    box.bx = std::min(box.bx, run.x0);
                }
                run.label = root;
            } else {
                run.label = std::int32_t(parent.size());
                parent.push_back(run.label);
                boxes.push_back(Box{run.x0, r, run.x1, r + 1, run.x0, run.x0});
            }
        }
    }
    for (std::size_t l = 0; l < parent.size(); ++l) {
        if (parent[l] == std::int32_t(l)) result.push_back(boxes[l]);
    }
    neededRuns = std::int64_t(runs.size());
    neededPart = largestPart;
    neededBoxes = std::int64_t(boxes.size());
    return result;
}

std::size_t Segmenter::capacityBytes() const {
    std::size_t bytes = runs.capacity() * sizeof(Run) + boxes.capacity() * sizeof(Box) + parent.capacity() * 4 +
                        result.capacity() * sizeof(Box) + rowCounts.capacity() * 4 + rowStart.capacity() * 4;
    for (const auto& p : partRuns) bytes += p.capacity() * sizeof(Run);
    return bytes;
}

std::size_t Segmenter::trim(std::int64_t r, std::int64_t p, std::int64_t b) {
    constexpr std::size_t kBig = 8'388'608;
    std::size_t letGo = 0;
    if ((std::size_t(r) * 4 < runs.capacity() && runs.capacity() * 12 > kBig)) {
        letGo += runs.capacity() * 12;
        std::vector<Run>().swap(runs);
        runs.reserve(std::size_t(2 * r));
    }
    std::size_t partSum = 0, partMost = 0;
    for (const auto& part : partRuns) partSum += part.capacity(), partMost = std::max(partMost, part.capacity());
    if (!partRuns.empty() && partSum * 12 > kBig && partMost > std::size_t(p) * 4) {
        letGo += partSum * 12;
        for (auto& part : partRuns) {
            std::vector<Run>().swap(part);
            part.reserve(std::size_t(2 * p));
        }
    }
    if ((std::size_t(b) * 4 < boxes.capacity() && boxes.capacity() * 28 > kBig)) {
        letGo += boxes.capacity() * 24 + parent.capacity() * 4;
        std::vector<Box>().swap(boxes);
        std::vector<std::int32_t>().swap(parent);
        boxes.reserve(std::size_t(2 * b));
        parent.reserve(std::size_t(2 * b));
    }
    return letGo;
}

}  // namespace kn::piece
