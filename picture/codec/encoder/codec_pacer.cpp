#include "picture/codec/encoder/codec_pacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kn {

std::optional<double> CodecPacer::smallestRoundTrip() const {
    if (roundTrips.empty()) return std::nullopt;
    double m = roundTrips.front().second;
    for (const auto& [at, rtt] : roundTrips) m = std::min(m, rtt);
    return m;
}

double CodecPacer::largestRate() const {
    double m = 0;
    for (const auto& [at, rate] : rates) m = std::max(m, rate);
    return m;
}

void CodecPacer::recomputeWindow() {
    if (!active) return;
    const std::int64_t top = ownConnection ? 2'000'000 : 8'000'000;
    if (rates.empty() || roundTrips.empty()) {
        window = std::min<std::int64_t>(top, static_cast<std::int64_t>(boost * 128'000));
        return;
    }
    const double v = std::trunc(largestRate() * gain * std::max(0.02, *smallestRoundTrip()) * boost);
    if (v < 32'000) window = 32'000;
    else if (v >= 8'000'000) window = top;
    else window = ownConnection ? std::min<std::int64_t>(static_cast<std::int64_t>(v), 2'000'000) : static_cast<std::int64_t>(v);
}

void CodecPacer::deliverySample(std::int64_t bytes, Mark mark, bool limited, double t) {
    delivered += bytes;
    deliveredAt = t;
    if (!(mark.at > 0 && t - mark.at > 0.002)) return;
    const double oldMax = largestRate();
    rates.emplace_back(t, static_cast<double>(delivered - mark.delivered) / (t - mark.at));
    std::erase_if(rates, [t](const auto& sample) { return t - sample.first > 6; });
    bool ageOut = false;
    if (limited) {
        if (t - lastConfirmed > 0.5 || fullSince == 0) fullSince = t;
        lastConfirmed = t;
        ageOut = t - fullSince >= 3;
    } else {
        fullSince = 0;
        lastConfirmed = t;
    }
    if (!ageOut && oldMax > largestRate()) rates.emplace_back(t, oldMax);
    recomputeWindow();
}

std::optional<double> CodecPacer::roundTripSample(double sentAt, double t) {
    const double rtt = t - sentAt;
    if (rtt < 0 || rtt >= 10) return std::nullopt;
    active = true;
    roundTrips.emplace_back(t, rtt);
    std::erase_if(roundTrips, [t](const auto& sample) { return t - sample.first > 10; });
    const double m = *smallestRoundTrip();
    const double queue = rtt - m;
    const double d = std::min(lastQueue.value_or(std::numeric_limits<double>::infinity()), queue);
    lastQueue = queue;
    if (windowBound) {
        windowBound = false;
        if (m < 0.015 && d < std::max(0.5 * m, 0.004) && t - boostedAt >= 1.5 * m + 0.02) {
            boost = std::min(2 * boost, 64.0);
            boostedAt = t;
        }
    }
    std::optional<double> braked;
    const double queueLimit = 1.5 * m >= 0.1 ? 1.5 * m : 0.1;
    if (d > queueLimit && t - brakedAt > m + 0.1 && !rates.empty()) {
        rates = {{t, 0.7 * largestRate()}};
        brakedAt = t;
        boost = 1.0;
        braked = d;
    }
    recomputeWindow();
    return braked;
}

}  // namespace kn
