// The piece encoder's sender: the feed limit on the channel's buffer, the rate cap's token bucket, the
// busy checks, and the measurement of how fast a large frame leaves, from which the link is judged slow
// or fast again.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "picture/coders/piece_encoder.h"

namespace kn {

std::size_t PieceEncoder::currentChunkSize() const {
    return piece::chunkSize(link_.rateCap > 0 ? std::optional<double>(link_.rateCap) : std::nullopt);
}

void PieceEncoder::setRateCap(double bytesPerSecond) {
    queue_->async([self = shared_from_this(), bytesPerSecond] {
        self->link_.rateCap = std::max(0.0, bytesPerSecond);
        self->link_.capTokens = 0;
        self->link_.capRefill = self->now();
        self->pump(true);
    });
}

void PieceEncoder::setSlow(bool slow) {
    queue_->async([self = shared_from_this(), slow] {
        self->link_.slow = slow;
        self->link_.fastSamples = 0;
        self->link_.slowSamples = 0;
    });
}

void PieceEncoder::pump(bool resume) {
    Link& l = link_;
    while (!l.outbox.empty()) {
        if (!l.lan && buffered && buffered() > std::uint64_t(l.feedLimit)) {
            const std::uint64_t again = bufferedNow ? bufferedNow() : buffered();
            if (again > std::uint64_t(l.feedLimit)) {
                l.feedWaitedAt = now();
                if (l.pumpWaits) return;
                l.pumpWaits = true;
                later(0.004, [](PieceEncoder& e) { e.feedCheck(); });
                return;
            }
        }
        if (l.rateCap > 0) {
            const Time t = now();
            l.capTokens = std::min(l.capTokens + (t - l.capRefill) * l.rateCap, l.rateCap * 0.5);
            l.capRefill = t;
            if (l.capTokens < 0) {
                if (l.pumpWaits) return;
                l.pumpWaits = true;
                later(std::min(0.005 - l.capTokens / l.rateCap, 1.0), [](PieceEncoder& e) {
                    e.link_.pumpWaits = false;
                    e.pump(true);
                });
                return;
            }
            l.capTokens -= double(l.outbox.front().size());
        }
        CodecBytes message = std::move(l.outbox.front());
        l.outbox.pop_front();
        l.outboxBytes -= std::int64_t(message.size());
        if (send) send(std::move(message));
    }
    if (resume) encodeLatest();
}

void PieceEncoder::feedCheck() {
    Link& l = link_;
    l.pumpWaits = false;
    const std::uint64_t now = bufferedNow ? bufferedNow() : buffered ? buffered() : 0;
    const std::int64_t limit = l.feedLimit;
    if (now <= std::uint64_t(limit / 4)) {
        l.feedLimit = std::min<std::int64_t>(2 * limit, 1'000'000);
        l.feedFull = 0;
    } else if (now > std::uint64_t(limit)) {
        if (++l.feedFull >= 100) {
            l.feedLimit = std::max<std::int64_t>(limit / 2, 32000);
            l.feedFull = 0;
        }
    }
    pump(true);
}

bool PieceEncoder::backlogOver(std::int64_t limit) {
    const std::uint64_t outbox = std::uint64_t(link_.outboxBytes);
    if ((buffered ? buffered() : 0) + outbox <= std::uint64_t(limit)) return false;
    if (bufferedNow) return bufferedNow() + outbox > std::uint64_t(limit);
    if (buffered) return buffered() + outbox > std::uint64_t(limit);
    return outbox > std::uint64_t(limit);
}

bool PieceEncoder::feedBusy(std::int64_t limit) { return backlogOver(limit) || now() - link_.feedWaitedAt < 0.1; }

void PieceEncoder::watchLeaving(std::int64_t bytes) {
    if (link_.leaving) {
        link_.leaving->sent += bytes;
        return;
    }
    if (bytes < 64000 || !bufferedNow || !onSlowLink) return;
    link_.leaving = Leaving{};
    later(0.02, [](PieceEncoder& e) { e.leavingTick(); });
}

void PieceEncoder::leavingTick() {
    if (stopped_ || !link_.leaving || !bufferedNow) {
        link_.leaving.reset();
        return;
    }
    Leaving& m = *link_.leaving;
    const std::int64_t waiting = std::int64_t(std::min<std::uint64_t>(bufferedNow(), 2147483647)) + link_.outboxBytes;
    const Time t = now();
    constexpr double kInfinite = std::numeric_limits<double>::infinity();
    if (!m.first) {
        if (waiting <= 8000) {
            link_.leaving.reset();
            judgeLink(false, kInfinite, kInfinite);
            return;
        }
        m.first = std::pair{t, waiting};
        m.marks = {{t, 0}};
        m.sent = 0;
        m.peak = 0;
        later(0.01, [](PieceEncoder& e) { e.leavingTick(); });
        return;
    }
    const std::int64_t went = m.first->second + m.sent - waiting;
    for (auto it = m.marks.rbegin(); it != m.marks.rend(); ++it) {
        if (t - it->first >= 0.05) {
            if (went - it->second >= 16000) m.peak = std::max(m.peak, double(went - it->second) / (t - it->first));
            break;
        }
    }
    m.marks.emplace_back(t, went);
    if (m.marks.size() > 12) m.marks.erase(m.marks.begin());
    if (waiting <= 8000 || t - m.first->first >= 2.0) {
        const Time began = m.first->first;
        double peak = m.peak;
        link_.leaving.reset();
        if (went >= 24000) {
            const double elapsed = t - began;
            const double rate = elapsed <= 0.001 ? double(went) / 0.001 : double(went) / elapsed;
            if (elapsed < 0.05) peak = std::max(peak, rate);
            judgeLink(elapsed >= 1.0, rate, peak);
        }
        return;
    }
    later(0.01, [](PieceEncoder& e) { e.leavingTick(); });
}

void PieceEncoder::judgeLink(bool tookLong, double rate, double peak) {
    Link& l = link_;
    l.fastSamples = rate >= 375000 ? l.fastSamples + 1 : 0;
    if (rate >= 150000 || peak >= 300000) {
        l.slowSamples = 0;
    } else if (tookLong && !l.lan) {
        l.slowSamples += 1;
    }
    auto report = [this](bool value) {
        dispatch::mainQueue().async([weak = weak_from_this(), value] {
            if (auto self = weak.lock(); self && self->onSlowLink) self->onSlowLink(value);
        });
    };
    if (!l.slow) {
        if (l.slowSamples >= 3) {
            l.slow = true;
            log(fmt::format("Kestrelon host: text codec on a slow link ({:.0f} kbit/s)", rate * 8 / 1000));
            report(true);
        }
    } else if (l.fastSamples >= 3 || peak >= 750000) {
        l.slow = false;
        log(fmt::format("Kestrelon host: text codec: link fast again ({:.0f} kbit/s)",
                        std::min(std::max(rate, peak), 1e9) * 8 / 1000));
        report(false);
    }
}

}  // namespace kn
