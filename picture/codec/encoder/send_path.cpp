#include "picture/codec/encoder/send_path.h"

#include <algorithm>

namespace kn {

double AsideWork::sendRate(bool starved, std::int64_t n, double now) {
    if (starved && adaptive) {
        heldBytes += n;
        if (top < 150'000'000 && now - overflowAt > 60) {
            top = std::min(1.25 * top, 150'000'000.0);
            overflowAt = now;
        }
        if (heldBytes >= 1'000'000 && now - raisedAt >= 0.1) {
            heldBytes = 0;
            raisedAt = now;
            level = std::min(1.1 * level, top);
        }
    }
    return level;
}

double AsideWork::overflowed(double now) {
    level = std::max(0.7 * level, 12'000'000.0);
    top = std::max(0.9 * top, 12'000'000.0);
    heldBytes = 0;
    raisedAt = overflowAt = now;
    return level;
}

double SendTokens::take(std::int64_t n, double rate, double now) {
    tokens = std::min(tokens + (now - refill) * rate, 256'000.0) - static_cast<double>(n);
    refill = now;
    return tokens < 0 ? -tokens / rate : 0;
}

void PaceTokens::refillAt(double pace, double now) {
    tokens = std::min(tokens + (now - refill) * pace, std::max(0.02 * pace, 4'000.0));
    refill = now;
}

double PaceTokens::waitFor(double pace) const {
    const double wait = pace <= 1 ? -tokens : -tokens / pace;
    return std::clamp(wait, 0.001, 0.1);
}

}  // namespace kn
