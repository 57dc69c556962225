#pragma once
// The process-wide network reach flags. The reach watch writes them; the TURN bridge, the lanes and the
// controllers read them. Every read and write takes reachLock, and the lock is never held across a
// call.

#include <mutex>

namespace kn {

struct ReachFlags {
    bool bridgeNeeded = false;   // neither UDP nor TCP reached the service's TURN target
    bool online = false;         // the last path report was usable
    bool udpRestricted = false;  // UDP was found blocked twice in a row on this network
};

std::mutex& reachLock();
// The flags; touch them only while holding reachLock().
ReachFlags& reachFlags();

// Reads bridgeNeeded under the lock.
bool bridgeNeeded();

}  // namespace kn
