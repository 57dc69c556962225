// The session's once-a-second look at its link: statistics in, floor, slow link, encoder figures and
// picture scale out, through the link judge.

#include <fmt/format.h>

#include <sstream>

#include "account/account_store.h"
#include "connect/rtc/peer_connection_factory.h"
#include "connect/rtc/sdp_rewrite.h"
#include "connect/engine/rtc_session.h"
#include "connect/own/own_link.h"
#include "host/session/host_session.h"
#include "picture/lanes/screen_lanes_host.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

double seconds(dispatch::TimePoint at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

// The upper-cased name of the first codec of the video section, or nothing.
std::optional<std::string> firstVideoCodec(const std::string& sdp) {
    std::istringstream lines(sdp);
    std::string line, payload;
    bool inVideo = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            inVideo = line.starts_with("m=video ");
            if (inVideo) {
                std::istringstream words(line);
                std::string word;
                for (int i = 0; i < 4 && words >> word; ++i) payload = word;  // m=video port proto first-pt
            }
            continue;
        }
        if (inVideo && line.starts_with("a=rtpmap:" + payload + " ")) {
            auto name = line.substr(line.find(' ') + 1);
            name = name.substr(0, name.find('/'));
            for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

void HostSession::noteUplinkSpeed(bool slow, const std::string& reason) {
    auto& defaults = UserDefaults::standard();
    auto stored = defaults.object("uplinkSlow");
    if (stored && stored->is_boolean() && stored->get<bool>() == slow) return;
    log::write("host", fmt::format("this computer's upload {} ({})", slow ? "slow" : "fast", reason));
    (void)defaults.set("uplinkSlow", slow);
}

void HostSession::noteUplinkFromEstimate(const std::string& source, double kbps) {
    if (auto slow = uplinkFromEstimate(kbps)) noteUplinkSpeed(*slow, fmt::format("{}, {:.0f} kbit/s", source, kbps));
}

void HostSession::startLinkStatistics() {
    linkSince = dispatch::now();
    std::weak_ptr<HostSession> weak = weak_from_this();
    linkTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), 1s, [weak] {
        if (auto s = weak.lock()) s->linkTick();
    });
}

