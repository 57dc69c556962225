#include "viewer/codec_watchdog.h"

#include <algorithm>

namespace kn {

void CodecWatchdog::codecOn(double now, std::int64_t bytes) {
    codecOnAt = now;
    watchBytes = bytes;
}

CodecWatchdog::Outcome CodecWatchdog::tick(double now, std::int64_t bytes) {
    if (!codecOnAt) return {};
    if (lastPresent >= *codecOnAt) {
        codecOnAt.reset();
        restarts = 0;
        return {};
    }
    if (bytes != watchBytes) {
        watchBytes = bytes;
        watchBytesAt = now;
    }
    if (now - *codecOnAt < 6 || now - std::max(*codecOnAt, watchBytesAt) < 4) return {};
    if (restarts > 1) {
        codecOnAt.reset();
        restarts = 0;
        withoutStore = false;
        return {Action::video, false, "Zovuz Irev's picture didn't come – video instead"};
    }
    const bool second = restarts == 1;
    ++restarts;
    withoutStore = second;
    return {Action::restart, second,
            std::string("Zovuz Irev's picture didn't come – starting it again") + (second ? " (without the stored tiles)" : "")};
}

std::optional<double> firstPictureKbps(std::int64_t bytes, double seconds) {
    if (bytes < 60'000) return std::nullopt;
    if (seconds < 0.3 && bytes < 200'000) return std::nullopt;
    return double(bytes) * 8 / std::max(seconds, 0.01) / 1000;
}

}  // namespace kn
