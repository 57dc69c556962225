#pragma once
// Puts a session's numbered input ("q") back in its sending order. Numbers compare in 32-bit
// wrap-around arithmetic. One per host session, used only on that session's input-order queue.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class InputSequencer {
public:
    // How long messages wait for a missing number before it is given up, in seconds.
    static constexpr double kWait = 0.1;
    // At most this many messages wait; one more gives up the gap before the nearest at once, so that
    // a far-ahead number cannot make the waiting room grow without bound.
    static constexpr std::size_t kMaxWaiting = 1024;
    // At most this many given-up numbers are remembered for late delivery.
    static constexpr std::size_t kMaxGiven = 1024;
    // Further behind than this, the technician's side has started counting afresh.
    static constexpr std::int64_t kRestartDistance = 1 << 20;

    // The messages due now, in order. now is the system uptime in seconds.
    std::vector<Json> accept(Json message, std::optional<std::uint32_t> number, double now);
    // After a wait: the messages that became due by giving up missing numbers.
    std::vector<Json> flush(double now);

    bool hasWaiting() const { return !early_.empty(); }
    std::optional<std::uint32_t> next() const { return next_; }
    std::size_t givenCount() const { return given_.size(); }

private:
    std::vector<Json> drain();
    // Gives up the numbers before the nearest waiting one and delivers from there.
    std::vector<Json> skipToNearest();
    void settleWaiting(double now);

    std::set<std::uint32_t> given_;
    std::optional<std::uint32_t> next_;
    std::map<std::uint32_t, Json> early_;
    std::optional<double> waitingSince_;
};

}  // namespace kn
