#include "picture/coders/encoder_rates.h"

#include <algorithm>

#include <fmt/format.h>

namespace kn {

bool wantsCeiling(std::optional<bool> forced, bool appleSilicon, bool dataLimit, bool stripsUsed,
                  std::optional<bool> current, std::uint32_t bitrateKbit) {
    if (forced) return *forced;
    if (!appleSilicon) return true;
    if (dataLimit || stripsUsed) return true;
    // Hysteresis: the ceiling holds up to 30 Mbit/s once on and comes back only below 20 Mbit/s.
    if (!current) return bitrateKbit < 25000;
    return *current ? bitrateKbit < 30000 : bitrateKbit < 20000;
}

bool CeilingPacer::step(double now, bool pending, std::uint32_t bitrateKbit, bool crossAtOnce) {
    if (!pending) {
        acrossSince.reset();
        return false;
    }
    if (!acrossSince) acrossSince = now;
    double wait = 0;
    if (ceilingCrossed && !crossAtOnce) wait = ceiling ? 3 : (bitrateKbit >= 8000 ? 10 : 2);
    const double gap = crossAtOnce ? std::max(crossGap, 5.0) : crossGap;
    // The gap counts from the last change; before the first there is none to count from.
    if (now - *acrossSince < wait || (ceilingCrossed && now - *ceilingCrossed < gap)) return false;
    crossGap = (ceilingCrossed && now - *ceilingCrossed < 60) ? std::min(2 * crossGap, 80.0) : 5;
    ceilingCrossed = now;
    acrossSince.reset();
    return true;
}

std::uint32_t leastKbit(bool dataLimit, int width, int height, bool least300) {
    if (dataLimit) return 20;
    if (static_cast<std::int64_t>(width) * height > 230400) return 300;
    return least300 ? 300 : 60;
}

video::RateSettings sessionRates(std::uint32_t bitsPerSecond, bool ceiling, bool dataLimit, std::uint32_t expectedFps) {
    video::RateSettings rates{.averageBitrate = bitsPerSecond, .expectedFrameRate = expectedFps};
    const std::int64_t rate = bitsPerSecond;
    if (ceiling) rates.dataRateLimit = dataLimit ? rate * 6 / 5 / 8 : rate * 3 / 2 / 8;
    return rates;
}

std::optional<std::string> InFlightAdapter::completed(double now, bool ceiling) {
    if (!ceiling) {
        inFlightLimit = 2;
        measuring = false;
        mark = now + 5;
        windowOut = windowWaited = 0;
        return std::nullopt;
    }
    windowOut += 1;
    if (!measuring) {
        if (mark <= now) {
            inFlightLimit = 2;
            fpsAt.clear();
            windowOut = windowWaited = 0;
            measuring = true;
            mark = now;
        }
        return std::nullopt;
    }
    if (now - mark < 3) return std::nullopt;
    std::optional<std::string> line;
    if (4 * windowWaited < windowOut) {
        // Hardly a frame waited: two in flight is not what holds the rate back.
        inFlightLimit = 2;
        measuring = false;
        mark = now + 10;
    } else {
        fpsAt[inFlightLimit] = windowOut / (now - mark);
        if (inFlightLimit == 2) {
            inFlightLimit = 1;
            mark = now;
        } else {
            const double one = fpsAt.contains(1) ? fpsAt[1] : 0;
            const double two = fpsAt.contains(2) ? fpsAt[2] : 0;
            inFlightLimit = 1.05 * one < two ? 2 : 1;
            measuring = false;
            mark = now + 30;
            line = fmt::format("{} in flight ({:.0f} fps with two, {:.0f} with one)", inFlightLimit, two, one);
        }
    }
    windowOut = windowWaited = 0;
    return line;
}

}  // namespace kn
