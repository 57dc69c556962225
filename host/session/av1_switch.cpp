#include "host/session/av1_switch.h"

#include <fmt/format.h>

#include <algorithm>

namespace kn {

AV1Step AV1Switch::evaluate(const AV1Facts& f, double a, double now) {
    AV1Step step;
    if (av1OfferDue && f.stableSignalling) {
        av1OfferDue = false;
        step.makeOffer = true;
    }
    if (!f.screenMode || f.viewerAV1 < 1 || !(f.sendsAV1 && f.encodesAV1InHardware) || av1GivenUp) return step;
    bool isAV1 = f.negotiatedCodec == "AV1";
    if (!isAV1 && av1Preferred && f.answeredAt > av1ChangedAt && now - av1ChangedAt > 5) {
        step.declinedLog = f.negotiatedCodec.value_or("-");
        av1GivenUp = true;
        step.switchTo = false;
        step.reason = "the viewer took another codec";
        return step;
    }
    if (f.codecRuns || f.videoPaused) {
        av1FastSeconds = av1BehindSeconds = 0;
        return step;
    }
    ++av1VideoSeconds;
    double av1Threshold = 25'000'000 * f.areaFactor, fastThreshold = 40'000'000 * f.areaFactor;
    bool hardwareCodec = f.negotiatedCodec == "H264" || f.negotiatedCodec == "H265";
    bool pressure = hardwareCodec && f.encodedFPS >= 10 && f.encodedQP >= 22 && a > 0 && a < av1Threshold && av1VideoSeconds >= 10;
    std::optional<std::string> why;
    if (f.limit > 0 && f.limit <= av1Threshold) why = "a data limit";
    else if (f.slowLink) why = "a slow link";
    else if (f.linkScale < 2 && !f.scaledForEncoder) why = fmt::format("its picture at {:.1f}×", f.linkScale);
    else if (pressure) why = fmt::format("{} at QP {:.0f}", f.negotiatedCodec == "H265" ? "HEVC" : "H.264", f.encodedQP);
    if (why) av1SlowWhy = *why;
    bool fast = !why && (f.limit == 0 || f.limit > fastThreshold) && a > fastThreshold;

    if (isAV1) {
        if (!av1Preferred) return step;
        if (f.otherVideoRuns) {
            av1OffAt = now;
            step.switchTo = false;
            step.reason = "another technician takes the same video";
            return step;
        }
        double rate = f.presetFrameRate ? std::max(*f.presetFrameRate, 1) : 30;
        double budget = 1000 / rate;
        double allowed = hardwareEncodeMs.value_or(0.4 * budget);
        double limit = allowed + 2;
        if (now - f.answeredAt >= 3 && f.encodedFPS >= 5 && f.encodeMs > limit) {
            av1BehindSeconds += f.encodeMs > std::max(0.8 * budget, 1.5 * limit) ? 3 : 1;
            if (av1BehindSeconds >= 3) {
                av1OffAt = now;
                bool givenUp = ++av1BehindTimes >= 2;
                if (givenUp) av1GivenUp = true;
                step.switchTo = false;
                step.reason = fmt::format("this computer doesn't keep up ({:.0f} fps, {:.1f} ms a frame, {:.1f} at most){}",
                                          f.encodedFPS, f.encodeMs, limit, givenUp ? " – not again" : "");
                return step;
            }
        } else {
            av1BehindSeconds = 0;
        }
        if (fast) {
            if (++av1FastSeconds >= 20 && now - av1ChangedAt >= 30) {
                step.switchTo = false;
                step.reason = "the link is fast again";
            }
        } else {
            av1FastSeconds = 0;
        }
        return step;
    }
    if (hardwareCodec && f.encodedFPS >= 10 && f.encodeMs > 0)
        hardwareEncodeMs = hardwareEncodeMs ? 0.2 * f.encodeMs + 0.8 * *hardwareEncodeMs : f.encodeMs;
    if (av1Preferred || now - av1OffAt < 120) return step;
    if (why) {
        ++av1SlowSeconds;
        av1SlowAt = now;
    } else if (a >= av1Threshold || now - av1SlowAt > 60) {
        av1SlowSeconds = 0;
    }
    int rate = f.presetFrameRate.value_or(30);
    if (av1SlowSeconds >= 5 && now - av1ChangedAt >= 30 && f.encodedWidth >= 1 && f.encodedWidth <= 2560 &&
        f.encodedHeight <= 1600 && rate <= 60 && !f.otherVideoRuns) {
        double shown = f.limit > 0 && a > 0 ? std::min(f.limit, a) : f.limit > 0 ? f.limit : a;
        step.switchTo = true;
        step.reason = fmt::format("the link limits the picture ({}, {:.0f} kbit/s)", av1SlowWhy, shown / 1000);
    }
    return step;
}

void AV1Switch::switched(bool on, double now, bool offerNow) {
    av1Preferred = on;
    av1ChangedAt = now;
    av1SlowSeconds = av1FastSeconds = av1BehindSeconds = 0;
    if (!offerNow) av1OfferDue = true;
}

}  // namespace kn
