#include "picture/coders/piece_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr double kBehindSeconds = 0.025;
constexpr auto kDeferredFlush = 50ms;
constexpr auto kShowRetry = 4ms;

double clockSeconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

std::uint32_t u32At(const CodecBytes& m, std::size_t at) {
    return std::uint32_t(m[at]) | std::uint32_t(m[at + 1]) << 8 | std::uint32_t(m[at + 2]) << 16 | std::uint32_t(m[at + 3]) << 24;
}

// The most compressed bytes a frame of `length` bytes can take, with the counter byte: zstd's own bound
// and some room. More than that cannot be a frame of this length.
std::size_t compressedBound(std::uint32_t length) { return std::size_t(length) + (length >> 7) + 1024; }

}  // namespace

std::shared_ptr<PieceDecoder> PieceDecoder::make() { return std::shared_ptr<PieceDecoder>(new PieceDecoder()); }

PieceDecoder::PieceDecoder() : queue_(dispatch::makeSerialQueue("kestrelon.piececodec.decoder")) { unstream_.emplace(); }

PieceDecoder::~PieceDecoder() = default;

void PieceDecoder::receive(CodecView message) {
    if (message.size() < piece::kHeadSize) return;
    if (message[1] != piece::kKindFrame && message[1] != piece::kKindVideo) return;
    bool last = message[2] & piece::kChunkLast;
    if (last) {
        std::lock_guard guard(countLock_);
        ++wholeWaiting_;
    }
    double came = mediaTime ? mediaTime() : clockSeconds();
    queue_->async([self = shared_from_this(), bytes = CodecBytes(message.begin(), message.end()), last, came] {
        self->handle(bytes, last, came);
    });
}

void PieceDecoder::reset() {
    queue_->async([self = shared_from_this()] {
        self->canvas_.reset();
        (void)self->incoming_.take();
        self->dropSurfaces();
        if (self->unstream_) self->unstream_->reset();
        self->broken_ = true;
        self->heldVideo_.reset();
        std::lock_guard guard(self->countLock_);
        self->shownSize_ = {0, 0};
    });
}

PieceDecoder::Counts PieceDecoder::takeCounts() {
    std::lock_guard guard(countLock_);
    return std::exchange(counts_, {});
}

PieceDecoder::Sums PieceDecoder::sums() const {
    std::lock_guard guard(countLock_);
    return sums_;
}

std::pair<int, int> PieceDecoder::shownSize() const {
    std::lock_guard guard(countLock_);
    return shownSize_;
}

void PieceDecoder::handle(const CodecBytes& message, bool last, double came) {
    {
        std::lock_guard guard(countLock_);
        if (last) --wholeWaiting_;
        turnCame_ = came;
        turnBegan_ = mediaTime ? mediaTime() : clockSeconds();
    }
    if (message[1] == piece::kKindVideo) videoPath(message, last);
    else framePath(message, last);
    if (last && send) {
        // The kind and number as they came, whatever became of the chunk.
        CodecBytes ack{piece::kMagic, piece::kKindAcknowledgement, message[1], message[3], message[4], message[5], message[6]};
        send(std::move(ack));
    }
}

void PieceDecoder::Gathering::follow(std::uint32_t n) {
    if (n == number) return;
    bytes.clear();
    tooLong = false;
    number = n;
}

void PieceDecoder::Gathering::add(CodecView chunk, std::size_t cap) {
    if (!tooLong && bytes.size() + chunk.size() > cap) {
        bytes.clear();
        tooLong = true;
    }
    if (!tooLong) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
}

std::optional<CodecBytes> PieceDecoder::Gathering::take() {
    CodecBytes whole = std::move(bytes);
    bytes.clear();
    if (std::exchange(tooLong, false)) return std::nullopt;
    return whole;
}

void PieceDecoder::countBytes(std::size_t size) {
    std::lock_guard guard(countLock_);
    counts_.bytes += std::int64_t(size);
    sums_.bytes += std::int64_t(size);
}

