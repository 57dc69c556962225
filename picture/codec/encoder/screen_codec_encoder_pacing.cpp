// Pacing: each new picture starts a pace from a cautious rate, answered probes ramp it up while the pace
// is the limit until the round trips show a queue, then it follows the link gently. And the probe
// trains that measure the link's capacity at the start of a picture and check it again later.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "platform/log/log.h"

namespace kn {

namespace {

void detail(const std::string& sentence) {
    if (detailedLogging.load()) log::write("host", sentence);
}

double kbits(double rate) { return rate * 8 / 1000; }

std::int64_t budgetFor(double rate) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(0.4 * rate), 16'000, 8'000'000);
}

}  // namespace

void ScreenCodecEncoder::probeAcked(double sentAt) {
    const double at = now();
    onQueue([sentAt, at](ScreenCodecEncoder& e) { e.probeAnswered(sentAt, at); });
}

void ScreenCodecEncoder::noteRoundTrip(double rtt) {
    const double at = now();
    onQueue([rtt, at](ScreenCodecEncoder& e) { e.noteRoundTripAt(rtt, at); });
}

void ScreenCodecEncoder::setLinkBits(double bits) {
    onQueue([bits](ScreenCodecEncoder& e) {
        if (std::isfinite(bits) && bits > 0) e.s_.bandwidthHint = bits * 0.125;
    });
}

void ScreenCodecEncoder::setRateCap(double bytesPerSecond) {
    onQueue([bytesPerSecond](ScreenCodecEncoder& e) {
        e.s_.rateCap = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0;
        e.s_.capTokens = 0;
        e.s_.capRefill = e.now();
        e.sendIfReady();
    });
}

void ScreenCodecEncoder::setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) {
    onQueue([source = std::move(source)](ScreenCodecEncoder& e) mutable { e.s_.ownRoundTrip = std::move(source); });
}

void ScreenCodecEncoder::setLaneThreads(bool on) {
    if (!on) return;
    std::lock_guard lock(aside_->lock);
    aside_->level = std::max(aside_->level, 60'000'000.0);
}

void ScreenCodecEncoder::noteRoundTripAt(double rtt, double at) {
    if (rtt > 0 && rtt < 10) s_.pacer.roundTrips.emplace_back(at, rtt);
}

void ScreenCodecEncoder::paceNewPicture() {
    if (s_.lan || s_.pacer.ownConnection) {
        s_.paceRate = 0;
        return;
    }
    if (s_.rate == 0 && s_.bandwidthHint > 0) {
        if (s_.pacer.rates.empty()) {
            s_.pacer.rates = {{now(), 0.8 * s_.bandwidthHint}};
            s_.pacer.recomputeWindow();
        }
        s_.frameBudget = budgetFor(0.8 * s_.bandwidthHint);
    }
    const auto shortest = s_.pacer.smallestRoundTrip();
    const bool shortTrip = shortest && *shortest < 0.02;
    const double start = s_.rate > 0                ? s_.rate
                         : s_.bandwidthHint > 0     ? 0.8 * s_.bandwidthHint
                         : s_.paceStartFromBurst > 0 ? s_.paceStartFromBurst
                         : shortTrip                ? 1'000'000
                                                    : 125'000;
    if (start >= 1'500'000 || (shortTrip && !s_.slow)) return;
    s_.paceKnown = s_.rate > 0 ? s_.rate : s_.bandwidthHint;
    startPacing(std::clamp(start, 62'500.0, s_.slow ? 62'500.0 : 12'500'000.0));
    detail(fmt::format("codec paces the new picture from {:.0f} kbit/s", kbits(s_.paceRate)));
}

void ScreenCodecEncoder::startPacing(double rate) {
    const double t = now();
    s_.paceRate = rate;
    s_.paceRamping = true;
    s_.paceProbes.clear();
    s_.paceQueued = 0;
    s_.paceHeld = false;
    s_.paceLink = 0;
    s_.paceClimb = {{t, rate}};
    s_.paceTokens.tokens = 16'000;
    s_.paceTokens.refill = t;
    s_.paceStartedAt = t;
    s_.paceFirstOut = 0;
}

void ScreenCodecEncoder::stopPacing(const std::string& reason) {
    if (s_.paceRate > 0) detail(fmt::format("codec pacing off at {:.0f} kbit/s ({})", kbits(s_.paceRate), reason));
    s_.paceRate = 0;
    s_.paceRamping = false;
    s_.lastStopReason = reason;
    drainOutbox();
}

double ScreenCodecEncoder::sendingRate() const {
    if (now() - s_.lastMotionAt < 0.5) {
        if (s_.pacer.rates.empty()) return std::max(0.0, s_.paceRate);
        return std::max(s_.pacer.largestRate(), s_.paceRate);
    }
    return s_.paceRate;
}

