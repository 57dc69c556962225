// Surfaces and presentation: the choice of the back surface, lazy copying of stale tiles from the
// shown surface, rectangle moves, the scroll-back memory's row reader, the changed rectangles of each
// hand-over, and the idle-time packing of cached tiles.

#include <algorithm>
#include <cstring>

#include "picture/codec/codec_selection.h"
#include "picture/codec/decoder/packed_tile.h"
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/pixel_routines.h"
#include "platform/log/trace.h"

namespace kn {

using namespace ScreenCodec;

namespace {
// Copies rows of a rectangle between two surfaces of one size, each with its own bytes per row.
void copyRect(const SharedSurface& from, SharedSurface& to, std::int64_t x, std::int64_t y, std::int64_t w,
              std::int64_t h) {
    for (std::int64_t j = 0; j < h; ++j) {
        std::memcpy(to.row(y + j) + x, from.row(y + j) + x, static_cast<std::size_t>(w) * 4);
    }
}
}  // namespace

std::int64_t ScreenCodecDecoder::chooseBackSurface() {
    State& s = s_;
    std::vector<std::int64_t> candidates, free;
    std::vector<double> shownAt(s.shownAt.begin(), s.shownAt.end());
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(s.surfaces.size()); ++i) {
        if (i != s.front) {
            candidates.push_back(i);
            if (!s.surfaces[static_cast<std::size_t>(i)]->isInUse()) {
                free.push_back(i);
            }
        }
    }
    if (auto best = newestShown(free, shownAt)) {
        return *best;
    }
    if (s.surfaces.size() > 2) {
        return oldestShown(candidates, shownAt).value_or(0);
    }
    if (auto surface = SharedSurface::make(s.width, s.height, s.icc)) {
        s.surfaces.push_back(std::move(surface));
        s.shownAt.push_back(0);
        return static_cast<std::int64_t>(s.surfaces.size()) - 1;
    }
    return oldestShown(candidates, shownAt).value_or(0);
}

void ScreenCodecDecoder::beginDrawing() {
    State& s = s_;
    if (s.backLocked || s.surfaces.empty()) {
        return;
    }
    s.back = chooseBackSurface();
    s.surfaces[static_cast<std::size_t>(s.back)]->lockForWriting();
    s.backLocked = true;
    s.movedRects.clear();
    s.movedMarks = 0;
    const auto tiles = static_cast<std::size_t>(s.cols * s.rows);
    if (s.front >= 0 && s.front != s.back && s.front < static_cast<std::int64_t>(s.surfaces.size())) {
        const std::int64_t c = s.shownAt[static_cast<std::size_t>(s.back)];
        s.shownSurface = s.surfaces[static_cast<std::size_t>(s.front)];
        s.shownSurface->lockForReading();
        if (!s.drawnLog.empty() && c >= s.drawnLog.front().shown - 1) {
            if (s.stale.size() != tiles) {
                s.stale.assign(tiles, false);
            } else {
                std::fill(s.stale.begin(), s.stale.end(), false);
            }
            s.staleCount = 0;
            for (const auto& entry : s.drawnLog) {
                if (entry.shown <= c) {
                    continue;
                }
                for (auto t : entry.tiles) {
                    if (t >= 0 && t < static_cast<std::int64_t>(tiles) && !s.stale[static_cast<std::size_t>(t)]) {
                        s.stale[static_cast<std::size_t>(t)] = true;
                        ++s.staleCount;
                    }
                }
            }
        } else {
            s.stale.assign(tiles, true);
            s.staleCount = static_cast<std::int64_t>(tiles);
        }
    }
}

