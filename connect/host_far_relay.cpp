#include "connect/host_far_relay.h"

#include <fmt/format.h>

#include "connect/ice_candidate_lines.h"
#include "platform/log/log.h"

namespace kn {

namespace {

std::optional<std::string> textOf(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

}  // namespace

void HostFarRelay::handleFarProbe(const Json& message) {
    if (!message.is_object() || message.empty()) return;
    auto t = textOf(message, "t");
    if (!t) return;
    std::string kind = textOf(message, "kind").value_or("");
    if (*t == "far-probe") {
        if (auto old = farProbes.find(kind); old != farProbes.end()) {
            auto answerer = std::move(old->second);
            farProbes.erase(old);
            answerer->close();
        }
        std::shared_ptr<FarRelayAnswerer> answerer;
        auto sdp = textOf(message, "sdp");
        if (sdp && factory) {
            std::weak_ptr<HostFarRelay> weak = weak_from_this();
            answerer = FarRelayAnswerer::create(factory, kind, iceServers, *sdp, [weak](const Json& m) {
                auto self = weak.lock();
                if (self && self->sendControl) self->sendControl(m);
            });
        }
        if (answerer) {
            farProbes[kind] = std::move(answerer);
        } else {
            log::line(fmt::format("Kestrelon host: {} far relay check: no {} probe made here", id, kind));
            if (sendControl) sendControl(Json{{"t", "far-probe-answer"}, {"kind", kind}, {"error", "none"}});
        }
    } else if (*t == "far-probe-ice") {
        if (auto answerer = farProbes.find(kind); answerer != farProbes.end()) answerer->second->addRemoteCandidate(message);
    } else if (*t == "far-probe-end") {
        closeFarProbes();
    }
}

void HostFarRelay::closeFarProbes() {
    for (auto& [kind, answerer] : std::exchange(farProbes, {})) answerer->close();
}

bool HostFarRelay::connectionUsable() const { return pc && pc->connectionState() != webrtc::ConnectionState::closed; }

void HostFarRelay::restart() {
    if (restartIce)
        restartIce();
    else
        pc->restartIce();
}

void HostFarRelay::startAtFarRelay() {
    if (farRelaySince || !connectionUsable() || mode != "screen") return;
    auto servers = farRelayServers(iceServers);
    std::string reason;
    if (servers.empty()) {
        reason = "this computer was given none";
    } else {
        auto configuration = pc->configuration();
        configuration.iceServers = iceServerObjects(servers);
        configuration.transportPolicy = webrtc::TransportPolicy::relay;
        if (!pc->setConfiguration(configuration)) reason = "WebRTC refused its servers";
    }
    if (!reason.empty()) {
        log::line(fmt::format("Kestrelon host: {} asked to start at the far relay: {}", id, reason));
        farRelayRefused = true;
        return;
    }
    double since = mediaClockNow();
    farRelaySince = since;
    if (setLaneServers) setLaneServers(servers, true);
    laneICE = servers;
    laneFarRelay = true;
    auto remote = pc->remoteDescription();
    farRelayStaleUfrag = remote ? connect::iceUfrag(remote->sdp) : std::nullopt;
    farRelayAwaitsAnswer = !remote.has_value();
    restart();
    log::line(fmt::format("Kestrelon host: {} starts at the far relay (faster than the direct path for this distance, as the technician's Mac measured)", id));
    if (changed) changed();
    std::weak_ptr<HostFarRelay> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(watchDelay, [weak, since] {
        if (auto self = weak.lock()) self->checkFarRelayConnection(since);
    });
}

void HostFarRelay::answerApplied(const std::string& sdp) {
    if (!farRelayAwaitsAnswer) return;
    farRelayAwaitsAnswer = false;
    farRelayStaleUfrag = connect::iceUfrag(sdp);
}

void HostFarRelay::checkFarRelayConnection(double since) {
    if (farRelaySince == since && pc && pc->connectionState() != webrtc::ConnectionState::connected)
        leaveFarRelay("no connection at the far relay");
}

void HostFarRelay::leaveFarRelay(std::optional<std::string> why) {
    if (!connectionUsable()) return;
    bool wasAtFarRelay = farRelaySince.has_value();
    farRelaySince.reset();
    applyAllServers(*pc, iceServers);
    if (setLaneServers) setLaneServers(iceServers, false);
    laneICE = iceServers;
    laneFarRelay = false;
    if (wasAtFarRelay && changed) changed();
    if (!wasAtFarRelay && route != "relay") return;
    log::line(fmt::format("Kestrelon host: {} every way again after the far relay ({}): an ICE restart", id, why.value_or("-")));
    if (addConnectionEvent) addConnectionEvent("ICE restart (every way again after the far relay)");
    std::weak_ptr<HostFarRelay> weak = weak_from_this();
    if (pc->signalingState() == webrtc::SignalingState::stable)
        restart();
    else
        dispatch::mainQueue().asyncAfter(retryInterval, [weak] {
            if (auto self = weak.lock()) self->retryIceRestart(0);
        });
    for (auto delay : {std::chrono::seconds(5), std::chrono::seconds(15)})
        dispatch::mainQueue().asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) self->nudgeLanes();
        });
}

void HostFarRelay::retryIceRestart(int n) {
    if (!connectionUsable() || farRelaySince) return;
    if (pc->signalingState() == webrtc::SignalingState::stable) {
        restart();
        return;
    }
    if (n > lastRetry) return;
    std::weak_ptr<HostFarRelay> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(retryInterval, [weak, n] {
        if (auto self = weak.lock()) self->retryIceRestart(n + 1);
    });
}

void HostFarRelay::nudgeLanes() {
    if (!farRelaySince && route == "direct" && viewerRestartsLanes && laneStatistics) laneStatistics();
}

bool HostFarRelay::isStaleAtFarRelay(const std::string& candidateLine) const {
    if (!farRelaySince) return false;
    auto candidate = connect::parseCandidate(candidateLine);
    if (!candidate) return false;
    if (candidate->type != "relay") return true;
    return candidate->ufrag && farRelayStaleUfrag && *candidate->ufrag == *farRelayStaleUfrag;
}

void HostFarRelay::reportFarRelayRefusal() {
    if (!farRelayRefused) return;
    farRelayRefused = false;
    if (sendControl) sendControl(Json{{"t", "far-relay"}, {"on", false}, {"why", "none"}});
}

}  // namespace kn
