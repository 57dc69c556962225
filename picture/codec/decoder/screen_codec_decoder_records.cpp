// What the records of one unpacked batch do on the viewer: drawing into the back surface, keeping the
// tile cache in the encoder's order, store candidates, intra pictures, scroll-back recalls, tile
// reports, statistics and the list of tiles to ask for again.
//
// A tile that cannot be drawn (its content does not decode, its cached content is missing or unknown,
// no intra picture or stored tile has it) never ends the batch: its cache operation still happens, with
// a missing value, so the two caches stay in step, and the tile is asked for again with its key.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "picture/codec/decoder/packed_tile.h"
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/pixel_routines.h"

namespace kn {

using namespace ScreenCodec;
using Kind = TileUpdate::Kind;

namespace {

std::optional<Cached> decodeContent(Op op, CodecView bytes, std::int64_t w, std::int64_t h) {
    return decodeTileContent(op, Reader(bytes), static_cast<int>(w), static_cast<int>(h));
}

// Draws one value over a rectangle of the back surface; missing and unusable values draw nothing.
void drawValue(const Cached& value, const Rect& r, SharedSurface& back) {
    if (const auto* solid = std::get_if<SolidTile>(&value)) {
        for (std::int64_t j = 0; j < r.h; ++j) {
            std::fill_n(back.row(r.y + j) + r.x, r.w, solid->color);
        }
    } else if (const auto* pixels = std::get_if<PixelTile>(&value)) {
        if (static_cast<std::int64_t>(pixels->pixels.size()) >= r.w * r.h) {
            for (std::int64_t j = 0; j < r.h; ++j) {
                std::memcpy(back.row(r.y + j) + r.x, pixels->pixels.data() + j * r.w, static_cast<std::size_t>(r.w) * 4);
            }
        }
    } else if (const auto* packed = std::get_if<PackedTile>(&value)) {
        const auto& b = packed->bytes;
        const std::int64_t w = std::min<std::int64_t>(r.w, 64), h = std::min<std::int64_t>(r.h, 64);
        if (b.size() >= 2 && (b[0] == 1 || b[0] == 2 || b[0] == 4 || b[0] == 8) &&
            b.size() == static_cast<std::size_t>(b[0]) * 512 + static_cast<std::size_t>(b[1]) * 4 + 6 && w % 8 == 0) {
            drawPackedRegion(b, 64, 0, static_cast<int>(w), 0, static_cast<int>(h), back.base(), r.y, back.bytesPerRow(), r.x);
        }
    }
}

std::vector<std::uint32_t> readBack(const SharedSurface& back, const Rect& r) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(r.w * r.h));
    copyRows(back.base(), back.bytesPerRow(), r.x, r.y, r.w, r.h, out.data());
    return out;
}

}  // namespace

struct ScreenCodecDecoder::Batch {
    ScreenCodecDecoder& d;
    State& s;
    SharedSurface& back;
    std::vector<Record> records;
    std::vector<std::optional<Cached>> decoded;
    std::vector<std::array<std::optional<Cached>, 4>> quarterValues;
    struct DrawItem {
        Cached value;
        Rect r;
    };
    std::vector<DrawItem> draws;
    std::vector<ResendEntry> resend;
    std::vector<TileStoreItem> store;
    bool reporting = false;
    std::vector<TileUpdate> reports;
    std::vector<PixelCame> came;

    void report(const Rect& r, Kind kind) {
        if (reporting) {
            reports.push_back({r, kind});
        }
    }

    void askAgain(std::int64_t t, std::uint64_t hash) { resend.push_back({static_cast<std::uint16_t>(t), hash}); }

    void makeWrong(std::int64_t t, std::uint64_t hash) {
        s.wrong.insert(t);
        askAgain(t, hash);
    }

    void flush() {
        if (draws.empty()) {
            return;
        }
        if (draws.size() >= 32) {
            dispatch::concurrentPerform(draws.size(), [&](std::size_t i) { drawValue(draws[i].value, draws[i].r, back); });
        } else {
            for (const auto& item : draws) {
                drawValue(item.value, item.r, back);
            }
        }
        draws.clear();
        ++s.drawnRound;
    }

