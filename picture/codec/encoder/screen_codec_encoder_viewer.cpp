// The viewer's messages: confirmations and arrival reports, missing stored tiles, stream refusals;
// and the host's side of the viewer's tile store (keep marks, keep records, stored look-ups).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/codec_bytes.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr std::size_t kStoredHereMost = 500'000;
constexpr std::size_t kNotStoredMost = 500'000;
constexpr double kKeepAfter = 2.0;

std::uint16_t u16(CodecView m, std::size_t at) {
    return static_cast<std::uint16_t>(m[at] | (m[at + 1] << 8));
}
std::uint32_t u32(CodecView m, std::size_t at) {
    return static_cast<std::uint32_t>(m[at]) | (static_cast<std::uint32_t>(m[at + 1]) << 8) |
           (static_cast<std::uint32_t>(m[at + 2]) << 16) | (static_cast<std::uint32_t>(m[at + 3]) << 24);
}
std::uint64_t u64(CodecView m, std::size_t at) {
    return static_cast<std::uint64_t>(u32(m, at)) | (static_cast<std::uint64_t>(u32(m, at + 4)) << 32);
}

void detail(const std::string& sentence) {
    if (detailedLogging.load()) log::write("host", sentence);
}

}  // namespace

void ScreenCodecEncoder::receiveViewerMessage(CodecView m) {
    if (m.empty()) return;
    switch (m[0]) {
    case 2:
    case 5: {
        if (m.size() < 6) return;
        const std::uint8_t g = m[1];
        const std::uint32_t f = u32(m, 2);
        const bool confirmation = m[0] == 2;
        const double at = now();
        onQueue([g, f, at, confirmation](ScreenCodecEncoder& e) {
            if (confirmation) e.confirmFrame(g, f, at);
            else e.noteArrival(g, f, at);
        });
        return;
    }
    case 4: {
        if (m.size() < 4) return;
        const std::uint16_t count = u16(m, 2);
        if (m.size() < 4 + 10 * static_cast<std::size_t>(count)) return;
        std::vector<std::pair<std::uint16_t, std::uint64_t>> entries;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) entries.emplace_back(u16(m, 4 + 10 * i), u64(m, 6 + 10 * i));
        const std::uint8_t g = m[1];
        onQueue([entries = std::move(entries), g](ScreenCodecEncoder& e) mutable {
            e.storedTilesMissing(std::move(entries), g);
        });
        return;
    }
    case 10: {
        if (m.size() < 10) return;
        const std::uint8_t g = m[1];
        const std::uint32_t bytes = u32(m, 2), microseconds = u32(m, 6);
        onQueue([g, bytes, microseconds](ScreenCodecEncoder& e) { e.trainReport(microseconds, bytes, g); });
        return;
    }
    case 11: {
        // The viewer's sockets overflow: the send queue slows down at once, off the encoder queue.
        const double at = now();
        double level;
        {
            std::lock_guard lock(aside_->lock);
            level = aside_->overflowed(at);
        }
        detail(fmt::format("codec: the viewer's sockets overflow, at most {:.0f} MB/s now", level / 1'000'000));
        return;
    }
    case 12: {
        if (m.size() < 2) return;
        const std::uint8_t g = m[1];
        onQueue([g](ScreenCodecEncoder& e) { e.restartWithoutStream(g); });
        return;
    }
    default:
        return;
    }
}

void ScreenCodecEncoder::confirmFrame(std::uint8_t g, std::uint32_t f, double at) {
    if (g != s_.generation || f <= s_.acked) return;
    if (f > s_.frame) {
        if (!s_.pastSentNoted) {
            s_.pastSentNoted = true;
            detail(fmt::format("a confirmation of frame {}, past the last one sent ({}) – left out", f, s_.frame));
        }
        return;
    }
    s_.acked = f;
    if (s_.firstPicture && s_.firstPicture->lastFrame != 0 && f >= s_.firstPicture->lastFrame) {
        const auto& p = *s_.firstPicture;
        detail(fmt::format("first picture: {} tiles, {} KB in {} frames, out after {:.0f} ms, shown after {:.0f} ms{}",
                           p.tiles, p.bytes / 1024, p.frames, (p.sentAt - p.start) * 1000, (at - p.start) * 1000,
                           p.begun >= 2 ? fmt::format(" (begun {} times)", p.begun) : std::string()));
        s_.firstPicture.reset();
        s_.firstPictureNoted = true;
    }
    if (s_.diagOn) {
        // The newest entry of the frame gives the time until it was shown; older frames are done with.
        for (auto it = s_.diagSent.rbegin(); it != s_.diagSent.rend(); ++it)
            if (it->first == f) {
                s_.diag.shown += at - it->second;
                ++s_.diag.shownCount;
                break;
            }
        std::erase_if(s_.diagSent, [f](const auto& entry) { return entry.first <= f; });
    }
    if (!s_.arrivals) {
        deliverySamples(f, at);
        measureLink(f, at);
    }
    sendIfReady();
}

