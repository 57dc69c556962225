#include "connect/network_reach.h"

namespace kn {

std::mutex& reachLock() {
    static std::mutex lock;
    return lock;
}

ReachFlags& reachFlags() {
    static ReachFlags flags;
    return flags;
}

bool bridgeNeeded() {
    std::lock_guard guard(reachLock());
    return reachFlags().bridgeNeeded;
}

}  // namespace kn
