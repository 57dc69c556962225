#include "host/controller/login_limiter.h"

#include <algorithm>

namespace kn {

void LoginLimiter::prune() {
    auto now = dispatch::now();
    while (!failures_.empty() && failures_.front().at <= now - kWindow) failures_.pop_front();
    // The total limit is all that matters past this many; older entries cannot change an answer.
    while (failures_.size() > 4 * kAll) failures_.pop_front();
}

void LoginLimiter::recordFailure(const std::string& ip) {
    prune();
    failures_.push_back({ip, dispatch::now()});
}

bool LoginLimiter::isLimited(const std::string& ip) {
    prune();
    if (static_cast<int>(failures_.size()) >= kAll) return true;
    return std::count_if(failures_.begin(), failures_.end(), [&](auto& f) { return f.ip == ip; }) >= kPerIP;
}

}  // namespace kn