std::pair<bool, double> ScreenCodecEncoder::blockBurstAllowed() const {
    const double sinceInput = now() - s_.lastViewerInputAt;
    const bool allowed = s_.blocks && !s_.lan && (s_.paceRate > 0 || (s_.rate > 0 && s_.rate < 2'500'000)) && sinceInput > 1;
    return {allowed, sinceInput};
}

void ScreenCodecEncoder::probeAnswered(double sentAt, double at) {
    const double x = sentAt;
    if (s_.pacer.ownConnection && s_.ownRoundTrip)
        if (auto own = s_.ownRoundTrip()) sentAt = at - own->first;
    const std::int64_t oldWindow = s_.pacer.window;
    const bool braked = s_.pacer.roundTripSample(sentAt, at).has_value();
    const auto shortest = s_.pacer.smallestRoundTrip();
    if (s_.paceRate > 0 && !s_.slow && shortest && *shortest < 0.02) stopPacing("a short round trip");
    if (s_.paceRate > 0 && s_.trainWaitUntil == 0) {
        const double rtt = at - sentAt;
        const double base = shortest.value_or(rtt);
        if (s_.paceProbes.size() >= 3) s_.paceProbes.erase(s_.paceProbes.begin());
        s_.paceProbes.push_back(rtt);
        const std::size_t last = s_.paceRamping ? 2 : 3;
        const double recent = *std::min_element(
            s_.paceProbes.end() - static_cast<std::ptrdiff_t>(std::min(last, s_.paceProbes.size())), s_.paceProbes.end());
        const double margin = std::max({4'000 / s_.paceRate, 0.3 * base, 0.012});
        const bool queued = s_.paceFirstOut > 0 && at - s_.paceFirstOut > 16'000 / s_.paceRate + base && recent - base > margin;
        if (braked || (s_.paceRamping && queued)) {
            const double old = s_.paceRate;
            s_.paceRate = std::max(16'000.0, (s_.paceRamping ? 0.75 : 0.7) * old);
            if (s_.paceRamping) {
                const double marginOld = std::max({4'000 / old, 0.3 * base, 0.012});
                double safe = 0;
                for (auto it = s_.paceClimb.rbegin(); it != s_.paceClimb.rend(); ++it)
                    if (it->first <= x - 0.025 - 2 * marginOld) {
                        safe = it->second;
                        break;
                    }
                if (safe > 0) {
                    if (s_.paceLastSent > 0 && x > s_.paceLastSent) {
                        const double growth = (rtt - s_.paceLastRTT) / (x - s_.paceLastSent);
                        if (growth > 0.5) safe = std::min(safe, std::max(old / (growth + 1), 0.125 * old));
                    }
                    s_.paceRate = std::max(16'000.0, std::min(0.8 * safe, s_.paceRate));
                }
                detail(fmt::format("codec pacing: a queue at {:.0f} kbit/s, on at {:.0f}", kbits(old), kbits(s_.paceRate)));
                s_.paceRampEndedAt = at;
                s_.paceLink = s_.paceKnown > 0 && 1.02 * s_.paceKnown < safe ? 1.02 * s_.paceKnown : safe;
                s_.paceTop = 0.9 * safe;
            }
            s_.paceRamping = false;
            s_.paceEasedAt = at;
        } else if (queued) {
            const bool shrinking = s_.paceQueued > 0 && recent - base < s_.paceQueued - 0.002;
            if (!shrinking && at - s_.paceEasedAt > 0.02 + base) {
                if (s_.paceQueued == 0 && s_.paceLink > 0) s_.paceLink = std::min(s_.paceRate, s_.paceLink);
                s_.paceRate = std::max({0.9 * s_.paceRate, 0.7 * s_.paceLink, 16'000.0});
                s_.paceEasedAt = at;
            }
        } else {
            const double ramp = s_.paceKnown > 0 && 1.25 * s_.paceKnown > s_.paceRate ? 1.02 : std::pow(2.0, 0.025 / (0.05 + base));
            const double steady = s_.paceLink <= 0           ? 1.05
                                  : s_.paceLink > s_.paceRate ? 1.04
                                  : at - s_.paceEasedAt > 1   ? 1.01
                                                              : 1.002;
            const double buffered = hooks.buffered ? static_cast<double>(hooks.buffered()) : 0;
            if (s_.paceHeld && buffered < std::max(0.02 * s_.paceRate, 16'000.0)) {
                s_.paceRate = std::min(12'500'000.0, s_.paceRate * (s_.paceRamping ? ramp : steady));
                if (s_.paceRamping) {
                    if (s_.paceClimb.size() >= 64) s_.paceClimb.erase(s_.paceClimb.begin(), s_.paceClimb.begin() + 32);
                    s_.paceClimb.emplace_back(at, s_.paceRate);
                }
            }
            if (s_.paceRate >= 12'500'000) stopPacing("over 100 Mbit/s");
        }
        s_.paceHeld = false;
        s_.paceLastSent = x;
        s_.paceLastRTT = rtt;
        s_.paceQueued = queued ? recent - base : 0;
        if (!s_.paceRamping) {
            if (s_.paceRate > 0) {
                s_.rate = s_.paceRate;
                s_.frameBudget = budgetFor(s_.paceRate);
            }
            if (s_.paceRampEndedAt > 0 && at - s_.paceRampEndedAt > 0.5) {
                s_.paceTop = std::max(s_.paceTop, s_.paceRate);
                if (at - s_.paceRampEndedAt > 1.5 && !s_.slow && !s_.lan) {
                    if (s_.paceTop < 150'000) noteSlowLink("pacing", s_.paceTop);
                    s_.paceRampEndedAt = 0;
                }
            }
        }
    }
    if (s_.pacer.window > oldWindow) sendIfReady();
}

// --- Probe trains ---

void ScreenCodecEncoder::sendTrain(int count, bool wait) {
    count = std::clamp(count, 1, 255);
    for (int i = 0; i < count; ++i) {
        CodecBytes probe(2'000, 0);
        probe[0] = 9;
        probe[1] = s_.generation;
        probe[2] = static_cast<std::uint8_t>(i);
        probe[3] = static_cast<std::uint8_t>(count);
        handOff(std::move(probe));
    }
    if (wait) {
        const auto shortest = s_.pacer.smallestRoundTrip();
        s_.trainWaitUntil = now() + (shortest ? std::min(0.8, 2 * *shortest + 0.3) : 0.7);
    }
}

void ScreenCodecEncoder::checkLinkAgain() {
    const double t = now();
    if (!s_.trainOffered || s_.rateCap != 0 || s_.trainWaitUntil != 0 || t - s_.lastLinkCheck <= s_.linkCheckEvery) return;
    s_.lastLinkCheck = t;
    s_.linkReadFast = false;
    s_.trainChecking = true;
    sendTrain(4, false);
}

void ScreenCodecEncoder::trainReport(std::uint32_t microseconds, std::uint32_t bytes, std::uint8_t generation) {
    if (generation != s_.generation) return;
    const double seconds = std::max(0.0004, microseconds / 1'000'000.0);
    const double sample = bytes / seconds;
    if (s_.trainChecking && s_.trainWaitUntil == 0) {
        s_.trainChecking = false;
        detail(fmt::format("codec burst again: {} bytes in {:.1f} ms = {:.0f} kbit/s", bytes, seconds * 1000, kbits(sample)));
        if (sample < 1'500'000) {
            s_.linkReadFast = false;
            s_.linkCheckEvery = std::min(2 * s_.linkCheckEvery, 60.0);
            return;
        }
        if (!s_.linkReadFast) {
            // A second fast check must confirm the first.
            s_.linkReadFast = true;
            s_.trainChecking = true;
            sendTrain(4, false);
            return;
        }
        linkFasterThanRead(sample);
        sendIfReady();
        return;
    }
    if (!((s_.trainWaitUntil > 0 || s_.rate == 0) && s_.bandwidthHint == 0)) return;
    detail(fmt::format("codec burst: {} bytes in {:.1f} ms = {:.0f} kbit/s", bytes, seconds * 1000, kbits(sample)));
    s_.trainWaitUntil = 0;
    s_.paceRate = 0;
    s_.paceRamping = false;
    if (sample < 1'500'000) {
        s_.bandwidthHint = sample;
        paceNewPicture();
        // The burst sets the pace without a ramp.
        s_.paceRate = std::max(0.95 * sample, 62'500.0);
        s_.paceRamping = false;
        s_.paceLink = sample;
        s_.paceRampEndedAt = now();
        s_.paceTop = 0.9 * sample;
        s_.rate = s_.paceRate;
        s_.frameBudget = budgetFor(s_.rate);
        if (sample < 150'000 && !s_.slow) noteSlowLink("burst", sample);
        checkLinkAgain();
    } else {
        if (sample >= 7'500'000) s_.bandwidthHint = sample;
        else s_.paceStartFromBurst = 1'400'000;
        paceNewPicture();
    }
    sendIfReady();
}

void ScreenCodecEncoder::linkFasterThanRead(double sample) {
    detail(fmt::format("codec: the link is faster than it read, {:.0f} kbit/s", kbits(sample)));
    if (s_.slow) {
        s_.slow = false;
        if (auto hook = hooks.onSlowLink) dispatch::mainQueue().async([hook] { hook(false); });
    }
    s_.rate = 0;
    s_.bandwidthHint = 0;
    s_.paceTop = 0;
    s_.paceRate = 0;
    s_.paceRamping = false;
    s_.paceKnown = 0;
    s_.paceLink = 0;
    s_.paceStartFromBurst = 1'400'000;
    paceNewPicture();
    drainOutbox();
}

}  // namespace kn
