#pragma once
// The Opus bit rate of one direction of a session's voice, decided once a second from how the other side
// hears it (loss, late packets, run-outs), how the round trip grows and the most that is allowed. It steps
// down at once and in fixed steps (64, 32, 24, 16, 8 kbit/s) on trouble, climbs back after two good
// seconds, remembers the rate a path carried (the ceiling), probes a quarter above it after a wait that
// grows when probing failed, and falls straight back when trouble follows a raise. It also gives the loss
// the encoder expects, for its in-band error correction.

#include <optional>
#include <string>
#include <vector>

#include "media/voice/voice_reception.h"

namespace kn {

struct VoiceRateControl {
    struct RoundTrip {
        double at = 0;
        int ms = 0;
    };
    // The last raise: the rate before it, when, whether it went above the ceiling, the ceiling before it,
    // good seconds since.
    struct Raise {
        int from = 0;
        double at = 0;
        bool probe = false;
        std::optional<int> ceiling;
        int good = 0;
    };
    // A fall-back after a failed raise: the ceiling before it, and when.
    struct Tentative {
        std::optional<int> before;
        double at = 0;
    };

    int kbps = 32;
    int lossPercent = 0;  // expected loss for the encoder
    double loss = 0;      // smoothed loss fraction
    int goodSeconds = 0;
    std::vector<RoundTrip> roundTrips;  // of the last 10 s
    std::optional<int> ceiling;         // the highest rate the path is known to carry
    double ceilingSince = 0;
    double holdCeiling = 10.0;  // seconds at the ceiling before probing above it
    std::optional<Raise> raised;
    std::optional<Tentative> tentative;
    std::string reason = "start";  // why the rate last changed

    // What one second brought. Times are seconds of the media clock.
    struct Second {
        int limit = 0;  // the most allowed, kbit/s
        // The reception counts of the second; none when the other side does not report them.
        std::optional<VoiceReception::Counts> counts;
        int rtt = 0;  // ms
        bool noRoundTrip = false;
        bool lossHigh = false, lossSome = false;  // the session's own loss signals
        double now = 0;
    };
    // True when the rate changed.
    bool update(const Second& second);
    // The most allowed dropped below the rate: the rate follows it, and a pending raise and fall-back are
    // forgotten. True when the rate changed.
    bool limitTo(int limit);
};

}  // namespace kn
