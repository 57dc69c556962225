// The piece writer: codes one changed rectangle as photo images (op 4), glyph-like pieces from the
// dictionary (op 3: placed, new, learned and bands of pieces cut by a moved band's edge) and what is
// left as background rows (op 2), keeps the per-cell marks and brings the mirror up to date.

#include <algorithm>
#include <cstring>

#include "picture/codec/jpeg_coder.h"
#include "picture/codec/webp_coder.h"
#include "picture/coders/piece_encoder.h"

namespace kn {

using piece::Band;
using piece::Rect;

namespace {

Rect toRect(const Band& b) { return Rect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}; }
Band toBand(const Rect& r) { return Band{r.y, r.y + r.h, r.x, r.x + r.w}; }

void appendColour(std::uint32_t p, CodecBytes& out) {
    out.push_back(std::uint8_t(p));
    out.push_back(std::uint8_t(p >> 8));
    out.push_back(std::uint8_t(p >> 16));
}

// One row as tokens: a run where at least 3 equal pixels begin, else a literal stretch up to the next
// such place or the row's end.
void appendTokens(const std::uint32_t* row, int n, CodecBytes& out) {
    auto runAt = [&](int i) { return i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]; };
    int i = 0;
    while (i < n) {
        if (runAt(i)) {
            int e = i + 3;
            while (e < n && row[e] == row[i]) ++e;
            appendVarint(std::uint64_t(e - i) << 1 | 1, out);
            appendColour(row[i], out);
            i = e;
        } else {
            int e = i + 1;
            while (e < n && !runAt(e)) ++e;
            appendVarint(std::uint64_t(e - i) << 1, out);
            for (int k = i; k < e; ++k) appendColour(row[k], out);
            i = e;
        }
    }
}

bool differsFromMirror(piece::PixelsView picture, piece::PixelsView mirror, const Band& b) {
    for (int r = b.y0; r < b.y1; ++r) {
        if (std::memcmp(picture.row(r) + b.x0, mirror.row(r) + b.x0, std::size_t(b.x1 - b.x0) * 4) != 0) return true;
    }
    return false;
}

Band intersect(const Band& a, const Band& b) {
    return Band{std::max(a.y0, b.y0), std::min(a.y1, b.y1), std::max(a.x0, b.x0), std::min(a.x1, b.x1)};
}

}  // namespace

bool PieceEncoder::photoRepeat(int cell, Time t) const {
    const double at = cells_.photoAt[std::size_t(cell)];
    if (at != 0 && t - at < 0.25) return true;
    const std::uint32_t r = cells_.photoRound[std::size_t(cell)];
    return r != 0 && t - at < 2 && r + 1 == round_;
}

std::optional<CodecBytes> PieceEncoder::codePhoto(const Picture& p, const Rect& box, int quality) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.pixels);
    const std::size_t stride = std::size_t(p.stride) * 4;
    if (format_ < 3) return encodeJPEG(bytes, stride, box.x, box.y, box.w, box.h, 85);
    return encodeWebP(bytes, stride, box.x, box.y, box.w, box.h, float(quality), false, 2);
}