void HostSession::linkTick() {
    if (!pc) {
        linkTimer.cancel();
        return;
    }
    if (++figuresTick % 60 == 0 && !viaLAN) {
        updateOwnLinkTraffic();
        keepInterimFigures();
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    // The lanes' bytes, every ten seconds.
    if (++linkTicks % 10 == 0 && lanes)
        lanes->readLaneReports([weak](webrtc::StatsReport report, std::shared_ptr<webrtc::PeerConnection> lane) {
            auto s = weak.lock();
            if (s && s->traffic) s->traffic->addStatistics(report, *lane, true);
        });
    updateOwnLinkTraffic();
    std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
    pc->getStats([weak, weakPC](webrtc::StatsReport report) {
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (!s || !s->pc || s->pc != c) return;
        if (s->traffic) s->traffic->addStatistics(report, *c, false);
        s->evaluateLink(report);
    });
}

std::pair<std::uint64_t, std::uint64_t> HostSession::ownLinkBytes(OwnLink& link) {
    std::uint64_t sent = 0, received = 0;
    link.connection().withSession([&](rtc_session* session) { rtc_session_traffic(session, &sent, &received); });
    return {sent, received};
}

void HostSession::updateOwnLinkTraffic() {
    auto own = ownLink();
    if (!own || !traffic) return;
    if (trafficOwnLink.lock() != own) {
        trafficOwnLink = own;
        traffic->resetOwnCounters();
    }
    auto [sent, received] = ownLinkBytes(*own);
    auto outcome = ownOutcome();
    traffic->count(double(received), double(sent), outcome == "relay" || outcome == "tunnel", false);
}

void HostSession::keepInterimFigures() {
    SignalMessage::ByeStats stats;
    stats.route = route;
    auto own = ownOutcome();
    if (!own.empty()) stats.own = own;
    if (traffic) stats.data = traffic->summary();
    stats.diag = directDiagnosis->record().value_or(ByeDiag{});
    if (auto h = owner()) h->keepPendingFigures(*this, stats);
}

void HostSession::evaluateLink(const webrtc::StatsReport& report) {
    auto sample = readLinkSample(report);
    double now = seconds(dispatch::now());
    double a = sample.available;
    if (a > 0) {
        link.lastOutgoingBitrate = a;
        if (auto change = judge.updateInternetFloor(link, a, estimateStart, codecRuns(), videoPaused, now))
            setVideoFloor(change->reason, change->value);
        bool moved = std::fabs(a - estimateStart) > 0.01 * estimateStart;
        if (moved && ownLinkSendRate) ownLinkSendRate(a / 8);
        if (moved && effectiveUploadLimit() == 0 && !codecRuns() && sample.bytesSent > 0 &&
            dispatch::now() - linkSince >= 2s)
            noteUplinkFromEstimate("video estimate", a / 1000);
    }
    if (sample.encoder) judge.noteEncoderSample(*sample.encoder, sample.bytesSent, now);
    auto facts = PictureFacts{};
    if (auto h = owner()) facts = h->pictureFacts(*this);
    facts.screenMode = mode == Mode::screen;
    facts.viewSizeReported = viewSizeReported;
    facts.pixelScale = pixelScale;
    facts.codecRuns = codecRuns();
    facts.videoPaused = videoPaused;
    double sent = 0;
    if (auto change = judge.judgePictureScale(link, facts, a, sample.bytesSent, sample.framesSent, now, &sent))
        setLinkScale(change->reason, change->scale, a, sent);
    evaluateAV1(a);
    if (floorApplied) {
        bool high = link.onLAN || link.floorSeen || link.lastOutgoingBitrate >= 2'250'000;
        if (high != *floorApplied && lastPreset) applyVideoParameters(*lastPreset);
    }
    if (!sample.roundTrips.empty() && judge.noteRoundTrips(link, sample.roundTrips)) {
        if (operatorLogging())
            log::write("host", fmt::format("slow link (rtt {:.0f} ms, {:.0f} % lost): no minimum bitrate from now on",
                                           judge.lastRTT * 1000, judge.lastLoss * 100));
        if (lastPreset) applyVideoParameters(*lastPreset);
    }
}

void HostSession::setLinkScale(const std::string& reason, double scale, double available, double sentBits) {
    judge.scaleSet(scale, reason, seconds(dispatch::now()));
    if (operatorLogging())
        log::write("host", fmt::format("{} video {} ({}: estimate {:.0f} kbit/s, sent {:.0f})", id,
                                       scale < 1.5 ? "at Standard" : scale < 2 ? "at 1.5×" : "at full size", reason,
                                       available / 1000, sentBits / 1000));
    if (auto h = owner()) h->applyVideoQuality(*this);
    sendControl({{"t", "video-scale"}, {"scale", scale}});
}

void HostSession::evaluateAV1(double available) {
    AV1Facts f;
    f.screenMode = mode == Mode::screen;
    f.viewerAV1 = viewerAV1;
    static const bool sendsAV1 = factorySendsAV1();
    f.sendsAV1 = sendsAV1;
    f.encodesAV1InHardware = false;  // no AV1 encoder in hardware here
    if (!pc) return;
    f.stableSignalling = pc->signalingState() == webrtc::SignalingState::stable;
    f.negotiatedCodec = negotiatedCodec;
    f.answeredAt = seconds(answeredAt);
    f.codecRuns = codecRuns();
    f.videoPaused = videoPaused;
    f.encodedFPS = judge.encodedFPS;
    f.encodeMs = judge.encodeMs;
    f.encodedQP = judge.encodedQP;
    f.encodedWidth = judge.encodedSize.first;
    f.encodedHeight = judge.encodedSize.second;
    auto h = owner();
    if (h) {
        auto facts = h->pictureFacts(*this);
        f.areaFactor = facts.areaFactor;
        if (lastPreset) f.presetFrameRate = h->presetFrameRate(*this, *lastPreset);
    }
    f.limit = effectiveUploadLimit();
    f.slowLink = link.slowLink;
    f.linkScale = judge.linkScale;
    f.scaledForEncoder = judge.scaledForEncoder;
    auto step = av1.evaluate(f, available, seconds(dispatch::now()));
    if (step.makeOffer) makeOffer(pc);
    if (step.declinedLog && operatorLogging())
        log::write("host", fmt::format("{} AV1 asked for, the viewer answered {} – not again", id, *step.declinedLog));
    if (step.switchTo) setAV1(*step.switchTo, step.reason);
}

void HostSession::setAV1(bool on, const std::string& reason) {
    if (!videoTransceiver || !pc) return;
    bool stable = pc->signalingState() == webrtc::SignalingState::stable;
    av1.switched(on, seconds(dispatch::now()), stable);
    setVideoCodecPreferences(*videoTransceiver, prefersHEVC, on);
    if (operatorLogging()) log::write("host", fmt::format("{} AV1 {}: {}", id, on ? "on" : "off", reason));
    if (stable) makeOffer(pc);
}

void HostSession::codecNegotiated() {
    auto previous = negotiatedCodec;
    std::optional<std::string> now;
    if (videoTransceiver && pc)
        if (auto remote = pc->remoteDescription()) now = firstVideoCodec(remote->sdp);
    negotiatedCodec = now;
    answeredAt = dispatch::now();
    if (operatorLogging()) {
        if (previous && now != previous)
            log::write("host", fmt::format("{} video now {} (was {})", id, now.value_or("-"), *previous));
        log::write("host", fmt::format("{} negotiated {}", id, now.value_or("-")));
    }
    if (auto h = owner()) h->applyVideoQuality(*this);
}

}  // namespace kn
