#pragma once
// Wrong passwords and two-factor codes, counted per caller IP and in all, so that guessing stops: with 5
// or more from one IP, or 20 or more from all callers, within the last 600 s, password requests are
// refused as "locked-out" before any proof is checked. The LAN server and the server link share one.

#include <deque>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

class LoginLimiter {
public:
    static constexpr int kPerIP = 5;
    static constexpr int kAll = 20;
    static constexpr auto kWindow = std::chrono::seconds(600);

    void recordFailure(const std::string& ip);
    bool isLimited(const std::string& ip);

private:
    void prune();
    struct Failure {
        std::string ip;
        dispatch::TimePoint at;
    };
    std::deque<Failure> failures_;
};

}  // namespace kn