void ScreenCodecDecoder::refreshStale(std::int64_t firstRow, std::int64_t lastRow, bool allRows,
                                      std::int64_t firstColumn, std::int64_t lastColumn, bool allColumns) {
    State& s = s_;
    if (s.staleCount < 1 || !s.shownSurface || s.back < 0 || s.back >= static_cast<std::int64_t>(s.surfaces.size())) {
        return;
    }
    if (allRows) {
        firstRow = 0, lastRow = s.rows - 1;
    }
    if (allColumns) {
        firstColumn = 0, lastColumn = s.cols - 1;
    }
    firstRow = std::max<std::int64_t>(firstRow, 0), lastRow = std::min(lastRow, s.rows - 1);
    firstColumn = std::max<std::int64_t>(firstColumn, 0), lastColumn = std::min(lastColumn, s.cols - 1);
    struct Run {
        std::int64_t row, first, end;
    };
    std::vector<Run> runs;
    std::int64_t listed = 0;
    for (std::int64_t r = firstRow; r <= lastRow; ++r) {
        for (std::int64_t c = firstColumn; c <= lastColumn;) {
            if (!s.stale[static_cast<std::size_t>(r * s.cols + c)]) {
                ++c;
                continue;
            }
            const std::int64_t start = c;
            while (c <= lastColumn && s.stale[static_cast<std::size_t>(r * s.cols + c)]) {
                s.stale[static_cast<std::size_t>(r * s.cols + c)] = false;
                ++c;
            }
            runs.push_back({r, start, c});
            listed += c - start;
        }
    }
    s.staleCount -= listed;
    const SharedSurface& from = *s.shownSurface;
    SharedSurface& to = *s.surfaces[static_cast<std::size_t>(s.back)];
    auto copyRun = [&](const Run& run) {
        const std::int64_t y0 = run.row * s.tile, y1 = std::min(s.height, (run.row + 1) * s.tile);
        const std::int64_t x0 = run.first * s.tile, x1 = std::min(s.width, run.end * s.tile);
        copyRect(from, to, x0, y0, x1 - x0, y1 - y0);
    };
    if (listed > 127 && runs.size() > 1) {
        dispatch::concurrentPerform(runs.size(), [&](std::size_t i) { copyRun(runs[i]); });
    } else {
        for (const auto& run : runs) {
            copyRun(run);
        }
    }
}

void ScreenCodecDecoder::refreshStaleTile(std::int64_t tile) {
    if (s_.staleCount > 0 && tile >= 0 && tile < s_.cols * s_.rows && s_.stale[static_cast<std::size_t>(tile)]) {
        const std::int64_t r = tile / s_.cols, c = tile % s_.cols;
        refreshStale(r, r, false, c, c, false);
    }
}

void ScreenCodecDecoder::dropStaleMark(std::int64_t tile) {
    if (s_.staleCount > 0 && tile >= 0 && tile < s_.cols * s_.rows && s_.stale[static_cast<std::size_t>(tile)]) {
        s_.stale[static_cast<std::size_t>(tile)] = false;
        --s_.staleCount;
    }
}

