#pragma once
// Whether this computer keeps up with the coding: the share of each window of 3 s or more that the
// passes took. Two busy windows in a row (above 85 %) start a busy period, in which the owner takes
// fewer pixels; enough calm windows in a row (below 20 %) end it, and the calm needed doubles (up to
// 32 windows) when the next overload comes within a minute. A plain value; the time is an argument.

#include <cstdint>

namespace kn {

struct LoadMeter {
    enum class Change { none, busy, calm };

    double busySince = 0;  // start of the open window
    double busyTime = 0;
    std::int64_t busyWindows = 0, calmWindows = 0;
    std::int64_t calmNeeded = 2;
    bool busy = false;
    double busyEndedAt = -1e300;

    // Books x seconds of work at `now`; says when a busy period starts or ends.
    Change reportWork(double x, double now);
};

}  // namespace kn
