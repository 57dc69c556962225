// Which route the connection took, how the session adapts to it, the look for a direct path while it
// is relayed, and the ICE restarts: spaced, during an outage and after a network change.

#include <fmt/format.h>

#include "account/account_store.h"
#include "app/foundation/connection_events.h"
#include "connect/host_far_relay.h"
#include "connect/rtc/peer_connection_factory.h"
#include "connect/rtc/host_first.h"
#include "host/session/host_session.h"
#include "picture/lanes/screen_lanes_host.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

double HostSession::mediaNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

double HostSession::applyViewSize(const SignalData::View& view) {
    viewSize = view.w > 0 && view.h > 0 ? std::optional(std::pair{view.w, view.h}) : std::nullopt;
    viewSizeReported = true;
    pixelScale = view.scale ? std::clamp(*view.scale, 0.5, 2.0) : view.retina ? 2 : 1;
    requestSaidScale = view.scale.has_value();
    return pixelScale;
}

void HostSession::startRouteReadings() {
    readRoute();
    std::weak_ptr<HostSession> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(100ms, [weak] {
        if (auto s = weak.lock(); s && !s->connectionRTT) s->readRoute();
    });
    dispatch::mainQueue().asyncAfter(2500ms, [weak] {
        if (auto s = weak.lock()) s->readRoute();
    });
    routeTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), 10s, [weak] {
        if (auto s = weak.lock()) s->readRoute();
    });
}

