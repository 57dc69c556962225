// The session's statistics once a second while WebRTC's connection is up: the bytes of every peer
// connection counted into the session's totals, and the route and picture figures read from the report
// (the route and its kind, the LAN address, the round trip, the picture's size, rate, codec and losses,
// and the rule that sends AV1 back when this computer decodes it too slowly). Reports are peer-made
// figures: a value of the wrong kind counts as absent, and nothing here trusts a counter to grow.

#include <cmath>

#include <fmt/format.h>

#include "connect/far_relay_probe.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

// One question at a time; a question the library never answers blocks the next for this long only.
constexpr auto kStatsPatience = std::chrono::seconds(10);

double number(const webrtc::StatsEntry* entry, const char* key) {
    if (!entry) return 0;
    auto value = entry->number(key);
    return value && std::isfinite(*value) ? *value : 0;
}

// A whole number of a figure, saturated so that a huge or negative value cannot overflow.
std::int64_t whole(double value) {
    if (!(value > -9.2e18)) return value > 0 ? INT64_MAX : (std::isnan(value) ? 0 : INT64_MIN);
    if (value >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(value);
}

std::string relayKey(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    auto rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find('?'));
    for (auto& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return rest;
}

}  // namespace

void ViewerController::startStatsTimer() {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    rtc.statsAskedAt.reset();
    rtc.statsTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [weak] {
        auto v = weak.lock();
        if (!v || !v->rtc.pc) return;
        // Measured on the dispatch clock, which a change of the wall clock does not move.
        const auto now = dispatch::now();
        if (v->rtc.statsAskedAt && now - *v->rtc.statsAskedAt <= kStatsPatience) return;
        v->rtc.statsAskedAt = now;
        std::weak_ptr<webrtc::PeerConnection> weakPC = v->rtc.pc;
        v->rtc.pc->getStats([weak, weakPC](webrtc::StatsReport report) {
            auto v = weak.lock();
            auto p = weakPC.lock();
            if (v && p) v->statisticsArrived(p, report);
        });
    });
}

void ViewerController::statisticsArrived(const std::shared_ptr<webrtc::PeerConnection>& pc, const webrtc::StatsReport& report) {
    countTransport(pc, report);
    if (pc != rtc.pc) return;
    rtc.statsAskedAt.reset();
    rtc.stats = readStatistics(report);
    changed("stats");
    updateVoiceRates();
    moveToOwnLink();
}

void ViewerController::countTransport(const std::shared_ptr<webrtc::PeerConnection>& pc, const webrtc::StatsReport& report) {
    double sent = 0, received = 0;
    bool any = false;
    for (const auto& entry : report.entries) {
        if (entry.type != "transport") continue;
        any = true;
        sent += number(&entry, "bytesSent");
        received += number(&entry, "bytesReceived");
    }
    if (!any) return;
    auto& counts = rtc.transportCounts;
    std::erase_if(counts, [](const Rtc::TransportCount& c) { return c.pc.expired(); });
    auto it = std::ranges::find_if(counts, [&](const Rtc::TransportCount& c) { return c.pc.lock() == pc; });
    if (it == counts.end()) it = counts.insert(counts.end(), Rtc::TransportCount{pc, 0, 0});
    // A counter that went back (a restarted transport) adds nothing until it passes the last count.
    if (sent > it->sent) rtc.totalSent += sent - it->sent;
    if (received > it->received) rtc.totalReceived += received - it->received;
    it->sent = std::max(it->sent, sent);
    it->received = std::max(it->received, received);
}

std::string ViewerController::describeCandidate(const webrtc::StatsEntry* candidate) {
    return candidate ? candidateText(*candidate) : "? ? ?:?";
}

