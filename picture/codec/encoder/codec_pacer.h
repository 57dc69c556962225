#pragma once
// How much the link to the viewer carries, as a window of bytes that may be sent and not yet
// acknowledged: the largest delivery rate of the last seconds times the shortest round trip, with a
// gain; a standing queue brakes it, a short empty path may boost it. A plain value with no clock of
// its own: every call takes the time, so tests replay exact timelines.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kn {

struct CodecPacer {
    std::int64_t window = 128'000;
    bool active = false;
    std::vector<std::pair<double, double>> roundTrips;  // (time, rtt), the last 10 s
    std::vector<std::pair<double, double>> rates;       // (time, bytes a second), the last 6 s
    std::int64_t delivered = 0;
    double deliveredAt = 0;
    std::optional<double> lastQueue;
    double brakedAt = 0;
    bool windowBound = false;
    double boost = 1.0;
    double boostedAt = 0;
    double fullSince = 0;
    double lastConfirmed = 0;
    double gain = 2.5;
    bool ownConnection = false;

    struct Mark {
        std::int64_t delivered = 0;
        double at = 0;
    };

    void recomputeWindow();
    Mark deliveryMark() const { return {delivered, deliveredAt}; }
    void deliverySample(std::int64_t bytes, Mark mark, bool limited, double now);
    // The queueing delay when this sample made the pacer brake.
    std::optional<double> roundTripSample(double sentAt, double now);

    std::optional<double> smallestRoundTrip() const;
    double largestRate() const;
};

}  // namespace kn