    void queueDraw(Cached value, std::int64_t t, const Rect& r) {
        auto& in = s.drawnIn[static_cast<std::size_t>(t)];
        if (in == s.drawnRound) {
            flush();
        }
        in = s.drawnRound;
        draws.push_back({std::move(value), r});
        d.dropStaleMark(t);
    }

    void finish(std::int64_t t, std::uint64_t hash, std::uint8_t code, bool keepCandidate) {
        if (!keepCandidate) {
            s.candidates.erase(t);
        }
        s.tileHashes[static_cast<std::size_t>(t)] = hash;
        s.drawnThisFrame.push_back(t);
        d.countTile(code);
    }

    // Sets or removes the store candidate of a tile; answers whether it set one.
    bool candidate(std::int64_t t, std::uint8_t keep, TileStoreItem item) {
        if (keep != 0 && s.storeClient) {
            item.fine = (keep & kFineBit) != 0;
            s.candidates[t] = std::move(item);
            return true;
        }
        s.candidates.erase(t);
        return false;
    }

    // --- The moved-rectangle bookkeeping ---

    void spreadWrong(std::int64_t srcX, std::int64_t srcY, std::int64_t dstX, std::int64_t dstY, std::int64_t w,
                     std::int64_t h) {
        std::set<std::int64_t> hit;
        for (auto t : s.wrong) {
            const Rect tr = s.grid.tileRect(t);
            const std::int64_t x0 = std::max(tr.x, srcX), y0 = std::max(tr.y, srcY);
            const std::int64_t x1 = std::min(tr.x + tr.w, srcX + w), y1 = std::min(tr.y + tr.h, srcY + h);
            if (x0 >= x1 || y0 >= y1) {
                continue;
            }
            const std::int64_t ax = x0 + dstX - srcX, ay = y0 + dstY - srcY;
            const std::int64_t bx = x1 - 1 + dstX - srcX, by = y1 - 1 + dstY - srcY;
            for (std::int64_t r = ay / s.tile; r <= by / s.tile; ++r) {
                for (std::int64_t c = ax / s.tile; c <= bx / s.tile; ++c) {
                    hit.insert(r * s.cols + c);
                }
            }
        }
        for (auto t : hit) {
            makeWrong(t, 0);
        }
    }

    void forgetTiles(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        for (std::int64_t r = y / s.tile; r <= (y + h - 1) / s.tile; ++r) {
            for (std::int64_t c = x / s.tile; c <= (x + w - 1) / s.tile; ++c) {
                s.candidates.erase(r * s.cols + c);
                s.tileHashes[static_cast<std::size_t>(r * s.cols + c)] = 0;
            }
        }
    }

    void moved(std::int64_t srcX, std::int64_t srcY, std::int64_t dstX, std::int64_t dstY, std::int64_t w,
               std::int64_t h) {
        report({dstX, dstY, w, h}, Kind::moved);
        for (std::int64_t r = dstY / s.tile; r <= (dstY + h - 1) / s.tile; ++r) {
            for (std::int64_t c = dstX / s.tile; c <= (dstX + w - 1) / s.tile; ++c) {
                s.drawnThisFrame.push_back(r * s.cols + c);
                ++s.movedMarks;
            }
        }
        spreadWrong(srcX, srcY, dstX, dstY, w, h);
        forgetTiles(dstX, dstY, w, h);
    }

    // --- Records ---

    void apply(std::size_t i, const MoveRecord& m) {
        flush();
        d.moveRect(m.srcX, m.srcY, m.dstX, m.dstY, m.w, m.h);
        moved(m.srcX, m.srcY, m.dstX, m.dstY, m.w, m.h);
        (void)i;
    }

