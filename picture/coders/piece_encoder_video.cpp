// The piece encoder's moving area: a rectangle where a video, an animation or a game keeps changing is
// sent as intra-coded video pictures while the rest of the screen stays pieces. This file decides when
// the area starts, grows, draws in and ends, eases its bit rate and sends its pictures.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "picture/coders/piece_encoder.h"

namespace kn {

using piece::Band;
using piece::Rect;

namespace {

constexpr int kCell = piece::kCellSize;

bool rowDiffers(const std::uint32_t* a, const std::uint32_t* b, int n) { return std::memcmp(a, b, std::size_t(n) * 4) != 0; }

const char* kindName(ScreenCodec::IntraKind kind) { return kind == ScreenCodec::IntraKind::hevc ? "HEVC" : "H.264"; }

int widest(ScreenCodec::IntraKind kind) { return kind == ScreenCodec::IntraKind::hevc ? 8192 : 4096; }

}  // namespace

// --- Tests on the recent rectangles ---

bool PieceEncoder::movingRecently(Time t, Band area) const {
    const Band grown{area.y0 - kCell, area.y1 + kCell, area.x0 - kCell, area.x1 + kCell};
    std::vector<Band> boxes;
    Time boxAt = -1;
    for (const auto& recent : moving_.recentBands) {
        if (t - recent.at > 0.5 || !recent.band.meets(grown)) continue;
        if (!boxes.empty() && recent.at == boxAt) {
            Band& b = boxes.back();
            b = Band{std::min(b.y0, recent.band.y0), std::max(b.y1, recent.band.y1), std::min(b.x0, recent.band.x0),
                     std::max(b.x1, recent.band.x1)};
        } else {
            boxes.push_back(recent.band);
            boxAt = recent.at;
        }
    }
    auto sameWay = [](int a, int b) { return (a >= 32 && b >= 32) || (a <= -32 && b <= -32); };
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const Band &a = boxes[i], &b = boxes[j];
            if (sameWay(b.x0 - a.x0, b.x1 - a.x1) || sameWay(b.y0 - a.y0, b.y1 - a.y1)) return true;
        }
    return false;
}

Band PieceEncoder::refineWithRecent(Band area, Time t) const {
    std::optional<Band> box;
    for (const auto& recent : moving_.recentBands) {
        if (t - recent.at > 0.5 || !recent.band.meets(area)) continue;
        const Band c{std::max(recent.band.y0, area.y0 - kCell), std::min(recent.band.y1, area.y1 + kCell),
                     std::max(recent.band.x0, area.x0 - kCell), std::min(recent.band.x1, area.x1 + kCell)};
        box = box ? Band{std::min(box->y0, c.y0), std::max(box->y1, c.y1), std::min(box->x0, c.x0), std::max(box->x1, c.x1)} : c;
    }
    if (box && !box->empty()) area = *box;
    return Band{std::clamp(area.y0, 0, height_), std::clamp(area.y1, 0, height_), std::clamp(area.x0, 0, width_),
                std::clamp(area.x1, 0, width_)};
}

void PieceEncoder::noteRecentBands(const std::vector<Band>& rects, bool anyMoved, Time t) {
    std::erase_if(moving_.recentBands, [t](const Moving::Recent& r) { return t - r.at > 0.5; });
    if (anyMoved || rects.size() >= 9) return;
    for (const Band& r : rects) moving_.recentBands.push_back({t, r});
}

// --- Rectangles around the area ---