ConnectionStats ViewerController::readStatistics(const webrtc::StatsReport& report) {
    ConnectionStats stats;
    stats.route = "—";
    stats.resolution = "—";
    stats.codec = "—";
    auto& r = rtc;

    // The picture's inbound statistics, by the receiving track's id.
    const webrtc::StatsEntry* inbound = nullptr;
    const auto& trackID = r.screenTrackID;
    if (trackID && !trackID->empty())
        for (const auto& entry : report.entries)
            if (entry.type == "inbound-rtp" && entry.text("kind") == "video" && entry.text("trackIdentifier") == *trackID) {
                inbound = &entry;
                break;
            }

    auto selected = selectedPair(report);
    if (selected.pair && selected.local) {
        const auto* local = selected.local;
        const auto* remote = selected.remote;
        const auto localType = local->text("candidateType");
        const auto remoteType = remote ? remote->text("candidateType") : std::nullopt;
        const bool relayed = localType == "relay" || remoteType == "relay";
        connect.route = relayed ? "relay" : "direct";
        if (relayed) {
            if (!r.webrtcRelayedSince) r.webrtcRelayedSince = dispatch::now();
        } else {
            r.webrtcRelayedSince.reset();
        }
        std::optional<std::string> kind;
        if (localType == "relay")
            if (auto url = local->text("url")) kind = connect.teamRelays.contains(relayKey(*url)) ? "team" : "shared";
        if (kind) connect.relayKind = kind;
        r.webrtcRelay = relayed ? std::optional<std::string>(kind.value_or("shared")) : std::nullopt;

        auto description = describeCandidate(local) + " → " + describeCandidate(remote);
        if (description != r.routeDescription) {
            r.routeDescription = description;
            log::write("viewer", "route " + description);
        }

        r.routeLANAddress.reset();
        if (localType == "host" && remoteType == "host") {
            auto address = remote->values.contains("address") ? remote->text("address") : remote->text("ip");
            if (address) {
                std::string lowered = *address;
                for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (!lowered.starts_with("fe80") && !lowered.starts_with("127.") && isLocalAddress(lowered))
                    r.routeLANAddress = *address;
            }
        }
        auto rtt = selected.pair->number("currentRoundTripTime");
        r.pairRTT = rtt && std::isfinite(*rtt) ? rtt : std::nullopt;

        if (localType == "relay") {
            if (r.farRelayOn && remoteType == "relay") {
                stats.route = "Relay (faster for this distance)";
            } else {
                std::string protocol = local->text("relayProtocol").value_or("udp");
                for (auto& c : protocol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                stats.route = "Relay via server (" + protocol + ")";
            }
        } else if (localType == "host") {
            stats.route = "Direct (LAN)";
        } else {
            stats.route = "Direct (peer-to-peer)";
        }
        if (own.ownWanted) stats.transport = ownLinkCarries() ? "KestrelonRTC" : "WebRTC";
        if (r.pairRTT) {
            stats.rttMs = whole(*r.pairRTT * 1000);
            channels.rttMs = static_cast<int>(std::clamp<std::int64_t>(*stats.rttMs, 0, INT32_MAX));
        }
    }

    if (inbound) {
        const auto width = whole(number(inbound, "frameWidth"));
        const auto height = whole(number(inbound, "frameHeight"));
        stats.resolution = fmt::format("{}×{}", width, height);
        if (r.shownDisplaySize && width > 0 && width + 8 < r.shownDisplaySize->first)
            stats.resolution += fmt::format(" (screen {}×{})", r.shownDisplaySize->first, r.shownDisplaySize->second);
        stats.fps = whole(number(inbound, "framesPerSecond"));

        const double at = inbound->timestampUs / 1e6;
        const double bytes = number(inbound, "bytesReceived");
        if (r.previousBytes && r.previousBytes->id == inbound->id && r.previousBytes->at < at &&
            bytes >= r.previousBytes->first)
            stats.mbps = (bytes - r.previousBytes->first) * 8 / (at - r.previousBytes->at) / 1e6;
        r.previousBytes = Rtc::Previous{inbound->id, bytes, 0, at};
        if (stats.mbps && !picture.screenCodec) videoRateMeasured(*stats.mbps * 1000, stats.fps);

        if (const double emitted = number(inbound, "jitterBufferEmittedCount"); emitted > 0)
            stats.jitterMs = whole(number(inbound, "jitterBufferDelay") / emitted * 1000);
        const double frames = number(inbound, "framesDecoded");
        if (frames > 0) stats.decodeMs = number(inbound, "totalDecodeTime") / frames * 1000;
        const double lost = number(inbound, "packetsLost"), received = number(inbound, "packetsReceived");
        stats.lost = whole(lost);
        stats.received = whole(received);
        if (r.previousPackets && r.previousPackets->id == inbound->id) {
            const double newLost = std::max(0.0, lost - r.previousPackets->first);
            const double newReceived = std::max(0.0, received - r.previousPackets->second);
            channels.recentLoss = newLost + newReceived > 0 ? newLost / (newLost + newReceived) : 0;
        }
        r.previousPackets = Rtc::Previous{inbound->id, lost, received, 0};

        std::string codec = "?";
        if (auto codecID = inbound->text("codecId"))
            if (const auto* entry = report.find(*codecID)) {
                codec = entry->text("mimeType").value_or("?");
                if (codec.starts_with("video/")) codec = codec.substr(6);
            }
        if (auto implementation = inbound->text("decoderImplementation")) codec += " (" + *implementation + ")";
        stats.codec = codec;
        checkAV1Speed(codec.starts_with("AV1"), number(inbound, "totalDecodeTime"), frames);
    }
    return stats;
}

void ViewerController::checkAV1Speed(bool av1, double decodeSeconds, double frames) {
    auto& r = rtc;
    if (r.av1DecodeBefore && frames - r.av1DecodeBefore->second > 5 && decodeSeconds >= r.av1DecodeBefore->first) {
        const double ms = (decodeSeconds - r.av1DecodeBefore->first) / (frames - r.av1DecodeBefore->second) * 1000;
        if (av1) {
            if (!r.av1SlowSent) {
                const double limit = r.otherDecodeMs ? std::clamp(*r.otherDecodeMs + 1, 4.0, 10.0) : 10.0;
                if (ms > limit) {
                    if (++r.av1SlowSeconds > 2) {
                        r.av1SlowSent = true;
                        log::write("viewer", fmt::format("AV1 decoded too slowly here ({:.1f} ms a frame, {:.1f} at most) – "
                                                         "the host goes back to H.264 or HEVC",
                                                         ms, limit));
                        sendToRemote({{"t", "av1-failed"}, {"why", "slow"}});
                    }
                } else {
                    r.av1SlowSeconds = 0;
                }
            }
        } else {
            r.otherDecodeMs = r.otherDecodeMs ? 0.2 * ms + 0.8 * *r.otherDecodeMs : ms;
            r.av1SlowSeconds = 0;
        }
    } else if (!av1) {
        r.av1SlowSeconds = 0;
    }
    r.av1DecodeBefore = std::make_pair(decodeSeconds, frames);
}

}  // namespace kn
