#include "media/voice/voice_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kn {

namespace {

constexpr double kRoundTripSpan = 10;  // seconds of round trips kept
constexpr double kQuickFailure = 3.5;  // trouble this soon after a raise undoes it
constexpr int kMinimum = 8;

std::string longerText(int longer) { return "round trips " + std::to_string(longer) + " ms longer"; }

std::string countsText(double lossNow, const VoiceReception::Counts& c, int longer) {
    char text[160];
    std::snprintf(text, sizeof text, "%.0f %% lost, %lld late, ran out %lld×, round trips %d ms longer", 100 * lossNow,
                  static_cast<long long>(c.late), static_cast<long long>(c.ranOut), longer);
    return text;
}

}  // namespace

bool VoiceRateControl::update(const Second& s) {
    const int old = kbps;

    int longer = 0;
    if (!s.noRoundTrip) {
        std::erase_if(roundTrips, [&](const RoundTrip& r) { return s.now - r.at >= kRoundTripSpan; });
        roundTrips.push_back({s.now, s.rtt});
        longer = s.rtt - std::ranges::min(roundTrips, {}, &RoundTrip::ms).ms;
    }
    std::string extra;

    // 0: struggling, 1: much loss, 2: some trouble, 3: good, 4: neither, 5: too little to judge.
    int verdict = 4;
    if (s.lossHigh) {
        verdict = 0;
        extra = "the connection is struggling";
    } else if (!s.noRoundTrip && longer >= 250) {
        verdict = 0;
        extra = longerText(longer);
    } else if (!s.counts) {
        if (s.lossSome) {
            verdict = 2;
            extra = "the picture loses some packets";
        } else if (!s.noRoundTrip && longer < 60) {
            verdict = 3;
        } else if (longer >= 120) {
            verdict = 2;
            extra = longerText(longer);
        } else {
            verdict = 4;
        }
    } else if (const auto& c = *s.counts; double(c.got) + double(c.lost) < 5) {
        verdict = 5;
    } else {
        const double packets = double(c.got) + double(c.lost);
        const double lossNow = double(c.lost) / packets;
        loss = 0.7 * loss + 0.3 * lossNow;
        extra = countsText(lossNow, c, longer);
        if (lossNow >= 0.15 || (lossNow > 0 && loss >= 0.1) || c.ranOut >= 2)
            verdict = 1;
        else if (lossNow >= 0.06 || c.ranOut == 1 || (lossNow > 0 && loss >= 0.03) || double(c.late) * 20 >= packets ||
                 longer > 119)
            verdict = 2;
        else if (lossNow >= 0.02 || s.noRoundTrip)
            verdict = 4;
        else
            verdict = longer < 60 ? 3 : 4;
    }

    lossPercent = loss < 0.005 ? 0 : std::max(1, static_cast<int>(std::lround(loss * 100)));

    int target = old;
    if (verdict <= 2) {
        goodSeconds = 0;
        if (raised && s.now - raised->at <= kQuickFailure) {
            // The raise was too much: back at once, and the path carries about half-way.
            tentative = Tentative{ceiling, s.now};
            ceiling = std::max(32, (raised->from + old) / 2);
            ceilingSince = s.now;
            target = raised->from;
            raised.reset();
            extra += ", right after going up: back";
        } else {
            if (tentative && s.now - tentative->at > 2 && s.now - tentative->at <= 5 && verdict >= 1) {
                // The trouble stayed at the lower rate: it was not the raise, so the old ceiling holds again.
                ceiling = tentative->before;
                tentative.reset();
                extra += " – at the lower rate too";
            }
            if (raised) {
                if (raised->probe) {
                    ceiling = raised->ceiling ? *raised->ceiling : raised->from;
                    ceilingSince = s.now;
                }
                raised.reset();
            }
            if (verdict == 1 && old > 32)
                target = 32;
            else if (verdict == 2 && old > 64)
                target = 64;
            else if (verdict == 0)
                target = old > 24 ? 24 : old > 16 ? 16 : old > 8 ? 8 : old;
        }
    } else if (verdict == 3) {
        ++goodSeconds;
        if (tentative && s.now - tentative->at > 5) {
            // The fall-back was right: wait longer before the next probe.
            tentative.reset();
            holdCeiling = std::min(2 * holdCeiling, 40.0);
        }
        if (raised) {
            ++raised->good;
            if (s.now - raised->at > 10 && raised->good >= 8) {
                if (raised->probe) {
                    ceiling.reset();
                    holdCeiling = 10;
                }
                raised.reset();
            }
        }
        if (goodSeconds >= 2) {
            if (!ceiling) {
                if (old < s.limit) {
                    raised = Raise{old, s.now, false, std::nullopt, 0};
                    target = s.limit;
                }
            } else {
                const int c = *ceiling;
                const int step = s.now - ceilingSince >= holdCeiling ? c * 5 / 4 : c;
                const int t = std::min(step, s.limit);
                if (old < t) {
                    raised = Raise{old, s.now, c < t, c, 0};
                    if (c < t) {
                        ceiling = t;
                        ceilingSince = s.now;
                    }
                    if (step < s.limit) extra = "good, up to what the way carried";
                    target = t;
                }
            }
        }
    } else if (verdict == 4) {
        goodSeconds = 0;
    }

    kbps = std::max(std::min(kMinimum, s.limit), std::min(target, s.limit));
    if (kbps == old) return false;
    reason = kbps == s.limit && verdict == 3 ? "the most allowed" : extra;
    return true;
}

bool VoiceRateControl::limitTo(int limit) {
    if (kbps <= limit) return false;
    kbps = limit;
    raised.reset();
    tentative.reset();
    reason = "the most allowed";
    return true;
}

}  // namespace kn