std::vector<Band> PieceEncoder::cutAroundMovingArea(const std::vector<Band>& rects, const Picture& p) const {
    if (!moving_.area) return rects;
    const Rect& a = *moving_.area;
    const Band area{a.y, a.y + a.h, a.x, a.x + a.w};
    const auto picture = view(p);
    // The smallest rectangle holding every pixel of the part that differs from the mirror.
    auto trimmed = [&](Band part) -> std::optional<Band> {
        if (part.empty()) return std::nullopt;
        Band box{part.y1, part.y0, part.x1, part.x0};
        for (int y = part.y0; y < part.y1; ++y) {
            const std::uint32_t *row = picture.row(y), *mine = mirror_.data() + std::size_t(y) * width_;
            for (int x = part.x0; x < part.x1; ++x) {
                if (((row[x] ^ mine[x]) & 0xFFFFFF) == 0) continue;
                box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y + 1);
                box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x + 1);
            }
        }
        if (box.empty()) return std::nullopt;
        return box;
    };
    std::vector<Band> out;
    for (const Band& r : rects) {
        if (!r.meets(area)) {
            out.push_back(r);
            continue;
        }
        const int my0 = std::max(r.y0, area.y0), my1 = std::min(r.y1, area.y1);
        for (Band part : {Band{r.y0, std::min(r.y1, area.y0), r.x0, r.x1}, Band{my0, my1, r.x0, std::min(r.x1, area.x0)},
                          Band{my0, my1, std::max(r.x0, area.x1), r.x1}, Band{std::max(r.y0, area.y1), r.y1, r.x0, r.x1}}) {
            if (auto kept = trimmed(part)) out.push_back(*kept);
        }
    }
    return out;
}

// --- Cell marks ---

void PieceEncoder::coverArea(const Rect& area) {
    for (int cy = area.y / kCell; cy <= (area.y + area.h - 1) / kCell && cy < cells_.high; ++cy)
        for (int cx = area.x / kCell; cx <= (area.x + area.w - 1) / kCell && cx < cells_.across; ++cx) {
            const std::size_t i = std::size_t(cy * cells_.across + cx);
            cells_.lossy[i] = true;
            cells_.coarse[i] = false;
        }
}

void PieceEncoder::forgetCellHistory(const Rect& area) {
    for (int cy = area.y / kCell; cy <= (area.y + area.h - 1) / kCell && cy < cells_.high; ++cy)
        for (int cx = area.x / kCell; cx <= (area.x + area.w - 1) / kCell && cx < cells_.across; ++cx) {
            const std::size_t i = std::size_t(cy * cells_.across + cx);
            cells_.motionSince[i] = cells_.photoAt[i] = cells_.changeAt[i] = cells_.changeSince[i] = cells_.churnSince[i] = 0;
            cells_.photoRound[i] = cells_.changeRound[i] = cells_.churnRound[i] = 0;
            cells_.motionRounds[i] = cells_.changeRounds[i] = cells_.churnRounds[i] = 0;
        }
}

void PieceEncoder::noteChurn(int x, int y, Time t) {
    if (!videoOn()) return;
    const std::size_t i = std::size_t(cells_.index(x, y));
    if (cells_.newRound[i] != round_) {
        cells_.newRound[i] = round_;
        cells_.newCount[i] = 0;
    }
    if (cells_.newCount[i] >= 2) return;
    if (++cells_.newCount[i] < 2) return;
    if (cells_.churnRound[i] != 0 && cells_.churnRound[i] + 1 == round_ && t - cells_.churnAt[i] < 2) {
        if (cells_.churnSince[i] == 0) cells_.churnSince[i] = cells_.churnAt[i];
        cells_.churnRounds[i] = std::uint8_t(std::min(250, cells_.churnRounds[i] + 1));
    } else {
        cells_.churnSince[i] = 0;
        cells_.churnRounds[i] = 0;
    }
    if (cells_.churnSince[i] != 0 && t - cells_.churnSince[i] >= 0.5 && cells_.churnRounds[i] > 5) moving_.longMoving.push_back(int(i));
    cells_.churnAt[i] = t;
    cells_.churnRound[i] = round_;
}

// --- The video step ---