void ScreenCodecDecoder::moveRect(std::int64_t srcX, std::int64_t srcY, std::int64_t dstX, std::int64_t dstY,
                                  std::int64_t w, std::int64_t h) {
    State& s = s_;
    if (w < 1 || h < 1 || !s.backLocked) {
        return;
    }
    SharedSurface& back = *s.surfaces[static_cast<std::size_t>(s.back)];
    const auto meets = [](const Rect& a, const Rect& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const Rect source{srcX, srcY, w, h};
    const bool fast = s.shownSurface && static_cast<std::int64_t>(s.drawnThisFrame.size()) == s.movedMarks &&
                      std::none_of(s.movedRects.begin(), s.movedRects.end(), [&](const Rect& r) { return meets(source, r); });
    if (fast) {
        for (std::int64_t r = dstY / s.tile; r <= (dstY + h - 1) / s.tile; ++r) {
            for (std::int64_t c = dstX / s.tile; c <= (dstX + w - 1) / s.tile; ++c) {
                const std::int64_t t = r * s.cols + c;
                const Rect tr = s.grid.tileRect(t);
                if (tr.x >= dstX && tr.y >= dstY && tr.x + tr.w <= dstX + w && tr.y + tr.h <= dstY + h) {
                    dropStaleMark(t);
                } else {
                    refreshStaleTile(t);
                }
            }
        }
        const SharedSurface& from = *s.shownSurface;
        auto copyRow = [&](std::size_t j) {
            const auto jj = static_cast<std::int64_t>(j);
            std::memcpy(back.row(dstY + jj) + dstX, from.row(srcY + jj) + srcX, static_cast<std::size_t>(w) * 4);
        };
        if (w * h > 262'143) {
            dispatch::concurrentPerform(static_cast<std::size_t>(h), copyRow);
        } else {
            for (std::int64_t j = 0; j < h; ++j) {
                copyRow(static_cast<std::size_t>(j));
            }
        }
    } else {
        refreshStale(srcY / s.tile, (srcY + h - 1) / s.tile, false, srcX / s.tile, (srcX + w - 1) / s.tile, false);
        refreshStale(dstY / s.tile, (dstY + h - 1) / s.tile, false, dstX / s.tile, (dstX + w - 1) / s.tile, false);
        shiftRows(back.base(), back.bytesPerRow(), srcX, srcY, dstX, dstY, w, h);
    }
    s.movedRects.push_back({dstX, dstY, w, h});
}

bool ScreenCodecDecoder::readShownRow(std::int64_t y, std::int64_t x, std::int64_t count, std::uint32_t* destination) {
    State& s = s_;
    if (count <= 0) {
        return true;
    }
    if (!s.backLocked || y < 0 || y >= s.height || x < 0 || x + count > s.width) {
        return false;
    }
    const SharedSurface& back = *s.surfaces[static_cast<std::size_t>(s.back)];
    bool good = true;
    for (std::int64_t at = x; at < x + count;) {
        const std::int64_t end = std::min(x + count, (at / s.tile + 1) * s.tile);
        const std::int64_t t = (y / s.tile) * s.cols + at / s.tile;
        const bool fromShown = s.shownSurface && s.staleCount > 0 && s.stale[static_cast<std::size_t>(t)];
        const std::uint32_t* row = fromShown ? s.shownSurface->row(y) : back.row(y);
        std::memcpy(destination + (at - x), row + at, static_cast<std::size_t>(end - at) * 4);
        if (t >= static_cast<std::int64_t>(s.drawnSinceReset.size()) || !s.drawnSinceReset[static_cast<std::size_t>(t)] ||
            s.wrong.contains(t)) {
            good = false;
        }
        at = end;
    }
    return good;
}

std::optional<std::vector<Rect>> ScreenCodecDecoder::changedRects() {
    State& s = s_;
    if (!s.changesKnown) {
        s.changesKnown = true;
        return std::nullopt;
    }
    std::vector<Rect> out;
    if (s.drawnThisFrame.empty()) {
        return out;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> span(static_cast<std::size_t>(s.rows), {-1, -1});
    for (auto t : s.drawnThisFrame) {
        if (t < 0 || t >= s.cols * s.rows) {
            continue;
        }
        auto& [lo, hi] = span[static_cast<std::size_t>(t / s.cols)];
        const std::int64_t c = t % s.cols;
        lo = lo < 0 ? c : std::min(lo, c);
        hi = std::max(hi, c);
    }
    struct Group {
        std::int64_t first, last, lo, hi;
    };
    std::optional<Group> open;
    auto close = [&] {
        if (open) {
            const std::int64_t x = s.tile * open->lo, y = s.tile * open->first;
            out.push_back({x, y, std::min(s.width, s.tile * (open->hi + 1)) - x,
                           std::min(s.height, s.tile * (open->last + 1)) - y});
            open.reset();
        }
    };
    for (std::int64_t r = 0; r < s.rows; ++r) {
        const auto [lo, hi] = span[static_cast<std::size_t>(r)];
        if (lo < 0) {
            close();
            continue;
        }
        if (open && lo <= open->hi + 1 && hi >= open->lo - 1) {
            open->lo = std::min(open->lo, lo);
            open->hi = std::max(open->hi, hi);
            open->last = r;
        } else {
            close();
            open = Group{r, r, lo, hi};
        }
    }
    close();
    return out;
}

void ScreenCodecDecoder::showFrame(std::optional<std::uint32_t> frame) {
    State& s = s_;
    if (!s.backLocked) {
        return;
    }
    refreshStale(0, 0, true, 0, 0, true);
    if (s.shownSurface) {
        s.shownSurface->unlockForReading();
        s.shownSurface.reset();
    }
    auto surface = s.surfaces[static_cast<std::size_t>(s.back)];
    surface->unlockForWriting();
    s.backLocked = false;
    if (s.missing >= 1) {
        for (auto t : s.drawnThisFrame) {
            if (t >= 0 && t < static_cast<std::int64_t>(s.drawnSinceReset.size()) &&
                !s.drawnSinceReset[static_cast<std::size_t>(t)]) {
                s.drawnSinceReset[static_cast<std::size_t>(t)] = true;
                --s.missing;
            }
        }
    }
    auto rects = changedRects();
    if (trace::on()) trace::write("codec-decoded");
    surface->incrementUseCount();
    onMain([weak = weak_from_this(), surface, w = s.width, h = s.height, complete = s.missing == 0,
            rects = std::move(rects)]() mutable {
        if (auto self = weak.lock(); self && self->present) {
            self->present(surface, w, h, complete, std::move(rects));
        }
        surface->decrementUseCount();
    });
    s.lastPresent = mediaNow();
    ++s.shown;
    s.shownAt[static_cast<std::size_t>(s.back)] = s.shown;
    s.front = s.back;
    if (s.drawnLog.size() >= 8) {
        s.drawnLog.erase(s.drawnLog.begin());
    }
    s.drawnLog.push_back({s.shown, std::move(s.drawnThisFrame)});
    s.drawnThisFrame.clear();
    if (frame) {
        auto ack = confirmationMessage(s.generation, *frame);
        {
            std::lock_guard lock(statsLock_);
            ++frameCount_;
            ++framesShown_;
            lastAck_ = ack;
        }
        sendNow(std::move(ack));
    }
}

// --- Packing cached tiles while idle ---

void ScreenCodecDecoder::schedulePacking(double delaySeconds) {
    State& s = s_;
    if (s.packWork || s.cache.inserts() == s.packedThrough || s.tile != 64) {
        return;
    }
    const std::int64_t d = 5 * s.cols * s.rows;
    const std::int64_t used = s.cache.used();
    const bool worth = d <= 4'095 ? used > 1'024 : d <= 65'535 ? used > d / 4 : used > 16'384;
    if (!worth) {
        return;
    }
    s.packWork = queue_->asyncAfter(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(delaySeconds)),
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->packCachedTiles();
            }
        });
}

