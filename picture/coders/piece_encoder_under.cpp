// Under-pictures: per cell, what the viewer's canvas showed before a change covered it. When a menu or a
// dialog goes away and the old content shows again, op 6 tells the viewer to put it back instead of
// coding it anew. Both ends keep the same under-pictures: the kept contents are the canvas before this
// frame, the puts come from the under-pictures as they were before it.

#include <algorithm>
#include <cstring>

#include "picture/coders/piece_encoder.h"

namespace kn {

using piece::Band;

namespace {

constexpr std::size_t kMaxPut = piece::kMaxUnderRects;
constexpr int kGrow = 16;

}  // namespace

bool PieceEncoder::underMatches(const Picture& p, const Band& line) const {
    if (line.x0 < 0 || line.y0 < 0 || line.x1 > width_ || line.y1 > height_ || line.empty()) return false;
    for (int cy = line.y0 / piece::kCellSize; cy <= (line.y1 - 1) / piece::kCellSize; ++cy) {
        for (int cx = line.x0 / piece::kCellSize; cx <= (line.x1 - 1) / piece::kCellSize; ++cx) {
            if (!under_.has[std::size_t(cy * cells_.across + cx)]) return false;
        }
    }
    const auto picture = view(p);
    for (int r = line.y0; r < line.y1; ++r) {
        const std::uint32_t* a = picture.row(r);
        const std::uint32_t* b = under_.pixels.data() + std::size_t(r) * std::size_t(width_);
        for (int c = line.x0; c < line.x1; ++c) {
            if (((a[c] ^ b[c]) & piece::kColour) != 0) return false;
        }
    }
    return true;
}

bool PieceEncoder::uncover(const std::vector<Band>& bands, const Picture& p, CodecBytes& frame, Time t) {
    const std::size_t cells = cells_.count();
    if (under_.pixels.size() != std::size_t(width_) * std::size_t(height_) || under_.has.size() != cells) {
        under_.pixels.assign(std::size_t(width_) * std::size_t(height_), 0);
        under_.has.assign(cells, false);
        under_.lossy.assign(cells, false);
        under_.coarse.assign(cells, false);
        under_.touchedAt.assign(cells, t);
    }
    const auto picture = view(p), mirror = mirrorView();
    struct Kept {
        int index = 0;
        Band box;
        std::vector<std::uint32_t> pixels;
        bool lossy = false, coarse = false;
    };
    std::vector<Kept> kept;
    std::vector<Band> put;
    std::vector<bool> visited(cells, false);
    auto takeMarks = [&](int cell) {
        cells_.lossy[std::size_t(cell)] = cells_.lossy[std::size_t(cell)] || under_.lossy[std::size_t(cell)];
        cells_.coarse[std::size_t(cell)] = cells_.coarse[std::size_t(cell)] || under_.coarse[std::size_t(cell)];
    };
    for (const Band& band : bands) {
        for (int cy = band.y0 / piece::kCellSize; cy <= (band.y1 - 1) / piece::kCellSize; ++cy) {
            for (int cx = band.x0 / piece::kCellSize; cx <= (band.x1 - 1) / piece::kCellSize; ++cx) {
                const int index = cy * cells_.across + cx;
                if (visited[std::size_t(index)]) continue;
                visited[std::size_t(index)] = true;
                const Band box{cy * piece::kCellSize, std::min(height_, (cy + 1) * piece::kCellSize), cx * piece::kCellSize,
                               std::min(width_, (cx + 1) * piece::kCellSize)};
                const double elapsed = t - under_.touchedAt[std::size_t(index)];
                under_.touchedAt[std::size_t(index)] = t;
                if (elapsed >= 1) {
                    Kept k{index, box, {}, cells_.lossy[std::size_t(index)], cells_.coarse[std::size_t(index)]};
                    for (int r = box.y0; r < box.y1; ++r) k.pixels.insert(k.pixels.end(), mirror.row(r) + box.x0, mirror.row(r) + box.x1);
                    kept.push_back(std::move(k));
                }
                if (!under_.has[std::size_t(index)]) continue;
                // Rows whose changed span shows the under-picture again, joined while their columns agree.
                std::optional<Band> open;
                bool got = false;
                auto close = [&] {
                    if (open && put.size() < kMaxPut) {
                        put.push_back(*open);
                        got = true;
                    }
                    open.reset();
                };
                for (int r = box.y0; r < box.y1; ++r) {
                    const std::uint32_t* a = picture.row(r);
                    const std::uint32_t* m = mirror.row(r);
                    const std::uint32_t* u = under_.pixels.data() + std::size_t(r) * std::size_t(width_);
                    auto same = [](std::uint32_t x, std::uint32_t y) { return ((x ^ y) & piece::kColour) == 0; };
                    int s0 = box.x0, s1 = box.x1;
                    while (s0 < s1 && same(a[s0], m[s0])) ++s0;
                    while (s1 > s0 && same(a[s1 - 1], m[s1 - 1])) --s1;
                    std::optional<std::pair<int, int>> run;
                    if (s0 < s1) {
                        int left = 0, right = 0;
                        while (s0 + left < s1 && same(a[s0 + left], u[s0 + left])) ++left;
                        if (left == s1 - s0) {
                            run = std::pair{s0, s1};
                        } else {
                            while (right < s1 - s0 && same(a[s1 - 1 - right], u[s1 - 1 - right])) ++right;
                            if (left >= 4 && left >= right) {
                                run = std::pair{s0, s0 + left};
                            } else if (right >= 4) {
                                run = std::pair{s1 - right, s1};
                            }
                        }
                    }
                    if (open && run && open->x0 == run->first && open->x1 == run->second) {
                        open->y1 = r + 1;
                        continue;
                    }
                    close();
                    if (run) open = Band{r, r + 1, run->first, run->second};
                }
                close();
                if (got) takeMarks(index);
            }
        }
    }
    // Rectangles next to busy content grow while the under-picture still matches.
    for (Band& r : put) {
        const Band before = r;
        if (piece::busyStrip(picture, std::max(0, r.x0 - kGrow), r.y0, r.x0, r.y1, false)) {
            for (int n = 0; n < kGrow && underMatches(p, Band{r.y0, r.y1, r.x0 - 1, r.x0}); ++n) --r.x0;
        }
        if (piece::busyStrip(picture, r.x1, r.y0, std::min(width_, r.x1 + kGrow), r.y1, false)) {
            for (int n = 0; n < kGrow && underMatches(p, Band{r.y0, r.y1, r.x1, r.x1 + 1}); ++n) ++r.x1;
        }
        if (piece::busyStrip(picture, r.x0, std::max(0, r.y0 - kGrow), r.x1, r.y0, false)) {
            for (int n = 0; n < kGrow && underMatches(p, Band{r.y0 - 1, r.y0, r.x0, r.x1}); ++n) --r.y0;
        }
        if (piece::busyStrip(picture, r.x0, r.y1, r.x1, std::min(height_, r.y1 + kGrow), false)) {
            for (int n = 0; n < kGrow && underMatches(p, Band{r.y1, r.y1 + 1, r.x0, r.x1}); ++n) ++r.y1;
        }
        if (r != before) {
            for (int cy = r.y0 / piece::kCellSize; cy <= (r.y1 - 1) / piece::kCellSize; ++cy) {
                for (int cx = r.x0 / piece::kCellSize; cx <= (r.x1 - 1) / piece::kCellSize; ++cx) takeMarks(cy * cells_.across + cx);
            }
        }
    }
    for (const Band& r : put) {
        for (int y = r.y0; y < r.y1; ++y) {
            std::memcpy(mirror_.data() + std::size_t(y) * std::size_t(width_) + std::size_t(r.x0), picture.row(y) + r.x0,
                        std::size_t(r.x1 - r.x0) * 4);
        }
    }
    for (const Kept& k : kept) {
        const int w = k.box.x1 - k.box.x0;
        for (int y = k.box.y0; y < k.box.y1; ++y) {
            std::memcpy(under_.pixels.data() + std::size_t(y) * std::size_t(width_) + std::size_t(k.box.x0),
                        k.pixels.data() + std::size_t(y - k.box.y0) * std::size_t(w), std::size_t(w) * 4);
        }
        under_.has[std::size_t(k.index)] = true;
        under_.lossy[std::size_t(k.index)] = k.lossy;
        under_.coarse[std::size_t(k.index)] = k.coarse;
    }
    log_.underKept += std::int64_t(kept.size());
    log_.underPut += std::int64_t(put.size());
    totals_.underKept += std::int64_t(kept.size());
    totals_.underPut += std::int64_t(put.size());
    if (kept.empty() && put.empty()) return false;
    frame.push_back(6);
    appendUInt16LE(std::uint16_t(kept.size()), frame);
    for (const Kept& k : kept) appendUInt16LE(std::uint16_t(k.index), frame);
    appendUInt16LE(std::uint16_t(put.size()), frame);
    for (const Band& r : put) {
        appendUInt16LE(std::uint16_t(r.x0), frame);
        appendUInt16LE(std::uint16_t(r.y0), frame);
        appendUInt16LE(std::uint16_t(r.x1 - r.x0), frame);
        appendUInt16LE(std::uint16_t(r.y1 - r.y0), frame);
    }
    return !put.empty();
}

}  // namespace kn