void ScreenCodecEncoder::noteArrival(std::uint8_t g, std::uint32_t f, double at) {
    if (g != s_.generation || f <= s_.arrivedFrame || f > s_.frame) return;
    s_.arrivals = true;
    s_.arrivedFrame = f;
    if (s_.diagOn)
        for (auto it = s_.diagSent.rbegin(); it != s_.diagSent.rend(); ++it)
            if (it->first == f) {
                s_.diag.arrived += at - it->second;
                ++s_.diag.arrivedCount;
                break;
            }
    deliverySamples(f, at);
    measureLink(f, at);
    sendIfReady();
}

void ScreenCodecEncoder::deliverySamples(std::uint32_t f, double at) {
    for (const InFlight& entry : s_.inFlight)
        if (entry.frame <= f) s_.pacer.deliverySample(entry.bytes, entry.mark, s_.linkLimited, at);
}

void ScreenCodecEncoder::noteSlowLink(const std::string& reason, double rate) {
    if (s_.slow) return;
    detail(fmt::format("codec on a slow link ({:.0f} kbit/s, {})", rate * 8 / 1000, reason));
    s_.slow = true;
    if (auto hook = hooks.onSlowLink) dispatch::mainQueue().async([hook] { hook(true); });
}

void ScreenCodecEncoder::measureLink(std::uint32_t f, double t) {
    std::int64_t queued = 0, big = 0;
    double earliest = t;
    for (const InFlight& entry : s_.inFlight) {
        if (entry.frame > f) continue;
        if (entry.sentAt <= s_.lastAckAt) {
            queued += entry.bytes;
        } else if (entry.bytes >= s_.frameBudget / 2) {
            big += entry.bytes;
            earliest = std::min(earliest, entry.sentAt);
        }
    }
    std::erase_if(s_.inFlight, [f](const InFlight& entry) { return entry.frame <= f; });
    if (queued > 0) {
        s_.measuredBytes += queued;
        s_.measuredTime += t - s_.lastAckAt;
    } else if (big > 0) {
        s_.measuredBytes += big;
        s_.measuredTime += t - earliest;
    }
    if (s_.measuredTime < 0.25) {
        s_.lastAckAt = t;
        return;
    }
    const double sample = static_cast<double>(s_.measuredBytes) / s_.measuredTime;
    const bool limited = s_.linkLimited;
    s_.measuredBytes = 0;
    s_.measuredTime = 0;
    s_.linkLimited = false;
    if (s_.paceRate == 0 && (sample > s_.rate || limited)) {
        s_.rate = s_.rate == 0 ? sample : 0.3 * sample + 0.7 * s_.rate;
        s_.frameBudget = std::clamp<std::int64_t>(static_cast<std::int64_t>(0.4 * s_.rate), 16'000, 8'000'000);
        if (limited) s_.slowSamples = (s_.rate < 150'000 && !s_.lan) ? s_.slowSamples + 1 : 0;
        else if (sample >= 150'000) s_.slowSamples = 0;
    } else if (sample >= 150'000) {
        s_.slowSamples = 0;
    }
    s_.fastSamples = s_.rate >= 375'000 ? s_.fastSamples + 1 : 0;
    if (!s_.slow) {
        if (s_.slowSamples >= 3) noteSlowLink("samples", s_.rate);
        s_.lastAckAt = t;
        return;
    }
    if (s_.fastSamples > 2 || sample >= 1'250'000) {
        detail(fmt::format("codec link fast again ({:.0f} kbit/s)", s_.rate * 8 / 1000));
        s_.slow = false;
        if (auto hook = hooks.onSlowLink) dispatch::mainQueue().async([hook] { hook(false); });
    }
    s_.lastAckAt = t;
}

void ScreenCodecEncoder::restartWithoutStream(std::uint8_t g) {
    if (g != s_.generation || s_.streamRefused) return;
    detail("the viewer could not read Zovuz Irev's stream – the picture anew, each part alone");
    s_.streamRefused = true;
    s_.width = 0;
    if (s_.latest) take(s_.latest, std::nullopt, std::nullopt);
}

std::optional<std::uint8_t> ScreenCodecEncoder::storedQuality(std::uint64_t hash, bool useSummary) const {
    if (!s_.storing || s_.notStored.contains(hash)) return std::nullopt;
    if (auto it = s_.storedHere.find(hash); it != s_.storedHere.end()) return it->second;
    if (!useSummary || !s_.storedSummary) return std::nullopt;
    // Fine tiles sit in the summary under their hash with the fine mask.
    if (s_.storedSummary(hash)) return std::uint8_t{0};
    if (s_.storedSummary(hash ^ ScreenCodec::kFineKeyMask)) return std::uint8_t{1};
    return std::nullopt;
}

void ScreenCodecEncoder::noteKept(CodecBytes& body, std::size_t at, std::int64_t tile, std::uint64_t hash,
                                  std::uint8_t quality) {
    if (quality > 1 || !s_.storing) return;
    ScreenCodec::markKeep(body, at - 2, quality == 1);
    s_.pendingKeep[tile] = PendingKeep{hash, quality, now()};
    armKeepTimer();
}

void ScreenCodecEncoder::armKeepTimer() {
    if (s_.keepTimer || s_.pendingKeep.empty()) return;
    s_.keepTimer = true;
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    keepWork_ = queue_->asyncAfter(std::chrono::milliseconds(2050), [weak] {
        if (auto self = weak.lock()) {
            self->s_.keepTimer = false;
            self->sendIfReady();
            self->armKeepTimer();
        }
    });
}

bool ScreenCodecEncoder::keepDue(double at) const {
    if (!s_.storing) return false;
    return std::any_of(s_.pendingKeep.begin(), s_.pendingKeep.end(),
                       [at](const auto& entry) { return at - entry.second.at >= kKeepAfter; });
}

bool ScreenCodecEncoder::flushKeeps(CodecBytes& body, double at) {
    if (!s_.storing) return false;
    std::vector<std::int64_t> due;
    for (const auto& [tile, keep] : s_.pendingKeep)
        if (at - keep.at >= kKeepAfter) due.push_back(tile);  // ascending: the map is ordered
    if (due.empty()) return false;
    for (std::size_t first = 0; first < due.size(); first += 4'000) {
        std::vector<std::uint16_t> chunk;
        for (std::size_t i = first; i < std::min(due.size(), first + 4'000); ++i)
            chunk.push_back(static_cast<std::uint16_t>(due[i]));
        ScreenCodec::appendKeepList(body, chunk);
    }
    if (s_.storedHere.size() + due.size() > kStoredHereMost) s_.storedHere.clear();
    for (std::int64_t tile : due) {
        const PendingKeep keep = s_.pendingKeep.at(tile);
        s_.storedHere[keep.hash] = keep.quality;
        s_.storedUsed.insert(keep.hash);
        s_.notStored.erase(keep.hash);
        s_.pendingKeep.erase(tile);
    }
    return true;
}

void ScreenCodecEncoder::storedTilesMissing(std::vector<std::pair<std::uint16_t, std::uint64_t>> entries,
                                            std::uint8_t g) {
    for (const auto& [index, hash] : entries) {
        if (hash != 0) {
            // Bounded as the stored list is: a viewer cannot make it grow without end.
            if (s_.notStored.size() >= kNotStoredMost && !s_.notStored.contains(hash)) s_.notStored.clear();
            s_.notStored.insert(hash);
            s_.storedHere.erase(hash);
        }
        if (g != s_.generation || index >= s_.lastSent.size()) continue;
        s_.pendingKeep.erase(index);
        // `update` keeps the cache's order: the viewer's cache saw no use of this key, so moving it
        // here would make the two ends evict differently from then on.
        if (hash != 0 && s_.cache.peek(hash)) s_.cache.update(hash, 3);
        s_.lastSent[index] = 0;
        if (!s_.pending[index]) {
            s_.pending[index] = true;
            ++s_.pendingCount;
        }
        if (!s_.mirror.empty()) {
            const std::int64_t x = (index % s_.cols) * 64, y = (index / s_.cols) * 64;
            const std::int64_t w = std::min<std::int64_t>(64, s_.width - x), h = std::min<std::int64_t>(64, s_.height - y);
            for (std::int64_t row = y; row < y + h; ++row)
                std::memset(s_.mirror.data() + row * s_.width + x, 1, static_cast<std::size_t>(w) * 4);
        }
    }
    s_.lostCount += static_cast<std::int64_t>(entries.size());
    sendIfReady();
}

}  // namespace kn
