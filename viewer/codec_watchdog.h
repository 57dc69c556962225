#pragma once
// The watch over the own screen codec's first picture after it was turned on, as a controller that does
// no I/O: it is told when the codec came on, when a picture was shown and the bytes received so far,
// and answers once a second whether to restart the codec (with or without the stored tiles) or give
// up for video. Also the first picture's link rate.
//
// Intervals are measured on the monotonic clock (seconds): a step of the wall clock must neither
// restart a good picture nor silence the watch. None of these times is stored or sent.

#include <cstdint>
#include <optional>
#include <string>

namespace kn {

class CodecWatchdog {
public:
    enum class Action { none, restart, video };
    struct Outcome {
        Action action = Action::none;
        bool withoutStore = false;  // a restart asks for the picture without the stored tiles
        std::string line;           // always logged
    };

    // The codec came on at `now` with `bytes` received by the decoders so far.
    void codecOn(double now, std::int64_t bytes);
    // A codec picture was shown.
    void presented(double now) { lastPresent = now; }
    // Once a second while the codec is on, the session connected and the picture wanted.
    Outcome tick(double now, std::int64_t bytes);

    std::optional<double> codecOnAt;
    double lastPresent = -1e300;
    std::int64_t watchBytes = 0;
    double watchBytesAt = -1e300;
    int restarts = 0;
    bool withoutStore = false;
};

// The first picture's transfer rate: none below the thresholds (under 60,000 bytes, or under 0.3 s with
// fewer than 200,000 bytes), else kbit/s.
std::optional<double> firstPictureKbps(std::int64_t bytes, double seconds);

}  // namespace kn