void HostSession::readRoute() {
    if (!pc) {
        routeTimer.cancel();
        return;
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    auto mapped = mappedCandidates;
    pc->getStats([weak, mapped](webrtc::StatsReport report) {
        // The lanes keep the connection's current path.
        if (auto path = RTCPath::fromStats(report))
            dispatch::mainQueue().async([weak, path] {
                auto s = weak.lock();
                if (!s) return;
                if (s->lanes) s->lanes->setPath(path);
                if (s->files) s->files->passPath(*path);
            });
        auto reading = kn::readRoute(report, mapped);
        if (!reading) return;
        auto s = weak.lock();
        if (!s) return;
        if (!reading->direct) {
            s->directDiagnosis->noteICE(report);
            if (s->farRelaySince) s->directDiagnosis->noteChosen("far-relay");
            s->directDiagnosis->start(s->iceServers, "host");
        }
        s->applyRoute(*reading);
    });
}

void HostSession::applyRoute(const RouteReading& reading) {
    if (reading.portTaken && !portTaken) portTaken = reading.portTaken;
    auto previous = route;
    route = reading.direct ? "direct" : "relay";
    if (reading.description != routeDescribed) {
        routeDescribed = reading.description;
        if (operatorLogging()) log::write("host", fmt::format("{} route {}", id, reading.description));
    }
    if (route != previous) {
        if (codec) codec->setRelayed(!reading.direct);
        if (auto h = owner()) h->applyVideoQuality(*this);
    }
    if (previous == "relay" && reading.direct) direct.nextDirectTry = 0;
    checkDirectLook();
    auto fastBounds = [this] {
        if (link.lastOutgoingBitrate < 6'000'000 && pc) applyEstimateBounds();
    };
    if (reading.isPrivate && !link.privateRoute) {
        link.privateRoute = true;
        fastBounds();
    }
    if (judge.linkSamples == 0 && reading.rtt && *reading.rtt >= 0) connectionRTT = std::max(*reading.rtt, 0.0005);
    bool fast = judge.linkSamples <= 0 ? connectionRTT && *connectionRTT < 0.02 : judge.lastRTT < 0.05;
    bool lan = reading.isPrivate && fast && !link.slowLink;
    if (lan != link.onLAN) {
        link.onLAN = lan;
        log::write("host", fmt::format("route {}", lan ? "LAN (8 to 2× preset Mbit/s)" : "not LAN"));
        if (lan) fastBounds();
        if (lastPreset) applyVideoParameters(*lastPreset);
    }
}

void HostSession::makeFarRelay() {
    if (!pc) return;
    auto part = std::make_shared<HostFarRelay>();
    part->id = id;
    part->mode = mode == Mode::screen ? "screen" : mode == Mode::files ? "files" : mode == Mode::terminal ? "terminal" : "call";
    part->pc = pc;
    part->iceServers = iceServers;
    part->factory = sharedFactory();
    std::weak_ptr<HostSession> weak = weak_from_this();
    part->sendControl = [weak](const Json& message) {
        if (auto s = weak.lock()) s->sendControl(message);
    };
    part->setLaneServers = [weak](const std::vector<IceServerConfig>& servers, bool relayOnly) {
        if (auto s = weak.lock(); s && s->lanes) s->lanes->setLaneServers(servers, relayOnly);
    };
    part->laneStatistics = [weak] {
        if (auto s = weak.lock(); s && s->lanes) s->lanes->laneStatistics();
    };
    part->addConnectionEvent = [](const std::string& event) { ConnectionEvents::shared().add(event); };
    part->changed = [weak] {
        auto s = weak.lock();
        if (!s || !s->farRelay) return;
        s->farRelaySince = s->farRelay->farRelaySince;
        // On the far relay the diagnosis says so (the session looks for no direct path there).
        if (s->farRelaySince && s->route == "relay") s->directDiagnosis->noteChosen("far-relay");
    };
    farRelay = std::move(part);
    leaveFarRelay = [weak](std::optional<std::string> why) {
        auto s = weak.lock();
        if (!s || !s->farRelay) return;
        s->shareWithFarRelay();
        s->farRelay->leaveFarRelay(std::move(why));
    };
}

void HostSession::shareWithFarRelay() {
    if (!farRelay) return;
    farRelay->route = route;
    farRelay->viewerRestartsLanes = viewerRestartsLanes;
    farRelay->iceServers = iceServers;
}

void HostSession::takeFarProbe(const Json& message) {
    if (!farRelay) return;
    shareWithFarRelay();
    farRelay->handleFarProbe(message);
}

void HostSession::farRelayEnded(const std::optional<std::string>& why) {
    if (leaveFarRelay) return leaveFarRelay(why);
    if (!farRelaySince) return;
    farRelaySince.reset();
    // The reason comes from the viewer: only a short piece of it goes into the log.
    std::string reason = why ? why->substr(0, 80) : std::string("no reason given");
    log::write("host", fmt::format("{} far relay ended ({})", id, reason));
}

void HostSession::checkDirectLook() {
    if (!pc || pc->connectionState() != webrtc::ConnectionState::connected || farRelaySince) return;
    if (direct.answerOverdue(mediaNow()) && pc->signalingState() == webrtc::SignalingState::haveLocalOffer) {
        log::write("host", fmt::format("{} no answer to the look for a direct path: taken back", id));
        pc->rollback([](Result<void>) {});
    }
    if (viewerRestartsLanes && lanes) {
        std::weak_ptr<HostSession> weak = weak_from_this();
        if (lanes->countRelayedLanes([weak](int relayed) {
                if (auto s = weak.lock()) s->lookForDirectPath(relayed);
            }))
            return;
    }
    lookForDirectPath(0);
}

void HostSession::lookForDirectPath(int relayedLanes) {
    if (!pc || pc->connectionState() != webrtc::ConnectionState::connected) return;
    double now = mediaNow();
    std::optional<bool> relayed;
    if (route) relayed = *route == "relay";
    bool wasRelayed = direct.relayedSince.has_value();
    auto step = direct.look(now, relayed, relayedLanes, portTaken.has_value(), hostFirst, viewerRestartsLanes);
    if (step.directAgain && wasRelayed) log::write("host", fmt::format("{} direct again", id));
    if (step.hostFirstNow) {
        std::optional<std::string> address;
        if (!mappedCandidates.empty()) address = mappedCandidates.begin()->substr(0, mappedCandidates.begin()->find(':'));
        markHostFirstNetwork(address);
        if (lanes) lanes->setHostFirst(true);
        if (files) files->passHostFirst(true);
        log::write("host", fmt::format("{} the technician's checks took this computer's mapped port ({} seen): it checks first now",
                                       id, *portTaken));
    }
    if (step.lookTry) {
        log::write("host", fmt::format("{} through a relay for {:.0f} s: looking for a direct path (try {})", id,
                                       step.relayedFor, *step.lookTry));
        ConnectionEvents::shared().add("ICE restart (looking for a direct path)");
    }
    if (step.restartSession) pc->restartIce();
    if (step.restartLanes && restartRelayedLanes) restartRelayedLanes();
}

void HostSession::restartICE(const std::string& reason) {
    if (!pc) return;
    auto state = pc->connectionState();
    if (state == webrtc::ConnectionState::connected || state == webrtc::ConnectionState::closed) return;
    switch (restarts.request(mediaNow())) {
    case RestartSpacing::Decision::dropped: return;
    case RestartSpacing::Decision::deferred: {
        std::weak_ptr<HostSession> weak = weak_from_this();
        std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
        auto delay = std::chrono::duration<double>(restarts.dueAt() - mediaNow());
        dispatch::mainQueue().asyncAfter(std::chrono::duration_cast<dispatch::Duration>(delay), [weak, weakPC, reason] {
            auto s = weak.lock();
            if (!s || !s->pc || s->pc != weakPC.lock()) return;
            s->restarts.deferredRuns();
            s->restartICE(reason);
        });
        return;
    }
    case RestartSpacing::Decision::now:
        ConnectionEvents::shared().add("ICE restart" + reason);
        pc->restartIce();
        return;
    }
}

void HostSession::watchOutage(const std::shared_ptr<webrtc::PeerConnection>& connection, int count, double start, double offset) {
    if (offset > 26) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = connection;
    auto delay = std::chrono::duration<double>(std::max(start + offset - mediaNow(), 0.0));
    dispatch::mainQueue().asyncAfter(std::chrono::duration_cast<dispatch::Duration>(delay), [weak, weakPC, count, start, offset] {
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (!s || !c || s->pc != c || s->downCount != count) return;
        auto state = c->connectionState();
        if (state == webrtc::ConnectionState::connected || state == webrtc::ConnectionState::closed) return;
        if (c->signalingState() == webrtc::SignalingState::stable) s->restartICE(" (again)");
        s->watchOutage(c, count, start, offset + 4);
    });
}

void HostSession::networkChanged() {
    portTaken.reset();
    if (hostFirst) {
        if (lanes) lanes->setHostFirst(false);
        if (files) files->passHostFirst(false);
    }
    hostFirst = false;
    if (webrtcWait && !webrtcWait.isCancelled()) {
        if (webrtcWaitRestarts > 7 || !pc) return;
        if (pc->signalingState() == webrtc::SignalingState::stable) {
            ++webrtcWaitRestarts;
            restartICE(" (network changed)");
        }
        return;
    }
    if (stalled) restartICE(" (network changed)");
    if (restartLanesAfterNetworkChange) restartLanesAfterNetworkChange();
    if (files) files->networkChanged();
}

}  // namespace kn