void PieceDecoder::framePath(const CodecBytes& message, bool last) {
    const std::uint8_t flags = message[2];
    const std::uint32_t number = u32At(message, 3), length = u32At(message, 7);
    incoming_.follow(number);
    if ((flags & piece::kChunkStreamFresh) && !incoming_.started()) {
        if (unstream_) unstream_->reset();
        canvas_.clearDictionary();
        broken_ = false;
        heldVideo_.reset();
    }
    // Bytes past what a frame of the stated length can take are not kept: the frame is damaged anyway.
    incoming_.add(CodecView(message).subspan(piece::kHeadSize), compressedBound(length));
    countBytes(message.size());
    if (!last) return;
    auto frame = incoming_.take();
    if (broken_) {
        heldVideo_.reset();
        return;
    }
    drawHeldVideo();
    if (length >= 1 && length <= piece::kMaxFrameLength && frame && unstream_) {
        if (auto raw = unstream_->unpack(*frame, length)) {
            bool fresh = false;
            auto result = piece::applyFrame(canvas_, *raw, &fresh);
            if (fresh) dropSurfaces();
            if (result) {
                finishFrame(result->changed);
                std::lock_guard guard(countLock_);
                counts_.frames += 1;
                sums_.frames += 1;
                sums_.changedTiles += std::int64_t((result->changedArea + 4095) / 4096);
                shownSize_ = {canvas_.width, canvas_.height};
                return;
            }
        }
    }
    damaged(fmt::format("Kestrelon viewer: text codec: frame {} came damaged – asking for the picture anew", number).c_str());
}

void PieceDecoder::videoPath(const CodecBytes& message, bool last) {
    const std::uint32_t number = u32At(message, 3), length = u32At(message, 7);
    videoIncoming_.follow(number);
    // A body never grows past the length its head states; one that would is damaged at its last chunk.
    videoIncoming_.add(CodecView(message).subspan(piece::kHeadSize), length);
    countBytes(message.size());
    if (!last) return;
    CodecBytes body = videoIncoming_.take().value_or(CodecBytes{});  // empty fails the length check below
    if (broken_ || !canvas_.exists()) return;

    std::optional<DecodedVideo> decoded;
    auto v = piece::readVideoBody(body, length, canvas_.width, canvas_.height);
    if (v && decodeVideo) decoded = decodeVideo(VideoPicture{v->codec, v->w, v->fullHeight, v->nalLength, v->parameterSets, v->sample});
    if (!decoded || decoded->stride < v->w ||
        decoded->pixels.size() < std::size_t(v->fullHeight - 1) * std::size_t(decoded->stride) + std::size_t(v->w)) {
        damaged("Kestrelon viewer: text codec: a video frame of the moving area came damaged – asking for the picture anew");
        return;
    }
    bool late = behind();
    heldVideo_.reset();
    HeldVideo picture{std::move(decoded->pixels), decoded->stride, v->top, v->x, v->y, v->w, v->h};
    if (late) {
        heldVideo_ = std::move(picture);
        return;
    }
    drawVideoRows(picture);
    deferred_.push_back({picture.x, picture.y, picture.w, picture.h});
    presentRects(std::exchange(deferred_, {}));
}

void PieceDecoder::damaged(const char* line) {
    broken_ = true;
    if (detailedLogging && detailedLogging()) log::line(line);
    if (send) send(piece::pictureAnewRequest());
}

void PieceDecoder::drawHeldVideo() {
    std::optional<HeldVideo> held = std::exchange(heldVideo_, std::nullopt);
    if (!held || !canvas_.exists() || held->x + held->w > canvas_.width || held->y + held->h > canvas_.height) return;
    drawVideoRows(*held);
    deferred_.push_back({held->x, held->y, held->w, held->h});
}