void PieceEncoder::stepVideo(const Picture& p, bool scrolled, Time t) {
    if (!videoOn()) return;
    Moving& m = moving_;
    if (!scrolled && m.area && !m.clip && t - m.grewAt >= 1 &&
        (!m.longMoving.empty() || !m.briefMoving.empty() || !m.longChanging.empty()))
        growVideo(t);

    bool changed = false;
    if (m.area && m.area->h > 0) {
        const Rect& a = *m.area;
        const auto picture = view(p);
        for (int y = a.y; y < a.y + a.h && !changed; ++y)
            changed = rowDiffers(picture.row(y) + a.x, mirror_.data() + std::size_t(y) * width_ + a.x, a.w);
        if (changed && !scrolled && !m.clip) drawInVideo(p, t);
    }
    drainVideo();

    if (m.area) {
        const Rect a = *m.area;
        const Band rows{a.y, a.y + a.h, a.x, a.x + a.w};
        if (changed || m.dirty) {
            const std::int64_t ceiling = std::max<std::int64_t>(600'000, 2 * std::int64_t(a.w) * a.h);
            const bool pressure = backlogOver(48'000) || (link_.feedWaitedAt > 0 && now() - link_.feedWaitedAt < 0.1) || linkCongested(t);
            if (pressure) {
                if (t - m.easedAt > 0.25) {
                    m.bits = std::max<std::int64_t>(300'000, m.bits * 4 / 5);
                    m.easedAt = t;
                }
            } else if (t - m.easedAt > 0.5) {
                m.bits = std::min(m.bits * 5 / 4, ceiling);
                m.easedAt = t;
            }
            std::int64_t rate = std::min(m.bits, ceiling);
            if (link_.rateCap > 0) rate = std::min(rate, std::int64_t(link_.rateCap * 8 * 0.6));
            m.changedAt = t;
            if (m.coder->flying() > 1) {
                m.waits = true;
                return;
            }
            if (feedVideo(p, rate)) {
                m.key = false;
                m.dirty = false;
                const auto picture = view(p);
                for (int y = a.y; y < a.y + a.h; ++y)
                    std::memcpy(mirror_.data() + std::size_t(y) * width_ + a.x, picture.row(y) + a.x, std::size_t(a.w) * 4);
                return;
            }
            log("Kestrelon host: text codec: the moving area's video ended (the encoder failed)");
            endVideo(rows);
            rerunLast();
            return;
        }
        if (t - m.changedAt > 0.4) {
            log("Kestrelon host: text codec: the moving area's video ended (still)");
            endVideo(rows);
            rerunLast();
        }
        return;
    }
    if (!scrolled && m.longMoving.size() >= 4) startVideo(t);
}

void PieceEncoder::startVideo(Time t) {
    Moving& m = moving_;
    const int across = cells_.across, high = cells_.high;
    std::vector<char> inRegion(cells_.count(), 0), isLongChanging(cells_.count(), 0);
    for (int c : m.longChanging) isLongChanging[std::size_t(c)] = 1;
    std::vector<int> region, queue;
    for (int c : m.longMoving) {
        if (inRegion[std::size_t(c)]) continue;
        inRegion[std::size_t(c)] = 1;
        region.push_back(c);
        queue.push_back(c);
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const int c = queue[i], cx = c % across, cy = c / across;
        for (auto [nx, ny] : {std::pair{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}}) {
            if (nx < 0 || ny < 0 || nx >= across || ny >= high) continue;
            const int n = ny * across + nx;
            if (inRegion[std::size_t(n)] || !isLongChanging[std::size_t(n)]) continue;
            inRegion[std::size_t(n)] = 1;
            region.push_back(n);
            queue.push_back(n);
        }
    }
    int c0 = across, c1 = -1, r0 = high, r1 = -1;
    for (int c : region) c0 = std::min(c0, c % across), c1 = std::max(c1, c % across), r0 = std::min(r0, c / across), r1 = std::max(r1, c / across);
    if (region.empty() || std::int64_t(region.size()) * 10 < std::int64_t(c1 - c0 + 1) * (r1 - r0 + 1) * 6) return;
    Band box{r0 * kCell, std::min((r1 + 1) * kCell, height_), c0 * kCell, std::min((c1 + 1) * kCell, width_)};
    if (movingRecently(t, box)) return;  // a dragged window is not a video
    box = refineWithRecent(box, t);
    const int w = (box.x1 - box.x0) & ~1, h = (box.y1 - box.y0) & ~1;
    if (w < 256 || h < 256 || w > widest(videoKind)) return;

    m.area = Rect{box.x0, box.y0, w, h};
    m.bits = std::max<std::int64_t>(600'000, 2 * std::int64_t(w) * h);
    m.easedAt = t;
    m.coder = makeVideoCoder(videoKind);
    if (m.coder) {
        std::weak_ptr<PieceEncoder> weak = weak_from_this();
        m.coder->onReady = [weak] {
            if (auto self = weak.lock()) self->queue_->async([weak] {
                if (auto e = weak.lock()) e->drainVideo();
            });
        };
    }
    m.dirty = m.waits = false;
    m.leftInARow = 0;
    m.key = true;
    m.changedAt = t;
    m.grewAt = 0;
    m.marginStill.assign(4, {t, 0});
    m.drawScan.reset();
    m.drawAfter = 3.0;
    m.drewInAt = 0;
    coverArea(*m.area);
    totals_.videoStarts += 1;
    log(fmt::format("Kestrelon host: text codec: the moving area {}x{} at {},{} as a video ({})", w, h, box.x0, box.y0, kindName(videoKind)));
    if (!m.coder) {
        endVideo({box.y0, box.y0 + h, box.x0, box.x0 + w});
        rerunLast();
    }
}

void PieceEncoder::growVideo(Time t) {
    Moving& m = moving_;
    const Rect a = *m.area;
    const int across = cells_.across, high = cells_.high;
    auto cellBand = [&](int c) {
        const int x = (c % across) * kCell, y = (c / across) * kCell;
        return Band{y, y + kCell, x, x + kCell};
    };
    const Band grownArea{a.y - kCell, a.y + a.h + kCell, a.x - kCell, a.x + a.w + kCell};
    const Band area{a.y, a.y + a.h, a.x, a.x + a.w};
    std::vector<char> active(cells_.count(), 0), inRegion(cells_.count(), 0);
    for (const auto* list : {&m.longChanging, &m.longMoving, &m.briefMoving})
        for (int c : *list) active[std::size_t(c)] = 1;
    std::vector<int> queue;
    auto seed = [&](int c) {
        if (inRegion[std::size_t(c)]) return;
        inRegion[std::size_t(c)] = 1;
        queue.push_back(c);
    };
    for (const auto* list : {&m.longMoving, &m.briefMoving})
        for (int c : *list)
            if (cellBand(c).meets(grownArea)) seed(c);
    for (int c : m.longChanging)
        if (cellBand(c).meets(area)) seed(c);
    if (queue.empty()) return;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const int c = queue[i], cx = c % across, cy = c / across;
        for (auto [nx, ny] : {std::pair{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}}) {
            if (nx < 0 || ny < 0 || nx >= across || ny >= high) continue;
            const int n = ny * across + nx;
            if (active[std::size_t(n)]) seed(n);
        }
    }
    int c0 = across, c1 = -1, r0 = high, r1 = -1;
    for (int c : queue) c0 = std::min(c0, c % across), c1 = std::max(c1, c % across), r0 = std::min(r0, c / across), r1 = std::max(r1, c / across);
    Band box{r0 * kCell, std::min((r1 + 1) * kCell, height_), c0 * kCell, std::min((c1 + 1) * kCell, width_)};
    if (movingRecently(t, box)) return;
    box = refineWithRecent(box, t);
    const int x0 = std::min(a.x, box.x0), y0 = std::min(a.y, box.y0);
    const int w = (std::max(a.x + a.w, box.x1) - x0) & ~1, h = (std::max(a.y + a.h, box.y1) - y0) & ~1;
    const std::int64_t growth = std::int64_t(w) * h - std::int64_t(a.w) * a.h;
    if (growth <= 0 || growth * 6 > std::int64_t(queue.size()) * 163'840 || w > widest(videoKind)) return;
    flushVideo();
    m.area = Rect{x0, y0, w, h};
    m.key = true;
    m.grewAt = t;
    if (t - m.drewInAt < 30) m.drawAfter = std::min(2 * m.drawAfter, 48.0);
    m.marginStill.assign(4, {t, 0});
    m.drawScan.reset();
    coverArea(*m.area);
    log(fmt::format("Kestrelon host: text codec: the moving area grew to {}x{} at {},{}", w, h, x0, y0));
}

void PieceEncoder::drawInVideo(const Picture& p, Time t) {
    Moving& m = moving_;
    const Rect a = *m.area;
    if (m.marginStill.size() != 4 || (a.w < 384 && a.h < 384)) return;
    const auto picture = view(p);
    auto differs = [&](Band b) {
        for (int y = b.y0; y < b.y1; ++y)
            if (rowDiffers(picture.row(y) + b.x0, mirror_.data() + std::size_t(y) * width_ + b.x0, b.x1 - b.x0)) return true;
        return false;
    };
    const int dv = std::min(64, a.h), dh = std::min(64, a.w);
    const Band margins[4] = {{a.y, a.y + dv, a.x, a.x + a.w},
                             {a.y + a.h - dv, a.y + a.h, a.x, a.x + a.w},
                             {a.y, a.y + a.h, a.x, a.x + dh},
                             {a.y, a.y + a.h, a.x + a.w - dh, a.x + a.w}};
    bool still[4];
    bool anyStill = false;
    for (int i = 0; i < 4; ++i) {
        if (differs(margins[i])) {
            m.marginStill[std::size_t(i)] = {t, 0};
        } else {
            m.marginStill[std::size_t(i)].frames += 1;
        }
        still[i] = t - m.marginStill[std::size_t(i)].since >= m.drawAfter && m.marginStill[std::size_t(i)].frames >= 45;
        anyStill = anyStill || still[i];
    }
    if (!m.drawScan) {
        if (!anyStill) return;
        m.drawScan = Moving::Scan{0, t, a.x + a.w, a.y + a.h, a.x, a.y};
    }
    Moving::Scan& scan = *m.drawScan;
    for (int r = a.y; r < a.y + a.h; ++r) {
        const std::uint32_t *row = picture.row(r) + a.x, *mine = mirror_.data() + std::size_t(r) * width_ + a.x;
        int first = -1, last = -1;
        for (int x = 0; x < a.w; ++x) {
            if (((row[x] ^ mine[x]) & 0xFFFFFF) == 0) continue;
            if (first < 0) first = x;
            last = x;
        }
        if (first < 0) continue;
        scan.y0 = std::min(scan.y0, r), scan.y1 = std::max(scan.y1, r + 1);
        scan.x0 = std::min(scan.x0, a.x + first), scan.x1 = std::max(scan.x1, a.x + last + 1);
    }
    scan.frames += 1;
    if (scan.frames < 30 || t - scan.began < 1) return;
    const Moving::Scan box = scan;
    m.drawScan.reset();
    const int top = still[0] ? std::max(box.y0 - 16, a.y) : a.y;
    const int bottom = still[1] ? std::min(box.y1 + 16, a.y + a.h) : a.y + a.h;
    const int left = still[2] ? std::max(box.x0 - 16, a.x) : a.x;
    const int right = still[3] ? std::min(box.x1 + 16, a.x + a.w) : a.x + a.w;
    const int w = std::max(0, right - left) & ~1, h = std::max(0, bottom - top) & ~1;
    const int cut = std::max({left - a.x, a.x + a.w - left - w, top - a.y, a.y + a.h - top - h});
    if (w < 256 || h < 256 || cut < 128) {
        m.marginStill.assign(4, {t, 0});
        return;
    }
    for (Band strip : {Band{a.y, top, a.x, a.x + a.w}, Band{top + h, a.y + a.h, a.x, a.x + a.w}, Band{top, top + h, a.x, left},
                       Band{top, top + h, left + w, a.x + a.w}})
        if (!strip.empty()) scrolls_.forced.push_back(strip);
    const Band kept{top, top + h, left, left + w};
    for (int cy = a.y / kCell; cy <= (a.y + a.h - 1) / kCell; ++cy)
        for (int cx = a.x / kCell; cx <= (a.x + a.w - 1) / kCell; ++cx) {
            const Band cell{cy * kCell, cy * kCell + kCell, cx * kCell, cx * kCell + kCell};
            if (!cell.meets(kept)) forgetCellHistory(Rect{cell.x0, cell.y0, 1, 1});
        }
    flushVideo();
    m.area = Rect{left, top, w, h};
    m.key = true;
    m.drewInAt = t;
    m.marginStill.assign(4, {t, 0});
    log(fmt::format("Kestrelon host: text codec: the moving area drew in to {}x{} at {},{}", w, h, left, top));
    rerunLast();
}

bool PieceEncoder::feedVideo(const Picture& p, std::int64_t rate) {
    Moving& m = moving_;
    if (!m.coder || !m.area) return false;
    const Rect& a = *m.area;
    const bool strict = link_.rateCap > 0;
    const bool key = m.key || (m.coder->hasSession() && m.coder->strict() != strict);
    if (m.clip) {
        const auto [top, full] = *m.clip;
        if (m.input.size() != std::size_t(a.w) * std::size_t(full) || top + a.h > full) return false;
        const auto picture = view(p);
        for (int y = 0; y < a.h; ++y)
            std::memcpy(m.input.data() + std::size_t(top + y) * a.w, picture.row(a.y + y) + a.x, std::size_t(a.w) * 4);
        return m.coder->encode(m.input.data(), a.w, 0, 0, a.w, full, rate, key, strict, VideoWindow{a.x, a.y, top, a.h});
    }
    return m.coder->encode(p.pixels, p.stride, a.x, a.y, a.w, a.h, rate, key, strict, std::nullopt);
}

void PieceEncoder::drainVideo() {
    Moving& m = moving_;
    if (!m.coder) return;
    for (auto& outcome : m.coder->takeReady()) {
        switch (outcome.kind) {
            case VideoOutcome::Kind::made:
                m.leftInARow = 0;
                sendVideoPicture(outcome.picture, outcome.key, outcome.shown);
                break;
            case VideoOutcome::Kind::left:
                totals_.videoLeft += 1;
                log_.videoLeft += 1;
                m.leftInARow += 1;
                m.dirty = m.waits = true;
                break;
            case VideoOutcome::Kind::failed:
                m.leftInARow = 30;
                break;
        }
    }
    if (m.leftInARow >= 30 && m.area) {
        const Rect a = *m.area;
        log("Kestrelon host: text codec: the moving area's video ended (the encoder made no frame)");
        endVideo({a.y, a.y + a.h, a.x, a.x + a.w});
        rerunLast();
    } else if (m.waits && m.coder && m.coder->flying() <= 1) {
        m.waits = false;
        rerunLast();
    }
}

void PieceEncoder::flushVideo() {
    Moving& m = moving_;
    if (!m.coder) return;
    if (m.coder->hasSession()) m.coder->completeFrames();
    for (auto& outcome : m.coder->takeReady()) {
        if (outcome.kind == VideoOutcome::Kind::made) {
            sendVideoPicture(outcome.picture, outcome.key, outcome.shown);
        } else {
            m.dirty = true;
        }
    }
}

void PieceEncoder::endVideo(Band rows) {
    Moving& m = moving_;
    if (!m.area) return;
    flushVideo();
    const Rect ended = *m.area;
    m.area.reset();
    m.coder.reset();
    m.clip.reset();
    m.input.clear();
    m.dirty = m.waits = false;
    m.leftInARow = 0;
    scrolls_.forced.push_back(rows);
    forgetCellHistory(ended);
    totals_.videoEnds += 1;
}

void PieceEncoder::sendVideoPicture(const CodedIntraPicture& picture, bool key, std::optional<VideoWindow> shown) {
    Moving& m = moving_;
    std::optional<std::pair<int, int>> window;
    if (shown) window = std::pair{shown->top, int(picture.h)};
    const CodecBytes body = piece::writeVideoBody(shown ? shown->x : int(picture.x), shown ? shown->y : int(picture.y), int(picture.w),
                                                  shown ? shown->h : int(picture.h), ScreenCodec::intraKindToWire(picture.kind),
                                                  picture.nalLength, picture.sets, picture.sample, window);
    m.number += 1;
    if (format_ >= 7) acks_.unconfirmed.push_back({true, m.number, now()});
    for (auto& chunk : piece::splitIntoChunks(piece::kKindVideo, key ? piece::kChunkKeyPicture : 0, m.number, std::uint32_t(body.size()),
                                              body, currentChunkSize())) {
        link_.outboxBytes += std::int64_t(chunk.size());
        link_.outbox.push_back(std::move(chunk));
    }
    totals_.videoFrames += 1;
    totals_.videoBytes += std::int64_t(body.size());
    log_.videoFrames += 1;
    log_.videoBytes += std::int64_t(body.size());
    pump(false);
}

void PieceEncoder::rerunLast() {
    {
        std::lock_guard lock(waitingLock_);
        if (latest_ || !last_) return;
        latest_ = last_;
        latestRows_.reset();
    }
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->encodeLatest();
    });
}

}  // namespace kn
