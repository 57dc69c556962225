// The piece encoder's intake and frame cycle: takes the newest picture, compares it with the mirror,
// writes the frame and packs it into chunk messages.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture/coders/piece_encoder.h"
#include "platform/log/log.h"

namespace kn {

using piece::Band;

PieceEncoder::Picture PieceEncoder::Picture::owning(int width, int height, std::vector<std::uint32_t> pixels, bool wide) {
    auto held = std::make_shared<std::vector<std::uint32_t>>(std::move(pixels));
    Picture p;
    p.width = width;
    p.height = height;
    p.stride = width;
    p.pixels = held->data();
    p.keeper = held;
    p.wide = wide;
    return p;
}

std::shared_ptr<PieceEncoder> PieceEncoder::make(int format) {
    return std::shared_ptr<PieceEncoder>(new PieceEncoder(format));
}

PieceEncoder::PieceEncoder(int format) : format_(format), queue_(dispatch::makeSerialQueue("kestrelon.piececodec.encoder")) {
    stream_.emplace(7, 26, true);
    log_.since = now();
}

PieceEncoder::~PieceEncoder() = default;

PieceEncoder::Time PieceEncoder::now() const {
    if (mediaTime) return mediaTime();
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

void PieceEncoder::later(double seconds, std::function<void(PieceEncoder&)> f) {
    std::weak_ptr<PieceEncoder> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    queue_->asyncAfter(delay, [weak, f = std::move(f)]() mutable {
        if (auto self = weak.lock()) f(*self);
    });
}

void PieceEncoder::log(const std::string& text, bool always) const {
    if (always || (detailedLogging && detailedLogging())) log::line(text);
}

bool PieceEncoder::lossyAt(int x, int y) const {
    const int i = cells_.index(x, y);
    return i >= 0 && std::size_t(i) < cells_.lossy.size() && cells_.lossy[std::size_t(i)];
}
bool PieceEncoder::coarseAt(int x, int y) const {
    const int i = cells_.index(x, y);
    return i >= 0 && std::size_t(i) < cells_.coarse.size() && cells_.coarse[std::size_t(i)];
}

std::size_t PieceEncoder::memoryBytes() const {
    std::size_t bytes = dict_.ids.size() * 24 + dict_.shapes.shapes.capacity() * sizeof(piece::Shape) +
                        dict_.shapes.hashes.capacity() * 8 + scratch_.segmenter.capacityBytes() +
                        (scratch_.rowLeft.capacity() + scratch_.rowRight.capacity()) * 4 +
                        scratch_.signatures.capacity() * 8;
    for (const auto* anchors : {&dict_.shapes.topAnchors, &dict_.shapes.bottomAnchors}) {
        for (const auto& [key, list] : *anchors) bytes += 16 + list.capacity() * 4;
    }
    return bytes;
}

// --- Intake ---

void PieceEncoder::takePicture(Picture picture, std::optional<std::vector<Rect>> dirty) {
    {
        std::lock_guard lock(waitingLock_);
        latest_ = std::move(picture);
        if (!dirty || !latestRows_) {
            latestRows_.reset();
        } else {
            for (const Rect& r : *dirty) {
                if (r.w <= 0 || r.h <= 0) continue;
                const int y0 = r.y, y1 = r.y + r.h;
                if (latestRows_->first == latestRows_->second) {
                    latestRows_ = std::pair{y0, y1};
                } else {
                    latestRows_ = std::pair{std::min(latestRows_->first, y0), std::max(latestRows_->second, y1)};
                }
            }
        }
    }
    queue_->async([self = shared_from_this()] { self->encodeLatest(); });
}

void PieceEncoder::setLAN(bool lan) {
    queue_->async([self = shared_from_this(), lan] { self->link_.lan = lan; });
}

void PieceEncoder::setPaused(bool paused) {
    queue_->async([self = shared_from_this(), paused] {
        self->paused_ = paused;
        if (!paused) self->encodeLatest();
    });
}

void PieceEncoder::stop() {
    {
        std::lock_guard lock(waitingLock_);
        latest_.reset();
    }
    queue_->async([self = shared_from_this()] {
        self->stopped_ = true;
        self->last_.reset();
        self->link_.outbox.clear();
        self->link_.outboxBytes = 0;
    });
}

void PieceEncoder::resetCells() {
    cells_.across = (width_ + piece::kCellSize - 1) / piece::kCellSize;
    cells_.high = (height_ + piece::kCellSize - 1) / piece::kCellSize;
    const std::size_t n = cells_.count();
    cells_.lossy.assign(n, false);
    cells_.coarse.assign(n, false);
    cells_.photoAt.assign(n, 0);
    cells_.motionSince.assign(n, 0);
    cells_.photoRound.assign(n, 0);
    cells_.motionRounds.assign(n, 0);
    for (auto* times : {&cells_.changeAt, &cells_.changeSince, &cells_.churnAt, &cells_.churnSince}) times->assign(n, 0);
    for (auto* rounds : {&cells_.changeRound, &cells_.newRound, &cells_.churnRound}) rounds->assign(n, 0);
    for (auto* counts : {&cells_.changeRounds, &cells_.newCount, &cells_.churnRounds}) counts->assign(n, 0);
}

// --- The frame cycle ---

void PieceEncoder::encodeLatest() {
    bool waiting;
    {
        std::lock_guard lock(waitingLock_);
        waiting = latest_.has_value();
    }
    if (stopped_ || paused_) return;
    if (!link_.outbox.empty()) return;  // the sender comes back here once it has emptied the outbox
    if (!waiting) {
        refineCoarse();
        return;
    }
    const Time start = now();
    if (tooFarAhead(start)) {
        acks_.aheadWaits = true;
        if (!retry_) {
            retry_ = true;
            later(0.02, [](PieceEncoder& e) {
                e.retry_ = false;
                e.encodeLatest();
            });
        }
        return;
    }
    if (backlogOver(200'000)) {
        if (!retry_) {
            retry_ = true;
            later(0.004, [](PieceEncoder& e) {
                e.retry_ = false;
                e.encodeLatest();
            });
        }
        return;
    }

    Picture picture;
    std::optional<std::pair<int, int>> rows;
    {
        std::lock_guard lock(waitingLock_);
        if (!latest_) return;
        picture = std::move(*latest_);
        latest_.reset();
        rows = latestRows_;
        latestRows_ = std::pair{0, 0};
    }
    std::optional<Picture> previous = std::move(last_);
    last_ = picture;
    const Time t0 = now();
    if (!picture.pixels || picture.width < 1 || picture.height < 1 || picture.width > kMaxSide ||
        picture.height > kMaxSide || picture.stride < picture.width)
        return;

    if (picture.width != width_ || picture.height != height_ || mirror_.empty()) {
        width_ = picture.width;
        height_ = picture.height;
        mirror_.assign(std::size_t(width_) * std::size_t(height_), 0);
        fresh_ = true;
    }
    const int across = (width_ + piece::kCellSize - 1) / piece::kCellSize;
    const int high = (height_ + piece::kCellSize - 1) / piece::kCellSize;
    if (fresh_ || cells_.across != across || cells_.high != high) resetCells();

    CodecBytes frame{1, 0};
    std::uint8_t flags = fresh_ ? piece::kFrameFresh : 0;
    if (dict_.reset || dict_.nextID > kMaxDictionaryIDs || dict_.pixels > kMaxDictionaryPixels) {
        dict_.ids.clear();
        dict_.shapes.clear();
        dict_.nextID = 0;
        dict_.pixels = 0;
        dict_.reset = false;
        flags |= piece::kFrameResetDictionary;
    }
    if (picture.wide) flags |= piece::kFrameWide;
    if (format_ >= 4) flags |= piece::kFrameScrollBack;
    frame[1] = flags;
    appendUInt16LE(std::uint16_t(width_), frame);
    appendUInt16LE(std::uint16_t(height_), frame);
    const std::size_t headerLength = frame.size();

    std::vector<Band> moved, rects;
    if (!fresh_) {
        int y0 = 0, y1 = height_;
        if (rows) {
            y0 = std::clamp(rows->first - 1, 0, height_);
            y1 = std::clamp(rows->second + 1, 0, height_);
            if (rows->first == rows->second) y0 = y1 = 0;
        }
        auto compared = compareRows(picture, y0, y1);
        if (format_ >= 8 && !compared.empty() && uncover(compared, picture, frame, t0)) compared = compareRows(picture, y0, y1);
        times_.compare = now() - t0;
        handleScrolls(picture, compared, y0, y1, frame, moved, rects);
    } else {
        std::fill(mirror_.begin(), mirror_.end(), 0xFF000000u);
        scrolls_.scrollBack.reset();
        scrolls_.scrollArea.reset();
        scrolls_.forced.clear();
        under_.has.clear();  // every under-picture is forgotten; the layers are made again at the next change
        rects = {Band{0, height_, 0, width_}};
        moving_.area.reset();
        moving_.clip.reset();
        moving_.coder.reset();
        moving_.input.clear();
        moving_.dirty = moving_.waits = false;
        fresh_ = false;
    }
    rects = cutAroundMovingArea(rects, picture);
    moving_.longMoving.clear();
    moving_.longChanging.clear();
    moving_.briefMoving.clear();
    if (videoOn()) noteRecentBands(rects, !moved.empty(), t0);

    if (format_ >= 3 && frame.size() == headerLength && motionHold(rects, t0)) {
        if (flags & piece::kFrameResetDictionary) dict_.reset = true;
        putBack(std::move(picture), rows, std::move(previous));
        times_ = {};
        return;
    }

    std::int64_t area = 0;
    for (const Band& r : rects) area += r.area();
    coarseNow_ = format_ >= 3 && !link_.lan && area >= std::int64_t(width_) * height_ / 8;
    if (!rects.empty() && ++round_ == 0) round_ = 1;

    for (const Band& r : rects) {
        std::optional<std::pair<int, int>> inside;
        for (const Band& band : moved) {
            if (band.contains(r)) {
                inside = std::pair{band.y0, band.y1};
                break;
            }
        }
        writeRegion(r, picture, inside, frame);
    }

    auto again = [this] { queue_->async([self = shared_from_this()] { self->encodeLatest(); }); };
    if (frame.size() == headerLength) {
        if (flags & piece::kFrameResetDictionary) dict_.reset = true;
        stepVideo(picture, false, now());
        again();
        times_ = {};
        return;
    }
    frame.push_back(0);
    const auto packed = packFrame(frame);
    if (!packed) {
        times_ = {};
        return;
    }
    const Time t1 = now();
    if (!moved.empty() || area >= std::int64_t(width_) * height_ / 64) lastChangeAt_ = t1;
    lastFrameAt_ = t1;
    lastWork_ = t1 - t0;
    countFrame(*packed, frame.size(), lastWork_);
    logStatistics(t1);
    stepVideo(picture, !moved.empty(), t1);
    again();
    times_ = {};
}

void PieceEncoder::countFrame(std::int64_t packed, std::size_t raw, double work) {
    for (auto* figures : {&log_.frames, &totals_.frames}) *figures += 1;
    for (auto* figures : {&log_.bytes, &totals_.bytes}) *figures += packed;
    for (auto* figures : {&log_.raw, &totals_.raw}) *figures += std::int64_t(raw);
    for (auto* figures : {&log_.work, &totals_.work}) *figures += work;
    for (auto* figures : {&log_.most, &totals_.most}) *figures = std::max(*figures, work);
}

void PieceEncoder::putBack(Picture held, std::optional<std::pair<int, int>> rows, std::optional<Picture> previous) {
    last_ = std::move(previous);
    log_.held += 1;
    totals_.held += 1;
    {
        std::lock_guard lock(waitingLock_);
        if (!latest_) latest_ = std::move(held);
        if (!rows || !latestRows_) {
            latestRows_.reset();
        } else if (latestRows_->first == latestRows_->second) {
            latestRows_ = rows;
        } else if (rows->first != rows->second) {
            latestRows_ = std::pair{std::min(rows->first, latestRows_->first), std::max(rows->second, latestRows_->second)};
        }
    }
    if (!motionWaits_) {
        motionWaits_ = true;
        const double wait = std::max(0.002, lastFrameAt_ + 1.0 / 30 - now());
        later(wait, [](PieceEncoder& e) {
            e.motionWaits_ = false;
            e.encodeLatest();
        });
    }
}

std::optional<std::int64_t> PieceEncoder::packFrame(const CodecBytes& frame) {
    std::optional<CodecBytes> packed;
    if (stream_ && !streamBroken_) {
        auto flushed = stream_->compress(frame, compress::Flush::sync);
        if (flushed) {
            packed.emplace();
            packed->reserve(flushed->size() + 1);
            packed->push_back(streamCount_++);
            packed->insert(packed->end(), flushed->begin(), flushed->end());
        } else {
            streamBroken_ = true;
        }
    }
    if (!packed) {
        restart();
        return std::nullopt;
    }
    ++frameNumber_;
    if (format_ >= 7) acks_.unconfirmed.push_back({false, frameNumber_, now()});
    const std::uint8_t flags = streamFresh_ ? piece::kChunkStreamFresh : 0;
    for (auto& chunk : piece::splitIntoChunks(piece::kKindFrame, flags, frameNumber_, std::uint32_t(frame.size()), *packed,
                                              currentChunkSize())) {
        link_.outboxBytes += std::int64_t(chunk.size());
        link_.outbox.push_back(std::move(chunk));
    }
    streamFresh_ = false;
    pump(false);
    if (link_.rateCap == 0) watchLeaving(std::int64_t(packed->size()));
    return std::int64_t(packed->size());
}

}  // namespace kn
