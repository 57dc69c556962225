#pragma once
// Puts the technician's numbered input ("q") back in sending order before it reaches the dispatcher.
// The session talks to the sequencer through this interface; it relies on it to give each message at
// most once and in ascending number order, and to give up a missing number after a short wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class InputOrdering {
public:
    virtual ~InputOrdering() = default;
    // The messages due now, in order (an unnumbered message at once). now: system uptime in seconds.
    virtual std::vector<Json> accept(Json message, std::optional<std::uint32_t> number, double now) = 0;
    // The messages that became due because a missing number was given up by now.
    virtual std::vector<Json> flush(double now) = 0;
    virtual bool hasWaiting() const = 0;
};

// Wraps a sequencer class with the three operations above.
template <class Sequencer>
class SequencerOrdering final : public InputOrdering {
public:
    std::vector<Json> accept(Json message, std::optional<std::uint32_t> number, double now) override {
        return sequencer.accept(std::move(message), number, now);
    }
    std::vector<Json> flush(double now) override { return sequencer.flush(now); }
    bool hasWaiting() const override { return sequencer.hasWaiting(); }
    Sequencer sequencer;
};

}  // namespace kn