    void apply(std::size_t, const ScrollRecord& m) {
        flush();
        came.clear();
        if (s.scrollBackOn) {
            std::vector<std::uint32_t> row;
            came = s.scrollBack.noteScroll(m.x, m.w, m.srcY, m.dstY, m.h, s.tile,
                                           [&](ScrollBackPixels& stack, std::int64_t x0, std::int64_t x1, std::int64_t y) {
                                               row.resize(static_cast<std::size_t>(x1 - x0));
                                               const bool good = d.readShownRow(y, x0, x1 - x0, row.data());
                                               stack.append(row, good);
                                           });
        }
        d.moveRect(m.x, m.srcY, m.x, m.dstY, m.w, m.h);
        moved(m.x, m.srcY, m.x, m.dstY, m.w, m.h);
    }

    void apply(std::size_t, const CachedRecord& c) {
        const Rect r = s.grid.tileRect(c.tile);
        auto value = s.cache.get(c.hash);
        if (!value) {
            // Unknown to this cache: the pixels under it are wrong, so the tile is asked for again.
            d.logDetailed("codec tile not in cache");
            makeWrong(c.tile, c.hash);
            report(r, Kind::missing);
        } else if (std::holds_alternative<MissingTile>(*value)) {
            makeWrong(c.tile, c.hash);
            report(r, Kind::missing);
        } else {
            queueDraw(std::move(*value), c.tile, r);
            s.wrong.erase(c.tile);
            report(r, Kind::memory);
        }
        finish(c.tile, c.hash, 0, false);
    }

    // The missing path of a tile whose content did not decode: the cache operation with a missing
    // value, the tile wrong and asked for again.
    void lost(std::int64_t t, std::uint64_t hash, bool set, const char* line) {
        d.logDetailed(line);
        if (set) {
            s.cache.set(hash, MissingTile{});
        } else {
            s.cache.insert(hash, MissingTile{});
        }
        makeWrong(t, hash);
        report(s.grid.tileRect(t), Kind::missing);
        s.candidates.erase(t);
    }