void PieceEncoder::writeRegion(const Band& rect, const Picture& p, std::optional<std::pair<int, int>> movedBand,
                               CodecBytes& frame) {
    const Time t = now();
    const bool inside = movedBand.has_value();
    const int bandTop = inside ? movedBand->first : 0, bandBottom = inside ? movedBand->second : 0;
    const auto picture = view(p), mirror = mirrorView();
    const std::int64_t area = rect.area();

    // 1. Cells of the rectangle and its margin.
    const int m = inside ? 0 : 16;
    const Band ext{std::max(0, rect.y0 - m), std::min(height_, rect.y1 + m), std::max(0, rect.x0 - m),
                   std::min(width_, rect.x1 + m)};
    struct Cell {
        int index = 0;
        Band box;
        bool overlaps = false, photo = false;
        std::vector<Rect> blocks;  // photo parts of a cell that is not a photo as a whole
    };
    std::vector<Cell> cells;
    for (int cy = ext.y0 / piece::kCellSize; cy <= (ext.y1 - 1) / piece::kCellSize; ++cy) {
        for (int cx = ext.x0 / piece::kCellSize; cx <= (ext.x1 - 1) / piece::kCellSize; ++cx) {
            const int x = cx * piece::kCellSize, y = cy * piece::kCellSize;
            Cell cell;
            cell.index = cy * cells_.across + cx;
            cell.box = Band{y, std::min(height_, y + piece::kCellSize), x, std::min(width_, x + piece::kCellSize)};
            cell.overlaps = cell.box.meets(rect);
            if (!cell.overlaps && !cells_.lossy[std::size_t(cell.index)]) continue;
            cells.push_back(cell);
        }
    }

    // 2. Photo test per cell.
    const bool large = !inside && format_ >= 3 && area > 16383;
    const int workers = (cells.size() >= 256 || (large && cells.size() >= 64)) ? piece::partsFor(1, 1) : 1;
    dispatch::concurrentPerform(std::size_t(workers), [&](std::size_t w) {
        const std::size_t from = w * cells.size() / std::size_t(workers), to = (w + 1) * cells.size() / std::size_t(workers);
        for (std::size_t i = from; i < to; ++i) {
            Band region = cells[i].box;
            if (inside) region.y0 = std::max(region.y0, bandTop), region.y1 = std::min(region.y1, bandBottom);
            if (region.empty()) continue;
            const auto tested = piece::photoTest(picture, toRect(region), large);
            cells[i].photo = tested.photo;
            if (large && !tested.photo && tested.profile) cells[i].blocks = piece::photoBlocks(picture, toRect(region));
        }
    });
    const double photoStart = t;

    // 3. Change history, once a round, of the cells whose part in the rectangle changed.
    if (!inside && videoOn()) {
        for (const Cell& cell : cells) {
            const auto i = std::size_t(cell.index);
            if (!cell.overlaps || cells_.changeRound[i] == round_) continue;
            if (!differsFromMirror(picture, mirror, intersect(cell.box, rect))) continue;
            if (cells_.changeRound[i] != 0 && cells_.changeRound[i] + 1 == round_ && t - cells_.changeAt[i] < 2) {
                if (cells_.changeSince[i] == 0) cells_.changeSince[i] = cells_.changeAt[i];
                cells_.changeRounds[i] = std::uint8_t(std::min(250, cells_.changeRounds[i] + 1));
            } else {
                cells_.changeSince[i] = 0;
                cells_.changeRounds[i] = 0;
            }
            if (cells_.changeSince[i] != 0 && t - cells_.changeSince[i] >= 0.5 && cells_.changeRounds[i] > 5)
                moving_.longChanging.push_back(cell.index);
            cells_.changeAt[i] = t;
            cells_.changeRound[i] = round_;
        }
    }

    // 4. Image candidates and 5. boxes.
    struct Candidate {
        int cell = 0;
        Band box;
        bool inRect = false, changed = false;
        int image = -1;
    };
    struct Image {
        Band box;
        bool keepLossy = false, keepCoarse = false, repeat = false, upgraded = false;
        std::optional<CodecBytes> bytes;
    };
    std::vector<Candidate> candidates;
    std::vector<int> exact;
    for (const Cell& cell : cells) {
        if (cell.photo) {
            Candidate c{cell.index, cell.box, cell.overlaps, false};
            c.changed = c.inRect && differsFromMirror(picture, mirror, intersect(cell.box, rect));
            candidates.push_back(c);
        } else if (cell.blocks.empty() && rect.contains(cell.box)) {
            exact.push_back(cell.index);
        }
        for (const Rect& block : cell.blocks) {
            const Band b = toBand(block);
            Candidate c{cell.index, b, cell.overlaps && b.meets(rect), false};
            c.changed = c.inRect && differsFromMirror(picture, mirror, intersect(b, rect));
            candidates.push_back(c);
        }
    }
    std::vector<Image> images;
    for (Candidate& c : candidates) {
        const bool lossy = cells_.lossy[std::size_t(c.cell)];
        const bool keepLossy = c.inRect && !c.changed && lossy;
        Band box = intersect(c.box, rect);
        if (!inside && lossy) {
            const Band grown = intersect(c.box, ext);
            if (box.empty()) {
                if (!piece::busyStrip(picture, grown.x0, grown.y0, grown.x1, grown.y1, true)) continue;
                box = grown;
            } else {
                if (grown.x0 < box.x0 && piece::busyStrip(picture, grown.x0, box.y0, box.x0, box.y1, true)) box.x0 = grown.x0;
                if (box.x1 < grown.x1 && piece::busyStrip(picture, box.x1, box.y0, grown.x1, box.y1, true)) box.x1 = grown.x1;
                if (grown.y0 < box.y0 && piece::busyStrip(picture, box.x0, grown.y0, box.x1, box.y0, true)) box.y0 = grown.y0;
                if (box.y1 < grown.y1 && piece::busyStrip(picture, box.x0, box.y1, box.x1, grown.y1, true)) box.y1 = grown.y1;
            }
        }
        if (box.empty()) continue;
        if (!images.empty()) {
            Image& prev = images.back();
            if (prev.box.y0 == box.y0 && prev.box.y1 == box.y1 && prev.box.x1 == box.x0 && prev.keepLossy == keepLossy) {
                prev.box.x1 = box.x1;
                c.image = int(images.size()) - 1;
            }
        }
        if (c.image < 0) {
            Image image;
            image.box = box;
            image.keepLossy = keepLossy;
            images.push_back(std::move(image));
            c.image = int(images.size()) - 1;
        }
        Image& image = images[std::size_t(c.image)];
        if (keepLossy && cells_.coarse[std::size_t(c.cell)]) image.keepCoarse = true;
        if (!inside && format_ >= 3 && c.inRect && c.changed && photoRepeat(c.cell, t)) image.repeat = true;
    }

    // 6. Coding the boxes.
    auto meantCoarse = [&](const Image& image) { return image.keepLossy ? image.keepCoarse : (coarseNow_ || image.repeat); };
    dispatch::concurrentPerform(images.size(), [&](std::size_t i) {
        Image& image = images[i];
        const Rect r = toRect(image.box);
        const bool coarse = format_ >= 3 && meantCoarse(image);
        image.bytes = codePhoto(p, r, coarse ? 45 : 90);
        if (coarse && image.bytes && image.bytes->size() < std::size_t(r.w) * std::size_t(r.h) / 160 + 80) {
            image.bytes = codePhoto(p, r, 90);
            image.upgraded = true;
        }
    });

    // 7. Marks after coding.
    std::vector<Rect> erase;
    std::vector<bool> erased(images.size(), false);
    for (const Candidate& c : candidates) {
        if (c.image < 0) continue;
        const Image& image = images[std::size_t(c.image)];
        if (!image.bytes) continue;
        const auto cell = std::size_t(c.cell);
        const bool coarse = format_ >= 3 && meantCoarse(image) && !image.upgraded;
        if (c.inRect) {
            if (!erased[std::size_t(c.image)]) {
                erased[std::size_t(c.image)] = true;
                erase.push_back(toRect(intersect(image.box, rect)));
            }
            log_.images += 1;
            totals_.images += 1;
            cells_.lossy[cell] = true;
            cells_.coarse[cell] = coarse;
            if (!image.keepLossy) {
                if (cells_.photoRound[cell] != round_) {
                    if (!inside && photoRepeat(c.cell, t)) {
                        if (cells_.motionSince[cell] == 0) cells_.motionSince[cell] = cells_.photoAt[cell];
                        cells_.motionRounds[cell] = std::uint8_t(std::min(250, cells_.motionRounds[cell] + 1));
                    } else {
                        cells_.motionSince[cell] = 0;
                        cells_.motionRounds[cell] = 0;
                    }
                    if (videoOn()) {
                        if (cells_.motionSince[cell] != 0 && t - cells_.motionSince[cell] >= 0.5 && cells_.motionRounds[cell] > 2) {
                            moving_.longMoving.push_back(c.cell);
                        } else if (cells_.motionRounds[cell] > 1) {
                            moving_.briefMoving.push_back(c.cell);
                        }
                    }
                }
                cells_.photoAt[cell] = t;
                cells_.photoRound[cell] = round_;
                if (coarse) log_.coarse += 1, totals_.coarse += 1;
                if (image.repeat) log_.moving += 1;
            }
        } else if (coarse) {
            cells_.coarse[cell] = true;
        }
    }
    for (int cell : exact) {
        cells_.lossy[std::size_t(cell)] = false;
        cells_.coarse[std::size_t(cell)] = false;
    }
    const Time cutStart = now();
    steps_.photo += cutStart - photoStart;

    // 8. Piece candidates.
    const int v = inside ? 96 : 24;
    Band search{std::max(inside ? bandTop : 0, rect.y0 - v), std::min(inside ? bandBottom : height_, rect.y1 + v),
                std::max(0, rect.x0 - 24), std::min(width_, rect.x1 + 24)};
    struct Placed {
        Rect r;
        std::uint32_t id = 0;
        bool isNew = false;
    };
    struct BandPiece {
        Rect r;  // x, y, w, drawn rows
        std::uint32_t id = 0;
        int first = 0;
    };
    std::vector<Placed> listA;
    std::vector<BandPiece> listB;
    std::vector<Rect> listC, bandRects, deferred;
    auto newPiece = [&](std::uint64_t hash, const piece::Box& b) {
        const int w = b.x1 - b.x0, h = b.y1 - b.y0;
        const std::uint32_t id = dict_.nextID++;
        dict_.ids.emplace(hash, id);
        dict_.pixels += std::int64_t(w) * h;
        if (format_ >= 2) dict_.shapes.record(picture, b.x0, b.y0, b.x1, b.y1, b.ax, b.bx);
        log_.newPieces += 1;
        totals_.newPieces += 1;
        noteChurn(b.x0, b.y0, t);
        return id;
    };
    const auto& boxes = scratch_.segmenter.segment(picture, search);
    noteCut();
    for (const piece::Box& b : boxes) {
        const int w = b.x1 - b.x0, h = b.y1 - b.y0;
        if (w > 400 || h > 160) continue;
        const bool cut = inside && (b.y0 <= bandTop || b.y1 >= bandBottom);
        if (b.x0 <= search.x0 && search.x0 != 0) continue;
        if (b.x1 >= search.x1 && search.x1 != width_) continue;
        if (!cut && b.y0 <= search.y0 && search.y0 != 0) continue;
        if (!cut && b.y1 >= search.y1 && search.y1 != height_) continue;
        if (w * h < (cut ? 2 : 6)) continue;
        if (piece::pointInRects(b.x0, b.y0, erase) || piece::pointInRects(b.x1 - 1, b.y1 - 1, erase)) continue;
        const Band boxBand{b.y0, b.y1, b.x0, b.x1};
        const bool overlaps = boxBand.meets(rect);
        if (!overlaps && (!inside || cut)) continue;
        if (inside && cut && overlaps && format_ >= 2) {
            if (piece::insideAny(Rect{b.x0, b.y0, w, h}, bandRects)) continue;
            const bool atTop = b.y0 <= bandTop && b.y1 < bandBottom, atBottom = bandTop < b.y0 && b.y1 >= bandBottom;
            std::optional<BandPiece> match;  // none also when the piece leaves no row to draw
            const auto& shapes = dict_.shapes;
            if (atTop && b.y1 - bandTop >= 2) {
                const int n = b.y1 - bandTop;
                if (auto list = shapes.bottomAnchors.find(piece::edgeHash(picture, b.y1 - 1, b.bx)); list != shapes.bottomAnchors.end()) {
                    for (std::uint32_t index : list->second) {
                        const piece::Shape& s = shapes.shapes[index];
                        const int x = b.bx - s.bottom;
                        if (s.h <= n || x < 0 || x + s.w > width_) continue;
                        const std::uint64_t hash =
                            piece::shapeRowsHash(picture, std::uint64_t(s.w) * piece::kGolden + 2, x, s.w, b.y1 - 1, -1, n);
                        if (hash != shapes.hashes[s.at + s.h + std::size_t(n - 1)]) continue;
                        const int top = b.y1 - s.h, y = std::max(bandTop, top), end = b.y1;
                        if (end > y) match = BandPiece{Rect{x, y, s.w, end - y}, index, y - b.y1 + s.h};
                        break;
                    }
                }
            } else if (atBottom && bandBottom - b.y0 >= 2) {
                const int n = bandBottom - b.y0;
                if (auto list = shapes.topAnchors.find(piece::edgeHash(picture, b.y0, b.ax)); list != shapes.topAnchors.end()) {
                    for (std::uint32_t index : list->second) {
                        const piece::Shape& s = shapes.shapes[index];
                        const int x = b.ax - s.top;
                        if (s.h <= n || x < 0 || x + s.w > width_) continue;
                        const std::uint64_t hash =
                            piece::shapeRowsHash(picture, std::uint64_t(s.w) * piece::kGolden + 1, x, s.w, b.y0, 1, n);
                        if (hash != shapes.hashes[s.at + std::size_t(n - 1)]) continue;
                        const int y = b.y0, end = std::min(b.y0 + s.h, bandBottom);
                        if (end > y) match = BandPiece{Rect{x, y, s.w, end - y}, index, 0};
                        break;
                    }
                }
            }
            if (match) {
                listB.push_back(*match);
                bandRects.push_back(match->r);
                log_.partial += 1;
                totals_.partial += 1;
                continue;
            }
        }
        const std::uint64_t hash = piece::pieceHash(picture, b.x0, b.y0, w, h);
        if (auto known = dict_.ids.find(hash); known != dict_.ids.end()) {
            if (overlaps) listA.push_back(Placed{Rect{b.x0, b.y0, w, h}, known->second, false});
            continue;
        }
        if (cut) continue;
        if (!rect.contains(boxBand)) {
            bool plain = true;
            for (int cy = b.y0 / piece::kCellSize; cy <= (b.y1 - 1) / piece::kCellSize && plain; ++cy) {
                for (int cx = b.x0 / piece::kCellSize; cx <= (b.x1 - 1) / piece::kCellSize && plain; ++cx) {
                    plain = !cells_.lossy[std::size_t(cy * cells_.across + cx)];
                }
            }
            for (int r = b.y0; r < b.y1 && plain; ++r) {
                const bool inRows = r >= rect.y0 && r < rect.y1;
                for (int c = b.x0; c < b.x1; ++c) {
                    if (inRows && c >= rect.x0 && c < rect.x1) continue;
                    if (((picture.row(r)[c] ^ mirror.row(r)[c]) & piece::kColour) != 0) {
                        plain = false;
                        break;
                    }
                }
            }
            if (plain) {
                deferred.push_back(Rect{b.x0, b.y0, w, h});
                // Keep the box for learning; its anchors are recomputed from the same box below.
                continue;
            }
            if (!overlaps) continue;
        }
        listA.push_back(Placed{Rect{b.x0, b.y0, w, h}, newPiece(hash, b), true});
    }
    // 9. Learned pieces.
    const std::uint32_t idsBefore = dict_.nextID;
    for (const Rect& r : deferred) {
        const std::uint64_t hash = piece::pieceHash(picture, r.x, r.y, r.w, r.h);
        if (auto known = dict_.ids.find(hash); known != dict_.ids.end()) {
            if (known->second < idsBefore && toBand(r).meets(rect)) listA.push_back(Placed{r, known->second, false});
            continue;
        }
        // The anchors of a learned piece: the first detail run of its top and bottom rows is not kept
        // with the rectangle, so the segmentation's box is looked up again.
        auto box = std::find_if(boxes.begin(), boxes.end(), [&](const piece::Box& b) {
            return b.x0 == r.x && b.y0 == r.y && b.x1 == r.x + r.w && b.y1 == r.y + r.h;
        });
        newPiece(hash, *box);
        listC.push_back(r);
        log_.learned += 1;
        totals_.learned += 1;
    }
    const Time rowsStart = now();
    steps_.cut += rowsStart - cutStart;

    // 10. Background rows.
    frame.push_back(2);
    appendUInt16LE(std::uint16_t(rect.x0), frame);
    appendUInt16LE(std::uint16_t(rect.y0), frame);
    appendUInt16LE(std::uint16_t(rect.x1 - rect.x0), frame);
    appendUInt16LE(std::uint16_t(rect.y1 - rect.y0), frame);
    std::vector<Rect> covered;
    covered.reserve(listA.size() + listB.size());
    for (const Placed& a : listA) covered.push_back(a.r);
    for (const BandPiece& b : listB) covered.push_back(b.r);
    std::stable_sort(covered.begin(), covered.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
    const int rw = rect.x1 - rect.x0;
    auto& work = scratch_.workRow;
    auto& previous = scratch_.previousRow;
    work.resize(std::size_t(rw));
    previous.resize(std::size_t(rw));
    auto wipe = [&](const Rect& r, int row) {
        if (row < r.y || row >= r.y + r.h) return;
        const int x0 = std::max(r.x, rect.x0) - rect.x0, x1 = std::min(r.x + r.w, rect.x1) - rect.x0;
        if (x1 <= x0) return;
        const std::uint32_t colour = x0 > 0 ? work[std::size_t(x0 - 1)] : 0;
        std::fill(work.begin() + x0, work.begin() + x1, colour);
    };
    for (int r = rect.y0; r < rect.y1; ++r) {
        const std::uint32_t* src = picture.row(r) + rect.x0;
        for (int i = 0; i < rw; ++i) work[std::size_t(i)] = src[i] & piece::kColour;
        for (const Rect& c : covered) wipe(c, r);
        for (const Rect& e : erase) wipe(e, r);
        if (r > rect.y0 && work == previous) {
            frame.push_back(0);
        } else {
            frame.push_back(1);
            appendTokens(work.data(), rw, frame);
        }
        std::swap(work, previous);
    }
    const Time piecesStart = now();
    steps_.rows += piecesStart - rowsStart;

    // 11. Piece list.
    frame.push_back(3);
    appendUInt32LE(std::uint32_t(listA.size() + listB.size() + listC.size()), frame);
    for (const Placed& a : listA) {
        appendUInt16LE(std::uint16_t(a.r.x), frame);
        appendUInt16LE(std::uint16_t(a.r.y), frame);
        if (!a.isNew) {
            appendVarint(std::uint64_t(a.id) * 2, frame);
            continue;
        }
        frame.push_back(1);
        appendUInt16LE(std::uint16_t(a.r.w), frame);
        frame.push_back(std::uint8_t(a.r.h));
        for (int r = a.r.y; r < a.r.y + a.r.h; ++r) {
            for (int c = a.r.x; c < a.r.x + a.r.w; ++c) appendColour(picture.row(r)[c], frame);
        }
    }
    for (const BandPiece& b : listB) {
        appendUInt16LE(std::uint16_t(b.r.x), frame);
        appendUInt16LE(std::uint16_t(b.r.y), frame);
        frame.push_back(5);
        appendVarint(b.id, frame);
        frame.push_back(std::uint8_t(b.first));
        frame.push_back(std::uint8_t(b.r.h));
    }
    for (const Rect& c : listC) {
        appendUInt16LE(std::uint16_t(c.x), frame);
        appendUInt16LE(std::uint16_t(c.y), frame);
        frame.push_back(3);
        appendUInt16LE(std::uint16_t(c.w), frame);
        frame.push_back(std::uint8_t(c.h));
    }

    // 12. Images.
    for (const Image& image : images) {
        if (!image.bytes) continue;
        const Rect r = toRect(image.box);
        frame.push_back(4);
        appendUInt16LE(std::uint16_t(r.x), frame);
        appendUInt16LE(std::uint16_t(r.y), frame);
        appendUInt16LE(std::uint16_t(r.w), frame);
        appendUInt16LE(std::uint16_t(r.h), frame);
        appendUInt32LE(std::uint32_t(image.bytes->size()), frame);
        frame.insert(frame.end(), image.bytes->begin(), image.bytes->end());
    }

    // 13. Mirror.
    for (int r = rect.y0; r < rect.y1; ++r) {
        std::memcpy(mirror_.data() + std::size_t(r) * std::size_t(width_) + std::size_t(rect.x0), picture.row(r) + rect.x0,
                    std::size_t(rw) * 4);
    }
    log_.pieces += std::int64_t(listA.size() + listB.size());
    totals_.pieces += std::int64_t(listA.size() + listB.size());
    steps_.pieces += now() - piecesStart;
}

}  // namespace kn
