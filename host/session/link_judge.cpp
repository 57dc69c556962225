#include "host/session/link_judge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kn {

namespace {

constexpr double kFloorStart = 1'500'000;
constexpr double kFloorProof = 2'250'000;

double numberOr0(const webrtc::StatsEntry& entry, const std::string& key) { return entry.number(key).value_or(0); }

std::int64_t growth(std::int64_t now, std::optional<std::int64_t>& before) {
    std::int64_t grown = before ? std::max<std::int64_t>(now - *before, 0) : 0;
    before = now;
    return grown;
}

}  // namespace

LinkSample readLinkSample(const webrtc::StatsReport& report) {
    LinkSample sample;
    for (const auto& entry : report.entries) {
        auto kind = entry.text("kind").value_or("");
        if (entry.type == "remote-inbound-rtp" && kind == "video") {
            sample.roundTrips.push_back({entry.id, numberOr0(entry, "totalRoundTripTime"),
                                         numberOr0(entry, "roundTripTimeMeasurements"), numberOr0(entry, "fractionLost"), false});
        } else if (entry.type == "candidate-pair" && entry.values.value("nominated", false) == true) {
            sample.roundTrips.push_back({entry.id, numberOr0(entry, "totalRoundTripTime"),
                                         numberOr0(entry, "responsesReceived"), 0, true});
            sample.available = std::max(sample.available, numberOr0(entry, "availableOutgoingBitrate"));
        } else if (entry.type == "outbound-rtp" && kind == "video" && std::isfinite(numberOr0(entry, "frameWidth")) &&
                   std::isfinite(numberOr0(entry, "frameHeight"))) {
            sample.bytesSent += numberOr0(entry, "bytesSent");
            sample.framesSent += numberOr0(entry, "framesSent");
            sample.encoder = EncoderSample{numberOr0(entry, "framesEncoded"),
                                           numberOr0(entry, "totalEncodeTime"),
                                           numberOr0(entry, "qpSum"),
                                           static_cast<int>(numberOr0(entry, "frameWidth")),
                                           static_cast<int>(numberOr0(entry, "frameHeight")),
                                           entry.text("encoderImplementation").value_or("")};
        }
    }
    return sample;
}

double pictureAreaFactor(double width, double height) {
    if (!(width > 0)) return 1;
    return std::clamp(width * height / 3'686'400, 0.25, 2.0);
}

std::optional<bool> uplinkFromEstimate(double kbps) {
    if (kbps >= 2500 && kbps <= 6000) return std::nullopt;
    return kbps < 2500;
}

std::optional<FloorChange> LinkJudge::updateInternetFloor(LinkFacts& link, double a, double estimateStart, bool codecRuns,
                                                          bool videoPaused, double now) {
    if (codecRuns || videoPaused || link.onLAN || a <= 0 || std::fabs(a - estimateStart) <= 0.01 * estimateStart)
        return std::nullopt;
    estimateHistory.emplace_back(now, a);
    while (!estimateHistory.empty() && estimateHistory.front().first < now - 60) estimateHistory.pop_front();
    if (a <= 1.1 * link.internetFloor) {
        if (floorPinnedSeconds++ >= 7) {
            floorPinnedSeconds = 0;
            estimateHistory.clear();
            link.floorSeen = false;
            return FloorChange{"the estimate sat at it", kFloorStart};
        }
    } else {
        floorPinnedSeconds = 0;
    }
    double held = 0, target = kFloorStart;
    if (estimateHistory.size() > 4) {
        for (std::size_t j = 4; j < estimateHistory.size(); ++j) {
            if (!(estimateHistory[j].first < estimateHistory[j - 4].first + 6.5)) continue;
            double least = estimateHistory[j].second;
            for (std::size_t k = j - 4; k < j; ++k) least = std::min(least, estimateHistory[k].second);
            held = std::max(held, least);
        }
        if (held >= kFloorProof) link.floorSeen = true;
        target = std::min(std::max(0.2 * held, kFloorStart), 8'000'000.0);
    }
    if (std::fabs(target - link.internetFloor) >= link.internetFloor / 3 &&
        (target < link.internetFloor || now - floorChangedAt >= 10))
        return FloorChange{fmt::format("the link held {:.0f} kbit/s", held / 1000), target};
    return std::nullopt;
}

void LinkJudge::noteEncoderSample(const EncoderSample& s, double bytesSent, double now) {
    encoderName = s.name;
    encodedSize = {s.width, s.height};
    if (encoderBefore && encoderBefore->sample.name == s.name && encoderBefore->sample.frames <= s.frames &&
        encoderBefore->at < now) {
        double delta = s.frames - encoderBefore->sample.frames;
        encodedFPS = delta / (now - encoderBefore->at);
        encodeMs = delta > 0 ? (s.seconds - encoderBefore->sample.seconds) / delta * 1000 : 0;
        encodedQP = delta > 0 ? (s.qp - encoderBefore->sample.qp) / delta : 0;
    } else {
        encodedFPS = encodeMs = encodedQP = 0;
    }
    encoderBefore = Before{s, bytesSent, now};
}