void ScreenCodecDecoder::packCachedTiles() {
    State& s = s_;
    s.packWork = {};
    if (mediaNow() - s.lastPresent < 0.1) {
        schedulePacking(0.25);
        return;
    }
    const std::int64_t keep = std::clamp<std::int64_t>(5 * s.cols * s.rows / 4, 1'024, 16'384);
    const std::int64_t inserts = s.cache.inserts();
    std::int64_t position = 0, packed = 0;
    bool stopped = false;
    for (std::int32_t slot = s.cache.head(); slot != -1; slot = s.cache.next(slot), ++position) {
        if (position < keep) {
            continue;
        }
        const auto& value = s.cache.valueAt(slot);
        const auto* pixels = value ? std::get_if<PixelTile>(&*value) : nullptr;
        const std::uint64_t key = s.cache.keyAt(slot);
        if (!pixels || pixels->pixels.size() != kPackedTilePixels || s.unpackable.contains(key)) {
            continue;
        }
        if (packed == 128) {
            stopped = true;
            break;
        }
        if (auto bytes = packTilePalette(pixels->pixels)) {
            s.cache.replaceAt(slot, PackedTile{std::move(*bytes)});
            ++packed;
        } else {
            s.unpackable.insert(key);
        }
    }
    if (s.unpackable.size() > 32'768) {
        s.unpackable.clear();
    }
    if (stopped) {
        schedulePacking(0.02);
    } else {
        s.packedThrough = inserts;
    }
}

}  // namespace kn