void PieceDecoder::drawVideoRows(const HeldVideo& p) {
    for (int i = 0; i < p.h; ++i)
        std::copy_n(p.pixels.data() + std::size_t(p.top + i) * p.stride, p.w,
                    canvas_.pixels.data() + std::size_t(p.y + i) * canvas_.width + p.x);
    std::lock_guard guard(countLock_);
    counts_.frames += 1;
    sums_.frames += 1;
    sums_.changedTiles += (std::int64_t(p.w) * p.h + 4095) / 4096;
}

bool PieceDecoder::behind() {
    std::lock_guard guard(countLock_);
    return wholeWaiting_ >= 1 && turnBegan_ - turnCame_ > kBehindSeconds;
}

void PieceDecoder::dropSurfaces() {
    surfaces_.clear();
    stale_.clear();
    deferred_.clear();
    front_ = -1;
    unshown_.reset();
}

void PieceDecoder::finishFrame(const std::vector<Rect>& rects) {
    if (behind()) {
        deferred_.insert(deferred_.end(), rects.begin(), rects.end());
        if (deferred_.size() > kMaxStale) deferred_ = {{0, 0, canvas_.width, canvas_.height}};
        if (deferredRetry_) return;
        deferredRetry_ = true;
        queue_->asyncAfter(kDeferredFlush, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flushDeferred();
        });
        return;
    }
    auto all = std::exchange(deferred_, {});
    all.insert(all.end(), rects.begin(), rects.end());
    presentRects(std::move(all));
}

void PieceDecoder::flushDeferred() {
    deferredRetry_ = false;
    if (!deferred_.empty()) presentRects(std::exchange(deferred_, {}));
}

void PieceDecoder::presentRects(std::vector<Rect> rects) {
    if (!canvas_.exists()) return;
    const Rect whole{0, 0, canvas_.width, canvas_.height};
    for (auto& stale : stale_) {
        stale.insert(stale.end(), rects.begin(), rects.end());
        if (stale.size() > kMaxStale) stale = {whole};
    }
    if (unshown_) {
        if (unshown_->size() + rects.size() <= kMaxUnshown) unshown_->insert(unshown_->end(), rects.begin(), rects.end());
        else unshown_.reset();
    }
    int chosen = -1;
    for (int i = 0; i < int(surfaces_.size()) && chosen < 0; ++i)
        if (i != front_ && !surfaces_[i]->isInUse()) chosen = i;
    if (chosen < 0 && surfaces_.size() >= kMaxSurfaces) {
        ++waited_;
        if (showRetry_) return;
        showRetry_ = true;
        queue_->asyncAfter(kShowRetry, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->showRetry_ = false;
            if (!self->unshown_ || !self->unshown_->empty()) self->presentRects({});
        });
        return;
    }
    if (chosen < 0) {
        // No Display P3 profile is at hand here: every surface is sRGB.
        auto surface = SharedSurface::make(canvas_.width, canvas_.height, {});
        if (!surface) return;
        surfaces_.push_back(std::move(surface));
        stale_.push_back({whole});
        chosen = int(surfaces_.size()) - 1;
    }
    auto& surface = surfaces_[chosen];
    surface->lockForWriting();
    for (const Rect& r : stale_[chosen]) {
        int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        int x1 = std::min(r.x + r.w, canvas_.width), y1 = std::min(r.y + r.h, canvas_.height);
        for (int y = y0; y < y1 && x0 < x1; ++y)
            std::copy_n(canvas_.pixels.data() + std::size_t(y) * canvas_.width + x0, x1 - x0, surface->row(y) + x0);
    }
    surface->unlockForWriting();
    stale_[chosen].clear();
    front_ = chosen;
    auto report = std::exchange(unshown_, std::vector<Rect>{});
    surface->incrementUseCount();
    dispatch::mainQueue().async([weak = weak_from_this(), surface, w = canvas_.width, h = canvas_.height, report = std::move(report)] {
        if (auto self = weak.lock(); self && self->present) self->present(surface, w, h, true, report);
        surface->decrementUseCount();
    });
}

}  // namespace kn