bool LinkJudge::noteRoundTrips(LinkFacts& link, const std::vector<RoundTripEntry>& entries) {
    std::optional<double> rtt;
    double loss = 0;
    for (const auto& entry : entries) {
        auto [total, count] = roundTrips.contains(entry.id) ? roundTrips[entry.id] : std::pair{0.0, 0.0};
        roundTrips[entry.id] = {entry.total, entry.count};
        if (!(entry.count > count)) continue;
        double time = (entry.total - total) / (entry.count - count);
        rtt = std::max(rtt.value_or(time), time);
        if (!entry.pair) loss = std::max(loss, entry.fractionLost);
    }
    if (!rtt) return false;
    lastRTT = *rtt;
    lastLoss = loss;
    if (*rtt > 0) shortestRTT = std::min(shortestRTT.value_or(*rtt), *rtt);
    ++linkSamples;
    if (link.slowLink || linkSamples <= 4) return false;
    slowSamples = *rtt > 0.4 || loss > 0.1 ? slowSamples + 1 : 0;
    if (slowSamples < 3) return false;
    link.slowLink = true;
    return true;
}

bool LinkJudge::queueingOrLoss() const { return lastRTT > shortestRTT.value_or(lastRTT) + 0.05 || lastLoss >= 0.02; }

std::optional<ScaleChange> LinkJudge::judgePictureScale(const LinkFacts&, const PictureFacts& f, double a, double bytes,
                                                        double frames, double now, double* sentBits) {
    double sent = videoBytesBefore ? 8 * std::max(bytes - *videoBytesBefore, 0.0) : 0;
    videoBytesBefore = bytes;
    bool hadFrames = videoFramesBefore.has_value();
    double framesOut = hadFrames ? std::max(frames - *videoFramesBefore, 0.0) : 0;
    videoFramesBefore = frames;
    if (sentBits) *sentBits = sent;
    auto changed = growth(f.changedTotal, changedBefore);
    auto captured = growth(f.capturedTotal, capturedBefore);

    if (!f.screenMode || f.qualityPreset || !f.viewSizeReported || f.pixelScale <= 1) {
        if (linkScale < 2) return ScaleChange{"not for this picture", 2};
        return std::nullopt;
    }
    if (f.codecRuns || f.videoPaused || a <= 0) {
        videoBytesBefore.reset();
        videoFramesBefore.reset();
        linkFullSeconds = linkSlowSeconds = encoderFullSeconds = 0;
        return std::nullopt;
    }
    ++videoSeconds;
    double w = f.areaFactor;
    bool heldBack = hadFrames && framesOut < std::min(0.75 * changed, 40.0);
    bool busy = sent >= 0.5 * a && changed >= 10 && (queueingOrLoss() || heldBack);
    linkFullSeconds = busy && a < 16'000'000 * w ? linkFullSeconds + 1 : 0;
    linkSlowSeconds = busy && a < 3'000'000 * w ? linkSlowSeconds + 1 : 0;
    linkFastSeconds = a >= 5'000'000 * w ? linkFastSeconds + 1 : 0;
    linkFasterSeconds = a >= 24'000'000 * w ? linkFasterSeconds + 1 : 0;
    linkCalmSeconds = changed < 2 ? linkCalmSeconds + 1 : 0;
    auto replaced = growth(f.replacedTotal, replacedBefore);
    double most = static_cast<double>(std::max(changed, captured));
    encoderFullSeconds = hadFrames && a >= 16'000'000 * w && !queueingOrLoss() && most >= 40 && framesOut < 0.8 * most &&
                                 20.0 * replaced >= most
                             ? encoderFullSeconds + 1
                             : 0;
    encoderCalmSeconds = changed <= 1 && captured <= 10 ? encoderCalmSeconds + 1 : 0;

    double s = linkScale;
    bool settled = now - linkScaleChangedAt >= 10;
    if (!settled) return std::nullopt;
    if (s > 1 && videoSeconds >= 8 && linkSlowSeconds >= 3) return ScaleChange{"slow link", 1};
    if (s == 2 && videoSeconds >= 8 && linkFullSeconds >= 3) return ScaleChange{"link full", 1.5};
    if (s > 1 && videoSeconds >= 5 && encoderFullSeconds >= 3) return ScaleChange{"encoder full", s == 2 ? 1.5 : 1};
    if (s < 2 && (scaledForEncoder ? encoderCalmSeconds >= 5 : linkCalmSeconds >= 30)) return ScaleChange{"picture at rest", 2};
    if (s == 1 && linkFastSeconds >= 10 && !scaledForEncoder) return ScaleChange{"faster link", 1.5};
    if (s == 1.5 && linkFasterSeconds >= 10 && !scaledForEncoder) return ScaleChange{"faster link", 2};
    return std::nullopt;
}

void LinkJudge::scaleSet(double scale, const std::string& reason, double now) {
    linkScale = scale;
    linkScaleChangedAt = now;
    linkFullSeconds = linkSlowSeconds = linkFastSeconds = linkFasterSeconds = linkCalmSeconds = encoderFullSeconds =
        encoderCalmSeconds = 0;
    scaledForEncoder = scale < 2 && reason == "encoder full";
}

}  // namespace kn
