#pragma once
// When the session video goes to AV1 and back: once a second, from the link evaluation's figures. No
// I/O: the session hands in what it knows and does what the answer says (switch, offer).
//
// On this system no AV1 sender exists and nothing here encodes AV1 in hardware, so a real run never
// switches; both facts are handed in, so the rules can be followed with either.

#include <optional>
#include <string>

namespace kn {

struct AV1Facts {
    bool screenMode = true;
    int viewerAV1 = 0;
    bool sendsAV1 = false;          // the WebRTC library has an AV1 sender
    bool encodesAV1InHardware = false;  // this computer encodes AV1 in hardware
    bool stableSignalling = true;
    std::optional<std::string> negotiatedCodec;
    double answeredAt = 0;
    bool codecRuns = false, videoPaused = false;
    double encodedFPS = 0, encodeMs = 0, encodedQP = 0;
    int encodedWidth = 0, encodedHeight = 0;
    double areaFactor = 1;
    double limit = 0;  // the effective upload limit, 0 for none
    bool slowLink = false;
    double linkScale = 2;
    bool scaledForEncoder = false;
    bool otherVideoRuns = false;  // another session of the same picture has its video running
    std::optional<int> presetFrameRate;  // none without a preset or a host controller
};

struct AV1Step {
    bool makeOffer = false;                 // the pending offer can go now
    std::optional<bool> switchTo;           // setAV1 with this and `reason`
    std::string reason;
    std::optional<std::string> declinedLog;  // the "not again" line when the viewer answered otherwise
};

class AV1Switch {
public:
    AV1Step evaluate(const AV1Facts& facts, double available, double now);
    // The switch was made: the counters start again. `offerNow` says whether the offer went at once.
    void switched(bool on, double now, bool offerNow);

    bool av1Preferred = false;
    double av1ChangedAt = -1000;
    bool av1GivenUp = false, av1OfferDue = false;
    int av1SlowSeconds = 0;
    double av1SlowAt = -1000;
    std::string av1SlowWhy;
    int av1FastSeconds = 0, av1BehindSeconds = 0, av1BehindTimes = 0;
    double av1OffAt = -1000;
    int av1VideoSeconds = 0;
    std::optional<double> hardwareEncodeMs;
};

}  // namespace kn