    void apply(std::size_t i, const ContentRecord& c) {
        const Rect r = s.grid.tileRect(c.tile);
        if (!decoded[i]) {
            lost(c.tile, c.hash, false, "codec tile damaged");
            finish(c.tile, c.hash, static_cast<std::uint8_t>(c.op), false);
            return;
        }
        queueDraw(*decoded[i], c.tile, r);
        report(r, c.op == Op::solid ? Kind::solid : Kind::sent);
        s.cache.insert(c.hash, std::move(*decoded[i]));
        s.wrong.erase(c.tile);
        const bool set = candidate(c.tile, c.keep,
                                   {c.hash, false, r.w, r.h, c.op, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()), {}});
        finish(c.tile, c.hash, static_cast<std::uint8_t>(c.op), set);
    }

    void apply(std::size_t i, const PatchRecord& p) {
        const Rect r = s.grid.tileRect(p.tile);
        if (!decoded[i]) {
            lost(p.tile, p.hash, false, "codec patch damaged");
            finish(p.tile, p.hash, 5, false);
            return;
        }
        flush();
        d.refreshStaleTile(p.tile);
        const Rect area{r.x + p.x, r.y + p.y, p.w, p.h};
        drawValue(*decoded[i], area, back);
        report(area, Kind::partial);
        s.candidates.erase(p.tile);
        bool set = false;
        if (s.wrong.contains(p.tile)) {
            s.cache.insert(p.hash, MissingTile{});
            askAgain(p.tile, p.hash);
        } else {
            auto pixels = readBack(back, r);
            s.cache.insert(p.hash, PixelTile{pixels});
            set = candidate(p.tile, p.keep, {p.hash, false, r.w, r.h, Op::cached, {}, std::move(pixels)});
        }
        finish(p.tile, p.hash, 5, set);
    }

    void apply(std::size_t i, const RefineRecord& f) {
        const Rect r = s.grid.tileRect(f.tile);
        if (!decoded[i]) {
            lost(f.tile, f.hash, true, "codec refinement damaged");
            finish(f.tile, f.hash, 9, false);
            return;
        }
        queueDraw(*decoded[i], f.tile, r);
        report(r, Kind::sharpened);
        s.cache.set(f.hash, std::move(*decoded[i]));
        s.wrong.erase(f.tile);
        const bool set = candidate(f.tile, f.keep,
                                   {f.hash, false, r.w, r.h, f.op, std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end()), {}});
        finish(f.tile, f.hash, 9, set);
    }

    void apply(std::size_t i, const QuartersRecord& q) {
        const Rect r = s.grid.tileRect(q.tile);
        flush();
        d.refreshStaleTile(q.tile);
        bool broken = false;
        if (s.wrong.contains(q.tile)) {
            broken = std::any_of(q.parts.begin(), q.parts.end(), [](const QuarterPart& p) { return p.code == 0; });
        }
        for (std::size_t k = 0; k < 4; ++k) {
            const QuarterPart& part = q.parts[k];
            const Rect place{r.x + static_cast<std::int64_t>(k & 1) * 32, r.y + static_cast<std::int64_t>(k / 2) * 32, 32, 32};
            if (part.code == 2) {
                if (!quarterValues[i][k]) {
                    // Its pixels are lost: the tile takes the missing path below.
                    d.logDetailed("codec quarter damaged");
                    broken = true;
                } else {
                    drawValue(*quarterValues[i][k], place, back);
                }
            } else if (part.code == 1) {
                auto value = s.cache.peek(part.tile);
                const int sx = (part.quarter & 1) * 32, sy = (part.quarter / 2) * 32;
                bool drew = false;
                if (!value) {
                } else if (const auto* solid = std::get_if<SolidTile>(&*value)) {
                    drawValue(*solid, place, back);
                    drew = true;
                } else if (const auto* pixels = std::get_if<PixelTile>(&*value)) {
                    if (static_cast<std::int64_t>(pixels->pixels.size()) == s.tile * s.tile) {
                        for (int j = 0; j < 32; ++j) {
                            std::memcpy(back.row(place.y + j) + place.x, pixels->pixels.data() + (sy + j) * 64 + sx, 32 * 4);
                        }
                        drew = true;
                    }
                } else if (const auto* packed = std::get_if<PackedTile>(&*value)) {
                    drew = s.tile == 64 &&
                           drawPackedRegion(packed->bytes, 64, sx, 32, sy, 32, back.base(), place.y, back.bytesPerRow(), place.x);
                } else {
                    broken = true;
                    drew = true;
                }
                if (!drew) {
                    d.logDetailed("codec quarter's tile not in cache");
                }
            }
        }
        s.candidates.erase(q.tile);
        report(r, broken ? Kind::missing : Kind::partial);
        bool set = false;
        if (broken) {
            s.cache.insert(q.hash, MissingTile{});
            makeWrong(q.tile, q.hash);
        } else {
            auto pixels = readBack(back, r);
            s.cache.insert(q.hash, PixelTile{pixels});
            s.wrong.erase(q.tile);
            set = candidate(q.tile, q.keep, {q.hash, false, r.w, r.h, Op::cached, {}, std::move(pixels)});
        }
        finish(q.tile, q.hash, 10, set);
    }

    void apply(std::size_t i, const StoredRecord& st) {
        const Rect r = s.grid.tileRect(st.tile);
        if (!decoded[i]) {
            report(r, Kind::missing);
            s.cache.insert(st.hash, MissingTile{});
            makeWrong(st.tile, st.hash);
        } else {
            queueDraw(*decoded[i], st.tile, r);
            report(r, Kind::disk);
            s.cache.insert(st.hash, std::move(*decoded[i]));
            s.wrong.erase(st.tile);
        }
        finish(st.tile, st.hash, 11, false);
    }

    void apply(std::size_t, const KeepRecord& k) {
        for (auto t : k.tiles) {
            if (auto it = s.candidates.find(t); it != s.candidates.end()) {
                store.push_back(std::move(it->second));
                s.candidates.erase(it);
            }
        }
    }

    void apply(std::size_t, const IntraImageRecord& image) {
        const auto& p = image.picture;
        IntraEntry entry{p.x, p.y, p.w, p.h, std::nullopt, 0, image.tiles, p.kind};
        if (auto* decoder = d.intraDecoder()) {
            if (auto picture = decoder->decode(p)) {
                // A picture that does not cover its declared size at its stride counts as not decoded.
                const bool covers = picture->stride >= p.w &&
                                    static_cast<std::int64_t>(picture->pixels.size()) >= (p.h - 1) * picture->stride + p.w;
                if (covers) {
                    entry.pixels = std::move(picture->pixels);
                    entry.stride = picture->stride;
                }
            }
        }
        if (!entry.pixels) {
            d.logDetailed(fmt::format("hardware picture {}x{} not decoded", p.w, p.h));
        }
        std::erase_if(s.intraPictures, [&](const IntraEntry& e) {
            return e.left < 1 || (e.x == entry.x && e.y == entry.y && e.kind == entry.kind);
        });
        s.intraPictures.push_back(std::move(entry));
    }

    void intraTile(std::int64_t t, std::uint64_t hash, bool exact, std::uint8_t keep) {
        const Rect r = s.grid.tileRect(t);
        auto found = s.intraPictures.end();
        for (auto it = s.intraPictures.end(); it != s.intraPictures.begin();) {
            --it;
            const bool kindFits = exact ? it->kind == IntraKind::lzma : it->kind != IntraKind::lzma;
            if (it->left > 0 && kindFits && r.x >= it->x && r.y >= it->y && r.x + r.w <= it->x + it->w &&
                r.y + r.h <= it->y + it->h) {
                found = it;
                break;
            }
        }
        bool set = false;
        if (found != s.intraPictures.end() && found->pixels) {
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(r.w * r.h));
            for (std::int64_t j = 0; j < r.h; ++j) {
                std::memcpy(pixels.data() + j * r.w,
                            found->pixels->data() + (r.y - found->y + j) * found->stride + (r.x - found->x),
                            static_cast<std::size_t>(r.w) * 4);
            }
            queueDraw(PixelTile{pixels}, t, r);
            report(r, Kind::sent);
            s.cache.insert(hash, PixelTile{pixels});
            s.wrong.erase(t);
            if (exact) {
                set = candidate(t, keep, {hash, false, r.w, r.h, Op::cached, {}, std::move(pixels)});
            }
        } else {
            s.cache.insert(hash, MissingTile{});
            makeWrong(t, hash);
            report(r, Kind::missing);
        }
        if (found != s.intraPictures.end() && --found->left <= 0) {
            s.intraPictures.erase(found);
        }
        finish(t, hash, exact ? 16 : 13, set);
    }

    void apply(std::size_t, const IntraRecord& r) { intraTile(r.tile, r.hash, false, 0); }
    void apply(std::size_t, const IntraExactRecord& r) { intraTile(r.tile, r.hash, true, r.keep); }

    void apply(std::size_t, const RecallRecord& recall) {
        if (came.empty()) {
            d.logDetailed("codec recall without its scroll");
            return;
        }
        flush();
        std::set<std::int64_t> touched, painted;
        for (const auto& row : recalledRows(recall, came)) {
            const auto len = static_cast<std::int64_t>(row.pixels.size());
            if (row.y < 0 || row.y >= s.height || row.x < 0 || row.x + len > s.width) {
                continue;
            }
            const std::int64_t t = (row.y / s.tile) * s.cols + row.x / s.tile;
            touched.insert(t);
            if (row.good) {
                d.refreshStaleTile(t);
                std::memcpy(back.row(row.y) + row.x, row.pixels.data(), static_cast<std::size_t>(len) * 4);
                painted.insert(t);
            } else if (!s.wrong.contains(t)) {
                makeWrong(t, 0);
            }
        }
        came.clear();
        for (auto t : touched) {
            s.candidates.erase(t);
            s.tileHashes[static_cast<std::size_t>(t)] = 0;
        }
        for (auto t : painted) {
            report(s.grid.tileRect(t), Kind::moved);
            s.drawnThisFrame.push_back(t);
        }
    }

    // --- Decoding before anything is applied ---

    void decodeOne(std::size_t i) {
        const Record& record = records[i];
        if (const auto* c = std::get_if<ContentRecord>(&record)) {
            const Rect r = s.grid.tileRect(c->tile);
            decoded[i] = decodeContent(c->op, c->bytes, r.w, r.h);
        } else if (const auto* p = std::get_if<PatchRecord>(&record)) {
            decoded[i] = decodeContent(p->op, p->bytes, p->w, p->h);
        } else if (const auto* f = std::get_if<RefineRecord>(&record)) {
            const Rect r = s.grid.tileRect(f->tile);
            decoded[i] = decodeContent(f->op, f->bytes, r.w, r.h);
        } else if (const auto* q = std::get_if<QuartersRecord>(&record)) {
            for (std::size_t k = 0; k < 4; ++k) {
                if (q->parts[k].code == 2 && q->parts[k].bytes) {
                    quarterValues[i][k] = decodeContent(q->parts[k].op, *q->parts[k].bytes, 32, 32);
                }
            }
        } else if (const auto* st = std::get_if<StoredRecord>(&record)) {
            if (s.storeClient) {
                const Rect r = s.grid.tileRect(st->tile);
                // An entry stored as only fine serves a record that asks for fine; the store's op byte is
                // taken whole (no modifier bits), and only picture codings decode.
                auto entry = s.storeClient->lookup(st->hash, r.w, r.h);
                if (entry && ((entry->flags & 1) == 0 || st->fine) && entry->opByte < kOpCount) {
                    decoded[i] = decodeContent(static_cast<Op>(entry->opByte), entry->payload, r.w, r.h);
                }
            }
        }
    }
};

