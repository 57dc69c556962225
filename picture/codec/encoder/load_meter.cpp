#include "picture/codec/encoder/load_meter.h"

#include <algorithm>

namespace kn {

LoadMeter::Change LoadMeter::reportWork(double x, double now) {
    busyTime += x;
    const double d = now - busySince;
    if (d < 3) return Change::none;
    const double load = busyTime / d;
    busyTime = 0;
    busySince = now;
    busyWindows = load > 0.85 ? busyWindows + 1 : 0;
    calmWindows = load < 0.2 ? calmWindows + 1 : 0;
    if (busy) {
        if (calmWindows < calmNeeded) return Change::none;
        busy = false;
        busyEndedAt = now;
        busyWindows = 0;
        return Change::calm;
    }
    if (busyWindows < 2) return Change::none;
    busy = true;
    calmNeeded = now - busyEndedAt < 60 ? std::min<std::int64_t>(2 * calmNeeded, 32) : 2;
    return Change::busy;
}

}  // namespace kn
