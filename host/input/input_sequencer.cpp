#include "host/input/input_sequencer.h"

#include <algorithm>

namespace kn {

namespace {

std::int32_t distance(std::uint32_t number, std::uint32_t from) {
    return static_cast<std::int32_t>(number - from);
}

}  // namespace

std::vector<Json> InputSequencer::accept(Json message, std::optional<std::uint32_t> number, double now) {
    std::vector<Json> out;
    if (!number) {
        out.push_back(std::move(message));
        return out;
    }
    if (!next_) next_ = *number;
    std::int32_t d = distance(*number, *next_);
    if (d >= 0) {
        early_[*number] = std::move(message);
        out = drain();
        if (early_.size() > kMaxWaiting) {
            auto more = skipToNearest();
            for (auto& m : more) out.push_back(std::move(m));
        }
        settleWaiting(now);
        return out;
    }
    if (d >= -kRestartDistance) {
        if (given_.erase(*number)) out.push_back(std::move(message));
        return out;
    }
    next_ = *number + 1;
    early_.clear();
    given_.clear();
    waitingSince_.reset();
    out.push_back(std::move(message));
    return out;
}

std::vector<Json> InputSequencer::flush(double now) {
    if (!waitingSince_ || now - *waitingSince_ < kWait) return {};
    auto out = skipToNearest();
    if (early_.empty()) waitingSince_.reset();
    else waitingSince_ = now;
    return out;
}

std::vector<Json> InputSequencer::drain() {
    std::vector<Json> out;
    while (next_) {
        auto it = early_.find(*next_);
        if (it == early_.end()) break;
        out.push_back(std::move(it->second));
        early_.erase(it);
        *next_ += 1;
    }
    return out;
}

std::vector<Json> InputSequencer::skipToNearest() {
    if (early_.empty() || !next_) return {};
    // Every waiting number lies ahead of next; the nearest is the one with the smallest distance, which
    // in plain order is not the smallest number once the numbers wrap past 2^32.
    std::uint32_t m = early_.begin()->first;
    for (const auto& [number, message] : early_)
        if (number - *next_ < m - *next_) m = number;
    std::uint32_t gap = m - *next_;
    std::uint32_t remembered = gap < kMaxGiven ? gap : static_cast<std::uint32_t>(kMaxGiven);
    for (std::uint32_t i = remembered; i >= 1; --i) given_.insert(m - i);
    if (given_.size() > kMaxGiven) {
        // Keep the numbers nearest behind m: the others can no longer come late in any useful way.
        std::vector<std::uint32_t> all(given_.begin(), given_.end());
        std::sort(all.begin(), all.end(), [m](std::uint32_t a, std::uint32_t b) { return m - a < m - b; });
        given_ = std::set<std::uint32_t>(all.begin(), all.begin() + kMaxGiven);
    }
    next_ = m;
    return drain();
}

void InputSequencer::settleWaiting(double now) {
    if (early_.empty()) waitingSince_.reset();
    else if (!waitingSince_) waitingSince_ = now;
}

}  // namespace kn
