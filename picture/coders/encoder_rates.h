#pragma once
// Rate control of the low-latency encoder as policies without I/O: each takes the time and the facts
// it needs as arguments, so a test replays exact timelines.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/video/compression_session.h"

namespace kn {

// Whether the sessions should carry a data-rate ceiling. `current` is none while the sessions are
// being made (the state is not known yet).
bool wantsCeiling(std::optional<bool> forced, bool appleSilicon, bool dataLimit, bool stripsUsed,
                  std::optional<bool> current, std::uint32_t bitrateKbit);

// The ceiling state with the pacing of its changes: each change rebuilds the sessions, so a change
// waits until the wish has held for a while and comes at most once per `crossGap`.
struct CeilingPacer {
    bool ceiling = true;
    std::optional<double> ceilingCrossed{};  // when the state last changed (none: never)
    std::optional<double> acrossSince{};     // since when the wish differs (none: it does not)
    double crossGap = 5;

    // One frame: answers whether the state changes now (the caller then rebuilds the sessions, which
    // take their state from the rule with the state unknown). `pending` is whether a session exists,
    // this frame's strip rows equal the sessions' and the wish differs from `ceiling`.
    bool step(double now, bool pending, std::uint32_t bitrateKbit, bool crossAtOnce);
};

// The bitrate floor in kbit/s.
std::uint32_t leastKbit(bool dataLimit, int width, int height, bool least300);

// What one session gets of a rate in bit/s.
video::RateSettings sessionRates(std::uint32_t bitsPerSecond, bool ceiling, bool dataLimit,
                                 std::uint32_t expectedFps);

// The in-flight limit on Apple silicon: measures frames per second with two frames in flight and with
// one, and keeps the better.
struct InFlightAdapter {
    struct Settled { double until; };
    struct Measuring { double since; };
    int inFlightLimit = 2;
    bool measuring = false;
    double mark = 0;  // until (settled) or since (measuring)
    int windowOut = 0;
    int windowWaited = 0;
    std::map<int, double> fpsAt{};

    // After a completed frame. Answers the log text when a limit was chosen after measuring both.
    std::optional<std::string> completed(double now, bool ceiling);
};

}  // namespace kn
