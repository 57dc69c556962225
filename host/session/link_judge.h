#pragma once
// Judges a session's link once a second from its statistics: the Internet video floor, the encoder's
// figures, round trips and loss (a slow link), and the picture scale the link allows. No I/O: every step
// takes the time and the figures as arguments and answers what the session should do, so that recorded
// timelines replay exactly.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/session/video_limits.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

struct EncoderSample {
    double frames = 0, seconds = 0, qp = 0;
    int width = 0, height = 0;
    std::string name;
};

struct RoundTripEntry {
    std::string id;
    double total = 0, count = 0, fractionLost = 0;
    bool pair = false;
};

// The figures one statistics report yields.
struct LinkSample {
    double available = 0, bytesSent = 0, framesSent = 0;
    std::optional<EncoderSample> encoder;
    std::vector<RoundTripEntry> roundTrips;
};

LinkSample readLinkSample(const webrtc::StatsReport& report);

// The area of the shown display relative to 2560 x 1440 points, within 0.25 ... 2; 1 without a width.
double pictureAreaFactor(double width, double height);

// What "uplinkSlow" should become for an estimate in kbit/s (nothing between 2500 and 6000).
std::optional<bool> uplinkFromEstimate(double kbps);

struct FloorChange {
    std::string reason;
    double value = 0;
};

struct ScaleChange {
    std::string reason;
    double scale = 2;
};

// What the picture-scale rules see besides the statistics.
struct PictureFacts {
    bool screenMode = true, qualityPreset = false, viewSizeReported = true;
    double pixelScale = 2;
    bool codecRuns = false, videoPaused = false;
    double areaFactor = 1;
    // Running counts of the capture (changed frames, frames handed) and of the encoders (replaced).
    std::int64_t changedTotal = 0, capturedTotal = 0, replacedTotal = 0;
};

class LinkJudge {
public:
    // Moves the Internet floor with the held estimate; `now` in seconds. Answers the change to apply
    // (through setVideoFloor) or nothing.
    std::optional<FloorChange> updateInternetFloor(LinkFacts& link, double available, double estimateStart,
                                                   bool codecRuns, bool videoPaused, double now);
    void noteEncoderSample(const EncoderSample& sample, double bytesSent, double now);
    // Round trips and loss of one sample; true when this sample declared the link slow.
    bool noteRoundTrips(LinkFacts& link, const std::vector<RoundTripEntry>& entries);
    // The scale rules; answers the change to make (through setLinkScale) or nothing.
    std::optional<ScaleChange> judgePictureScale(const LinkFacts& link, const PictureFacts& facts, double available,
                                                 double bytesSent, double framesSent, double now, double* sentBits = nullptr);
    // A new scale: the counters start again and the rules wait 10 s.
    void scaleSet(double scale, const std::string& reason, double now);

    // Floor.
    std::deque<std::pair<double, double>> estimateHistory;
    int floorPinnedSeconds = 0;
    double floorChangedAt = 0;
    // Round trips.
    std::map<std::string, std::pair<double, double>> roundTrips;
    double lastRTT = 0, lastLoss = 0;
    std::optional<double> shortestRTT;
    int linkSamples = 0, slowSamples = 0;
    // Encoder.
    struct Before {
        EncoderSample sample;
        double bytes = 0, at = 0;
    };
    std::optional<Before> encoderBefore;
    double encodedFPS = 0, encodeMs = 0, encodedQP = 0;
    std::string encoderName;
    std::pair<int, int> encodedSize{0, 0};
    // Picture scale.
    double linkScale = 2, linkScaleChangedAt = 0;
    bool scaledForEncoder = false;
    int videoSeconds = 0;
    int linkFullSeconds = 0, linkSlowSeconds = 0, linkFastSeconds = 0, linkFasterSeconds = 0, linkCalmSeconds = 0,
        encoderFullSeconds = 0, encoderCalmSeconds = 0;
    std::optional<double> videoBytesBefore, videoFramesBefore;
    std::optional<std::int64_t> changedBefore, capturedBefore, replacedBefore;

private:
    bool queueingOrLoss() const;
};

}  // namespace kn
