#pragma once
// The automatic choice between the own screen codec and video, as a controller that does no I/O: the
// viewer's controller hands it the time, the decoders' counters, the host's "activity" reports and the
// facts of the session on each 0.25-s tick, and it answers whether to switch and the line to log.
// Replayed timelines in the tests drive it on plain numbers.
//
// All times are monotonic seconds.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

// The host's "activity" reports of the last 4 s.
class HostActivity {
public:
    enum class State { calm, busy, noWaitFigures, none };
    struct Entry {
        double at = 0;
        std::int64_t frames = 0;
        double area = 0;
        std::optional<std::int64_t> waited;
        std::optional<double> busy;
    };
    struct Summary {
        double framesPerSecond = 0, areaPerSecond = 0, steadyArea = 0;
        State state = State::none;
    };
    // Reads one report. A report with a field of the wrong type is refused whole (false): nothing is
    // kept and the login flag stays. `login` is set to whether the report says the login window shows.
    bool note(const Json& message, double now, bool& login);
    Summary summary(double window, double now) const;
    void clear() { entries_.clear(); }
    const std::deque<Entry>& entries() const { return entries_; }

private:
    std::deque<Entry> entries_;
};

struct PriorityRow {
    double fpsFloor = 0;
    double tilesPerFrame = 0;
    double tileRateFloor = 0;
    double screenDivisor = 0;
    double calmWindow = 0;
    std::int64_t calmVideoFrames = 0;
};
// The row of "sessionPriority", clamped to 0…4.
PriorityRow priorityRow(std::int64_t priority);

class AutomaticPicture {
public:
    struct Counters {
        std::int64_t changedTiles = 0, framesShown = 0, bytesReceived = 0;
    };
    struct Sample {
        double at = 0;
        std::int64_t changedTiles = 0, codecFrames = 0, codecBytes = 0, videoFrames = 0;
    };
    struct Tick {
        double now = 0;
        bool zovuzIrevChosen = false;  // the technician chose the codec (else: automatic)
        bool screenCodec = false;
        bool loginWindow = false;
        Counters codec;
        std::int64_t videoFrames = 0;
        std::int64_t width = 0, height = 0;  // the remote picture in pixels
        std::int64_t priority = 0;
        bool relayed = false;
        std::optional<double> videoMovingKbps;
        std::uint8_t codecReduction = 0;
    };
    struct Outcome {
        std::optional<bool> toZovuzIrev;  // a switch, and to which kind
        std::string line;                 // what to log with it (diagnostic)
        bool always = false;              // the line is written without the operator switch too
    };

    // The choice starts (or starts again): samples and counts afresh.
    void start(double now, bool screenCodec, std::int64_t changedTiles);
    // A switch was made (by a tick's outcome or by the caller).
    void switched(double now, bool toZovuzIrev, std::int64_t changedTiles);
    Outcome tick(const Tick& in, const HostActivity& activity);
    void noteVideoKbps(double at, double kbps);
    // The hold-off after the switches of the last minute (as of the last tick).
    double holdOff() const;

    // State, for the tests and the statistics.
    std::deque<Sample> samples;
    double switchedAt = 0;
    std::vector<double> switches;
    int busy = 0, slowCodec = 0, moving = 0;
    struct PictureFrom {
        double at = 0;
        std::int64_t changedTiles = 0;
    };
    std::optional<PictureFrom> codecPictureFrom;
    std::vector<std::pair<double, double>> videoKbps;

private:
    Outcome codecTick(const Tick& in, const HostActivity& activity, const PriorityRow& row);
    Outcome videoTick(const Tick& in, const HostActivity& activity, const PriorityRow& row);
};

}  // namespace kn