IntraDecoder* ScreenCodecDecoder::intraDecoder() {
    if (!intraDecoderMade_) {
        intraDecoderMade_ = true;
        if (makeIntraDecoder) {
            intraDecoder_ = makeIntraDecoder();
        }
    }
    return intraDecoder_.get();
}

void ScreenCodecDecoder::applyRecords(CodecView bytes) {
    State& s = s_;
    if (!s.backLocked) {
        return;
    }
    Batch batch{*this, s, *s.surfaces[static_cast<std::size_t>(s.back)], {}, {}, {}, {}, {}, {}, s.reportTiles, {}, {}};
    Reader reader(bytes);
    while (!reader.atEnd()) {
        auto record = readRecord(reader, s.grid);
        if (!record) {
            // The rest cannot be found; what was read is applied and its repairs still go out.
            logDetailed("codec record damaged");
            break;
        }
        batch.records.push_back(std::move(*record));
    }
    const std::size_t n = batch.records.size();
    batch.decoded.resize(n);
    batch.quarterValues.resize(n);
    if (n > 7) {
        dispatch::concurrentPerform(n, [&](std::size_t i) { batch.decodeOne(i); });
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            batch.decodeOne(i);
        }
    }
    const auto tiles = static_cast<std::size_t>(s.cols * s.rows);
    if (s.drawnIn.size() != tiles) {
        s.drawnIn.assign(tiles, 0);
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::visit([&](const auto& r) { batch.apply(i, r); }, batch.records[i]);
    }
    batch.flush();
    if (!batch.store.empty() && s.storeClient) {
        s.storeClient->put(std::move(batch.store));
    }
    if (!batch.resend.empty()) {
        sendResend(batch.resend);
    }
    if (!batch.reports.empty()) {
        onMain([weak = weak_from_this(), reports = std::move(batch.reports), w = s.width, h = s.height]() mutable {
            if (auto self = weak.lock(); self && self->onTileUpdates) {
                self->onTileUpdates(std::move(reports), w, h);
            }
        });
    }
}

void ScreenCodecDecoder::sendResend(const std::vector<ResendEntry>& list) {
    for (auto& message : resendMessages(s_.generation, list)) {
        sendNow(std::move(message));
    }
}

}  // namespace kn
