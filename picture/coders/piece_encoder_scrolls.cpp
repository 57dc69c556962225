// What changed and what moved: the row comparison into changed bands, the shift search over large bands,
// scrolls written as op 1 (with the rows the scroll-back memory recognises as op 5) and applied to the
// mirror, the rectangles left to code, and the motion hold of photo-like animations.

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "picture/coders/piece_encoder.h"

#include <fmt/format.h>

namespace kn {

using piece::Band;

std::vector<Band> PieceEncoder::compareRows(const Picture& p, int y0, int y1) {
    if (y1 <= y0) return {};
    piece::rowSpans(view(p), mirrorView(), y0, y1 - y0, 0, width_, scratch_.rowLeft, scratch_.rowRight);
    // The moving area's columns do not count: its changes go as video.
    if (moving_.area) {
        const Rect& a = *moving_.area;
        const auto picture = view(p), mirror = mirrorView();
        for (int r = std::max(y0, a.y); r < std::min(y1, a.y + a.h); ++r) {
            const std::size_t i = std::size_t(r - y0);
            if (scratch_.rowLeft[i] < 0) continue;
            const auto left = piece::rowSpan(picture.row(r), mirror.row(r), a.x);
            auto right = piece::rowSpan(picture.row(r) + a.x + a.w, mirror.row(r) + a.x + a.w, width_ - a.x - a.w);
            if (right.first >= 0) right = {right.first + a.x + a.w, right.second + a.x + a.w};
            if (left.first < 0 && right.first < 0) {
                scratch_.rowLeft[i] = -1;
                scratch_.rowRight[i] = 0;
                continue;
            }
            scratch_.rowLeft[i] = left.first >= 0 ? left.first : right.first;
            scratch_.rowRight[i] = right.first >= 0 ? right.second : left.second;
        }
    }
    return groupChangedRows(y0, y1 - y0, 0);
}

std::vector<Band> PieceEncoder::groupChangedRows(int y0, int count, int x0) {
    std::vector<Band> bands;
    std::optional<Band> open;
    int lastRow = 0;
    for (int i = 0; i < count; ++i) {
        const int left = scratch_.rowLeft[std::size_t(i)];
        if (left < 0) continue;
        const int r = y0 + i, right = scratch_.rowRight[std::size_t(i)];
        if (open && r - lastRow <= 8) {
            open->y1 = r + 1;
            open->x0 = std::min(open->x0, x0 + left);
            open->x1 = std::max(open->x1, x0 + right);
        } else {
            if (open) bands.push_back(*open);
            open = Band{r, r + 1, x0 + left, x0 + right};
        }
        lastRow = r;
    }
    if (open) bands.push_back(*open);
    return bands;
}

namespace {

bool rowsEqual(const std::uint32_t* a, const std::uint32_t* b, int w) { return std::memcmp(a, b, std::size_t(w) * 4) == 0; }

}  // namespace

std::optional<int> PieceEncoder::findShift(const Picture& p, const Band& band) {
    const int rows = band.y1 - band.y0, columns = band.x1 - band.x0;
    const auto picture = view(p), mirror = mirrorView();
    if (const int s = scrolls_.lastScroll; s != 0 && std::abs(s) < rows - 8) {
        const int step = rows < 96 ? 1 : rows / 96;
        int counted = 0, matches = 0;
        for (int r = band.y0 + std::max(s, 0); r < band.y1 + std::min(s, 0); r += step) {
            const std::uint32_t* row = picture.row(r) + band.x0;
            if (rowsEqual(row, mirror.row(r) + band.x0, columns)) continue;
            ++counted;
            matches += rowsEqual(row, mirror.row(r - s) + band.x0, columns);
        }
        if (counted >= 8 && matches * 10 >= counted * 8) return s;
    }
    const int n = std::min(96, columns), step = columns / n;
    std::vector<int> samples;
    for (int k = 0; k < n; ++k) samples.push_back(k * step);
    if (samples.size() < 8) return std::nullopt;
    auto& sig = scratch_.signatures;
    if (sig.size() < std::size_t(2 * rows)) sig.resize(std::size_t(2 * rows));
    const int parts = piece::partsFor(rows, 512);
    dispatch::concurrentPerform(std::size_t(parts), [&](std::size_t i) {
        const int from = int(i) * rows / parts, to = (int(i) + 1) * rows / parts;
        for (int r = from; r < to; ++r) {
            sig[std::size_t(r)] = piece::rowSignature(mirror.row(band.y0 + r), band.x0, samples);
            sig[std::size_t(rows + r)] = piece::rowSignature(picture.row(band.y0 + r), band.x0, samples);
        }
    });
    std::unordered_map<std::uint64_t, std::vector<int>> index;
    for (int r = 0; r < rows; ++r) {
        if (sig[std::size_t(r)] != 0) index[sig[std::size_t(r)]].push_back(r);
    }
    if (index.size() < 8) return std::nullopt;
    std::map<int, int> votes;
    int signedRows = 0;
    for (int r = 0; r < rows; ++r) {
        const std::uint64_t s = sig[std::size_t(rows + r)];
        if (s == 0) continue;
        ++signedRows;
        auto found = index.find(s);
        if (found == index.end() || found->second.size() > 4) continue;
        for (int m : found->second) ++votes[r - m];
    }
    int best = 0, bestVotes = 0;
    for (const auto& [shift, count] : votes) {
        if (count > bestVotes) best = shift, bestVotes = count;
    }
    const int zeroVotes = votes.contains(0) ? votes[0] : 0;
    const int needed = signedRows <= 15 ? 8 : signedRows / 2;
    if (best == 0 || std::abs(best) >= rows - 8 || bestVotes < needed || 2 * zeroVotes >= bestVotes) return std::nullopt;
    scrolls_.lastScroll = best;
    return best;
}

void PieceEncoder::applyScroll(const Picture& p, const Band& band, int d, const std::vector<Recalled>& recalled) {
    const int rows = band.y1 - band.y0, size = std::abs(d);
    if (d == 0 || size >= rows) return;
    const std::size_t bytes = std::size_t(band.x1 - band.x0) * 4;
    auto row = [&](int r) { return mirror_.data() + std::size_t(r) * std::size_t(width_) + std::size_t(band.x0); };
    if (d > 0) {
        for (int r = band.y1 - 1; r >= band.y0 + d; --r) std::memmove(row(r), row(r - d), bytes);
    } else {
        for (int r = band.y0; r <= band.y1 - 1 - size; ++r) std::memmove(row(r), row(r + size), bytes);
    }
    const auto picture = view(p);
    for (const Recalled& strip : recalled) {
        for (std::size_t i = 0; i < strip.recognised.size(); ++i) {
            if (!strip.recognised[i]) continue;
            const int at = int(strip.came.at[i]), x0 = int(strip.came.x0), x1 = int(strip.came.x1);
            std::memcpy(mirror_.data() + std::size_t(at) * std::size_t(width_) + std::size_t(x0), picture.row(at) + x0,
                        std::size_t(x1 - x0) * 4);
            const int cell = cells_.index(x0, at);
            const std::uint8_t mark = strip.came.rows.marks[i];
            if (mark & 1) cells_.lossy[std::size_t(cell)] = true;
            if (mark & 2) cells_.coarse[std::size_t(cell)] = true;
            log_.recalled += 1;
            totals_.recalled += 1;
        }
    }
}

void PieceEncoder::handleScrolls(const Picture& p, const std::vector<Band>& compared, int compareY0, int compareY1,
                                 CodecBytes& frame, std::vector<Band>& moved, std::vector<Band>& rects) {
    std::vector<Band> merged;
    for (const Band& b : compared) {
        if (!merged.empty()) {
            Band& prev = merged.back();
            if (b.y0 - prev.y1 <= 256 && b.x0 < prev.x1 && prev.x0 < b.x1) {
                prev = Band{prev.y0, b.y1, std::min(prev.x0, b.x0), std::max(prev.x1, b.x1)};
                continue;
            }
        }
        merged.push_back(b);
    }
    const auto picture = view(p);
    for (Band band : merged) {
        if (band.y1 - band.y0 < 48 || band.x1 - band.x0 < 128) continue;
        const Time found = now();
        const auto shift = findShift(p, band);
        times_.find += now() - found;
        if (!shift) continue;
        const int d = *shift, size = std::abs(d);
        if (format_ >= 4 && scrolls_.scrollArea && scrolls_.scrollArea->meets(band)) {
            const Band& area = *scrolls_.scrollArea;
            Band wider = band;
            wider.y0 = std::max(compareY0, std::min(band.y0, area.y0));
            wider.y1 = std::min(compareY1, std::max(band.y1, area.y1));
            bool fits = true;
            for (int v = wider.y0; v < wider.y1 && fits; ++v) {
                if (v >= band.y0 && v < band.y1) continue;
                const int source = v - d;
                if (source < wider.y0 || source >= wider.y1) continue;
                fits = rowsEqual(picture.row(v) + band.x0, mirror_.data() + std::size_t(source) * width_ + band.x0,
                                 band.x1 - band.x0);
            }
            if (fits && wider.y1 - wider.y0 > size) band = wider;
        }
        if (format_ >= 4) scrolls_.scrollArea = band;
        // The moving area in the band: it follows the scroll when it lies within the band's rows (from
        // format 6 also partly scrolled out, clipped, while 64 of its rows stay in view); otherwise its
        // video ends and its rows go back to pieces.
        struct Follow {
            int top = 0, visible = 0, clipTop = 0, full = 0;
        };
        std::optional<Follow> follow;
        if (moving_.area) {
            const Rect a = *moving_.area;
            if (band.meets(Band{a.y, a.y + a.h, a.x, a.x + a.w})) {
                const int full = moving_.clip ? moving_.clip->second : a.h;
                const int contentTop = a.y - (moving_.clip ? moving_.clip->first : 0) + d, contentBottom = contentTop + full;
                const int top = std::max(contentTop, band.y0), bottom = std::min(contentBottom, band.y1);
                const bool within = a.y >= band.y0 && a.y + a.h <= band.y1;
                const bool leaves = contentTop < band.y0 || contentBottom > band.y1;
                if (!within || (leaves && (format_ < 6 || bottom - top < 64))) {
                    log(fmt::format("Kestrelon host: text codec: the moving area's video ended (a scroll through it: rows {}–{} of "
                                    "columns {}–{} moved by {}, the area {}x{} at {},{})",
                                    band.y0, band.y1, band.x0, band.x1, d, a.w, a.h, a.x, a.y));
                    endVideo({std::min(band.y0, a.y), std::max(band.y1, a.y + a.h), a.x, a.x + a.w});
                } else {
                    band.x0 = std::min(band.x0, a.x);
                    band.x1 = std::max(band.x1, a.x + a.w);
                    follow = Follow{top, bottom - top, top - contentTop, full};
                    flushVideo();
                    if (leaves && !moving_.clip) {
                        moving_.input.resize(std::size_t(a.w) * std::size_t(a.h));
                        for (int y = 0; y < a.h; ++y)
                            std::memcpy(moving_.input.data() + std::size_t(y) * a.w, mirror_.data() + std::size_t(a.y + y) * width_ + a.x,
                                        std::size_t(a.w) * 4);
                    }
                }
            }
        }

        std::vector<Recalled> recalled;
        if (format_ >= 4) {
            const int source = d > 0 ? band.y0 : band.y0 + size, target = d > 0 ? band.y0 + d : band.y0;
            auto came = scrolls_.scrollBack.noteScroll(
                band.x0, band.x1 - band.x0, source, target, band.y1 - band.y0 - size, piece::kScrollColumn,
                [this](ScrollBackHashes& stack, std::int64_t x0, std::int64_t x1, std::int64_t r) {
                    const std::uint32_t* row = mirror_.data() + std::size_t(r) * std::size_t(width_) + std::size_t(x0);
                    const int cell = cells_.index(int(x0), int(r));
                    stack.append(piece::rowHash(row, int(x1 - x0)),
                                 std::uint8_t(cells_.lossy[std::size_t(cell)] + 2 * cells_.coarse[std::size_t(cell)]));
                });
            for (auto& entry : came) {
                Recalled strip{std::move(entry), {}};
                bool any = false;
                for (std::int64_t i = 0; i < strip.came.rows.count(); ++i) {
                    const int at = int(strip.came.at[std::size_t(i)]);
                    const bool same = at >= 0 && at < height_ &&
                                      piece::rowHash(picture.row(at) + strip.came.x0, int(strip.came.x1 - strip.came.x0)) ==
                                          strip.came.rows.hashes[std::size_t(i)];
                    strip.recognised.push_back(same);
                    any = any || same;
                }
                if (any) recalled.push_back(std::move(strip));
            }
        }
        frame.push_back(1);
        appendUInt16LE(std::uint16_t(band.x0), frame);
        appendUInt16LE(std::uint16_t(band.y0), frame);
        appendUInt16LE(std::uint16_t(band.x1 - band.x0), frame);
        appendUInt16LE(std::uint16_t(band.y1 - band.y0), frame);
        appendUInt16LE(std::uint16_t(std::int16_t(d)), frame);
        if (!recalled.empty()) {
            frame.push_back(5);
            appendUInt16LE(std::uint16_t(recalled.size()), frame);
            for (const Recalled& strip : recalled) {
                appendUInt16LE(std::uint16_t(strip.came.column), frame);
                appendUInt16LE(std::uint16_t(strip.recognised.size()), frame);
                CodecBytes bits((strip.recognised.size() + 7) / 8, 0);
                for (std::size_t i = 0; i < strip.recognised.size(); ++i) {
                    if (strip.recognised[i]) bits[i / 8] |= std::uint8_t(1u << (i % 8));
                }
                frame.insert(frame.end(), bits.begin(), bits.end());
            }
        }
        const Time movedAt = now();
        applyScroll(p, band, d, recalled);
        times_.move += now() - movedAt;
        log_.scrolls += 1;
        totals_.scrolls += 1;
        moved.push_back(band);
        // A scrolled cell has no under-picture any more.
        if (!under_.has.empty()) {
            for (int cy = band.y0 / piece::kCellSize; cy <= (band.y1 - 1) / piece::kCellSize; ++cy) {
                for (int cx = band.x0 / piece::kCellSize; cx <= (band.x1 - 1) / piece::kCellSize; ++cx) {
                    under_.has[std::size_t(cy * cells_.across + cx)] = false;
                }
            }
        }
        // Scrolled content carries its marks along its cell column.
        const int r0 = band.y0 / piece::kCellSize, r1 = (band.y1 - 1) / piece::kCellSize;
        for (int c = band.x0 / piece::kCellSize; c <= (band.x1 - 1) / piece::kCellSize; ++c) {
            for (auto* marks : {&cells_.lossy, &cells_.coarse}) {
                bool any = false;
                for (int r = r0; r <= r1; ++r) any = any || (*marks)[std::size_t(r * cells_.across + c)];
                if (any) {
                    for (int r = r0; r <= r1; ++r) (*marks)[std::size_t(r * cells_.across + c)] = true;
                }
            }
        }
        if (follow && moving_.area) {
            Rect& a = *moving_.area;
            a.y = follow->top;
            a.h = follow->visible;
            if (follow->clipTop != 0 || follow->visible != follow->full) {
                moving_.clip = std::pair{follow->clipTop, follow->full};
            } else if (moving_.clip) {
                moving_.clip.reset();
                moving_.input.clear();
                moving_.marginStill.assign(4, {now(), 0});
            }
            moving_.drawScan.reset();
            moving_.moved += 1;
            coverArea(a);
        }
    }
    rects = moved.empty() ? changedRects(p, compared) : compareRows(p, compareY0, compareY1);
    for (Band f : scrolls_.forced) {
        f.y0 = std::clamp(f.y0, 0, height_);
        f.y1 = std::clamp(f.y1, 0, height_);
        f.x0 = std::clamp(f.x0, 0, width_);
        f.x1 = std::clamp(f.x1, 0, width_);
        if (!f.empty()) rects.push_back(f);
    }
    scrolls_.forced.clear();
}

std::vector<Band> PieceEncoder::changedRects(const Picture& p, const std::vector<Band>& bands) {
    std::vector<Band> rects;
    const auto picture = view(p), mirror = mirrorView();
    auto differs = [&](int r, int x0, int x1) { return piece::rowSpan(picture.row(r) + x0, mirror.row(r) + x0, x1 - x0).first >= 0; };
    for (const Band& band : bands) {
        if (band.x1 - band.x0 < 384 || rects.size() >= 64) {
            rects.push_back(band);
            continue;
        }
        const int strips = (band.x1 - band.x0 + 63) / 64;
        std::vector<std::pair<int, int>> groups;  // first and last strip
        for (int s = 0; s < strips; ++s) {
            const int x0 = band.x0 + 64 * s, x1 = std::min(x0 + 64, band.x1);
            bool changed = false;
            for (int r = band.y0; r < band.y1 && !changed; ++r) changed = differs(r, x0, x1);
            if (!changed) continue;
            if (!groups.empty() && s - groups.back().second < 5) {
                groups.back().second = s;
            } else {
                groups.emplace_back(s, s);
            }
        }
        if (groups.size() < 2) {
            rects.push_back(band);
            continue;
        }
        for (const auto& [first, lastStrip] : groups) {
            const int x0 = band.x0 + 64 * first, x1 = std::min(band.x0 + 64 * (lastStrip + 1), band.x1);
            int top = band.y0, bottom = band.y1;
            while (top < bottom && !differs(top, x0, x1)) ++top;
            while (bottom > top && !differs(bottom - 1, x0, x1)) --bottom;
            if (top < bottom) rects.push_back(Band{top, bottom, x0, x1});
        }
    }
    return rects;
}

bool PieceEncoder::motionHold(const std::vector<Band>& rects, Time start) {
    if (rects.empty() || start - lastFrameAt_ >= 1.0 / 30 - 0.002) return false;
    if (!(lastWork_ > 0.012 || feedBusy(64000))) return false;
    for (const Band& r : rects) {
        for (int cy = r.y0 / piece::kCellSize; cy <= (r.y1 - 1) / piece::kCellSize; ++cy) {
            for (int cx = r.x0 / piece::kCellSize; cx <= (r.x1 - 1) / piece::kCellSize; ++cx) {
                const double at = cells_.photoAt[std::size_t(cy * cells_.across + cx)];
                if (at == 0 || start - at >= 0.25) return false;
            }
        }
    }
    return true;
}

}  // namespace kn
