// What the viewer does on the events of its peer connection: candidates out, the host's video routed,
// the host's channels adopted and filed by label, the greeting on "input", and the connection's states
// with their two time-outs. The layer reports every event on the main queue, and slots set before the
// main queue runs again see every event, so the channel steps that must not lose an early message run
// right in the event.

#include <cmath>
#include <cstdlib>

#include "connect/channel_message_codec.h"
#include "connect/ice_candidate_lines.h"
#include "platform/log/log.h"
#include "platform/netwatch/path_monitor.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

const char* stateName(webrtc::ConnectionState state) {
    switch (state) {
        case webrtc::ConnectionState::newState: return "new";
        case webrtc::ConnectionState::connecting: return "connecting";
        case webrtc::ConnectionState::connected: return "connected";
        case webrtc::ConnectionState::disconnected: return "disconnected";
        case webrtc::ConnectionState::failed: return "failed";
        case webrtc::ConnectionState::closed: return "closed";
    }
    return nullptr;
}

std::string stateText(webrtc::ConnectionState state) {
    auto name = stateName(state);
    return name ? name : std::to_string(static_cast<int>(state));
}

// Sends a greeting message as one text buffer on the channel, only while it is open.
void sendDirect(ViewerChannel& channel, const Json& message) {
    if (!channel.isOpen()) return;
    auto encoded = connect::encodeChannelMessage(message, false);
    if (encoded) channel.send({std::string(encoded->data.begin(), encoded->data.end()), false});
}

}  // namespace

void ViewerController::sendSignal(SignalData data) {
    if (!session.signaling) return;
    SignalMessage message("signal");
    message.sid = rtc.sid;
    message.data = std::move(data);
    session.signaling->send(std::move(message));
}

void ViewerController::sendCandidate(const webrtc::IceCandidate& candidate) {
    if (connect::isPrivateNetworkCandidate(candidate.candidate)) return;
    SignalData data;
    data.candidate = SignalData::Candidate{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
    sendSignal(std::move(data));
}

void ViewerController::takeVideo(const std::shared_ptr<webrtc::VideoTransceiver>& transceiver) {
    if (!transceiver) return;
    if (session.mode == Mode::terminal) {
        endSession("The remote Mac can't open a terminal-only session (it needs Kestrelon 0.20.55 or later).",
                   "unsupported");
        return;
    }
    auto streams = transceiver->streamIds();
    auto has = [&](std::string_view id) { return std::ranges::find(streams, id) != streams.end(); };
    if (has("camera")) {
        rtc.cameraVideo = transceiver;
        changed("remoteCameraTrack");
        return;
    }
    if (has("share")) {
        rtc.shareVideo = transceiver;
        changed("remoteShareTrack");
        return;
    }
    // Call-slot tracks are taken up with the offer's transceivers.
    if (std::ranges::any_of(streams, [](const std::string& id) { return id.starts_with("camera."); })) return;
    rtc.screenVideo = transceiver;
    rtc.screenTrackID = transceiver->receivedTrackId();
    // The window's video sinks take the host's screen from this transceiver.
    videoTransceiverArrived(transceiver);
    if (rtc.onVideoTrack) rtc.onVideoTrack(transceiver);
}

void ViewerController::adoptDataChannel(const std::shared_ptr<webrtc::DataChannel>& channel) {
    if (!channel) return;
    const auto label = channel->label();
    // A speed lane goes to the speed test. Tunnels and flows belong to services that do not run on this
    // side yet: such a channel (or a lane no test takes) would only wait for nobody, so it goes.
    if (label.starts_with("speed|")) {
        if (!services.speedTest || !services.speedTest->acceptLane(channel)) channel->close();
        return;
    }
    if (label.starts_with("vflow|") || label.starts_with("tcp|")) {
        channel->close();
        return;
    }
    // adoptChannel routes the channel's messages and keeps "input" and "pointer"; the identity check
    // starts for "input" there.
    const bool wasOpen = channel->state() == webrtc::DataChannelState::open;
    adoptChannel(channel);
    rtc.channels[label] = channel;
    if (label == "vpn") vpnChannelOpened(channel);
    if (label != "input") return;
    // The host sends the picture on a new channel until it is told otherwise.
    windowPicture.pictureOn = true;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto previous = std::move(channel->onStateChange);
    channel->onStateChange = [weak, previous = std::move(previous)](webrtc::DataChannelState state) {
        if (previous) previous(state);
        auto v = weak.lock();
        if (v && state == webrtc::DataChannelState::open && v->channels.input) v->inputOpened(*v->channels.input);
    };
    if (!wasOpen) {
        log::write("viewer", "the input channel is not open yet at its arrival (state " +
                                 std::to_string(static_cast<int>(channel->state())) + "): the greeting waits for it");
    }
    if (channels.input) greetHost(*channels.input);
}

void ViewerController::greetHost(ViewerChannel& channel) {
    if (!channels.input || channels.input.get() != &channel || !channel.isOpen()) return;
    if (rtc.greetedInput.lock() == channels.input) return;
    rtc.greetedInput = channels.input;
    sendDirect(channel, {{"t", "quality"}, {"mode", session.settings.quality}});
    sendDirect(channel, {{"t", "color"}, {"mode", rtc.colorMode}});
    if (session.settings.hideWallpaper) sendDirect(channel, {{"t", "hide-wallpaper"}, {"on", true}});
    sendDirect(channel, limitsMessage());
    if (features.askedPrivacy) sendToRemote({{"t", "privacy-mode"}, {"on", true}});
    if (features.askedBlock) sendToRemote({{"t", "block-input"}, {"on", true}});
    if (rtc.viewOnly) sendToRemote({{"t", "viewonly"}, {"on", true}});
}

void ViewerController::inputOpened(ViewerChannel& channel) {
    if (channels.input.get() != &channel) return;
    sendAuth(channel);
    greetHost(channel);
    if (services.recorder && services.recorder->isRecording()) sendToRemote({{"t", "recording"}, {"on", true}});
}

bool ViewerController::ownLinkCarries() const {
    if (!own.ownLink) return false;
    auto flags = own.ownLink->flags();
    return flags.ready && flags.peerReady && (flags.carrying || !flags.holds);
}

void ViewerController::connectionStateChanged(const std::shared_ptr<webrtc::PeerConnection>& pc,
                                              webrtc::ConnectionState state) {
    if (!pc || pc != rtc.pc) return;
    auto& r = rtc;
    log::write("viewer", "connection " + std::to_string(connect.connectionNumber) + " " + stateText(state) + ", route " +
                             r.routeDescription.value_or("not known yet"));
    r.failTimer.cancel();
    r.stallTimer.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
    using State = webrtc::ConnectionState;
    if (state == State::disconnected || state == State::failed) {
        if (!r.webrtcDownSince) r.webrtcDownSince = dispatch::now();
        watchNetworkChanges();
        const dispatch::Duration wait = state == State::disconnected ? dispatch::Duration(kDisconnectedWait)
                                                                     : dispatch::Duration(kFailedWait);
        r.failTimer = dispatch::mainQueue().asyncAfter(wait, [weak, weakPC] {
            if (auto v = weak.lock()) v->failTimerFired(weakPC);
        });
        if (state == State::failed) {
            if (!ownLinkCarries() && session.phase.kind != Phase::Kind::ended) movePhase({Phase::Kind::reconnecting});
        } else {
            r.stallTimer = dispatch::mainQueue().asyncAfter(kStallWait, [weak, weakPC] {
                if (auto v = weak.lock()) v->stallTimerFired(weakPC);
            });
        }
        moveToOwnLink();
        return;
    }
    if (state == State::connecting) {
        if (r.webrtcDownSince && ownLinkCarries()) {
            auto due = *r.webrtcDownSince + kDisconnectedWait - dispatch::now();
            auto wait = std::max<dispatch::Duration>(due, std::chrono::seconds(2));
            r.failTimer = dispatch::mainQueue().asyncAfter(wait, [weak, weakPC] {
                if (auto v = weak.lock()) v->failTimerFired(weakPC);
            });
        }
        return;
    }
    if (state == State::connected) {
        if (session.phase.kind != Phase::Kind::connected && session.phase.kind != Phase::Kind::ended)
            movePhase({Phase::Kind::connected});
        r.webrtcDownSince.reset();
        connect.reconnectDeadline.reset();
        connect.triedReconnecting = false;
        startStatsTimer();
        const auto number = connect.connectionNumber;
        dispatch::mainQueue().asyncAfter(r.farRelayOn ? std::chrono::seconds(5) : std::chrono::seconds(10), [weak, number] {
            if (auto v = weak.lock()) v->checkFarRelay(number);
        });
    }
}

void ViewerController::failTimerFired(const std::weak_ptr<webrtc::PeerConnection>& weakPC) {
    auto pc = weakPC.lock();
    if (!pc || pc->connectionState() == webrtc::ConnectionState::connected) return;
    connectionStaysDown(pc);
}

void ViewerController::stallTimerFired(const std::weak_ptr<webrtc::PeerConnection>& weakPC) {
    auto pc = weakPC.lock();
    if (!pc || pc != rtc.pc || pc->connectionState() == webrtc::ConnectionState::connected) return;
    if (session.phase.kind != Phase::Kind::connected || ownLinkCarries()) return;
    movePhase({Phase::Kind::reconnecting});
}

void ViewerController::connectionStaysDown(const std::shared_ptr<webrtc::PeerConnection>& pc) {
    if (!pc || pc != rtc.pc || pc->connectionState() == webrtc::ConnectionState::connected) return;
    if (rtc.farRelayOn && farRelayResult()) {
        setFarRelayResult(std::nullopt);
        log::write("viewer", "connection " + std::to_string(connect.connectionNumber) +
                                 " stays down at the far relay: this computer forgotten, the next connection takes every way");
    }
    if (ownLinkCarries()) {
        const auto down = rtc.webrtcDownSince.value_or(dispatch::now());
        if (!(relayCredentialExpired() && dispatch::now() - down >= std::chrono::seconds(60))) {
            std::weak_ptr<ViewerController> weak = weak_from_this();
            std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
            rtc.failTimer = dispatch::mainQueue().asyncAfter(std::chrono::seconds(2), [weak, weakPC] {
                auto v = weak.lock();
                if (auto p = weakPC.lock(); v && p) v->connectionStaysDown(p);
            });
            return;
        }
        log::write("viewer", "WebRTC's connection stays down after the relay credential ran out: a new connection");
    }
    connectionLost("The connection was interrupted.");
}

void ViewerController::watchNetworkChanges() {
    if (rtc.networkWatch) return;
    auto monitor = std::make_shared<netwatch::PathMonitor>("kestrelon.viewer.network");
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto first = std::make_shared<bool>(true);
    // The monitor hands over the current path first: only the ones after it are changes.
    const bool watching = monitor->start([weak, first](const netwatch::Path&) {
        if (std::exchange(*first, false)) return;
        dispatch::mainQueue().async([weak] {
            if (auto v = weak.lock()) v->networkChanged();
        });
    });
    if (watching) rtc.networkWatch = std::move(monitor);
}

void ViewerController::networkChanged() {
    if (!session.signaling) return;
    session.signaling->renewSession();
    if (session.phase.kind != Phase::Kind::reconnecting || rtc.pc || waitsForDisplays) return;
    log::write("viewer", "network changed, reconnecting now");
    connect.hostOffline = false;
    if (!session.signaling->isOpen()) session.signaling->open();
}

bool ViewerController::relayCredentialExpired() const {
    for (const auto& server : rtc.sessionICE) {
        if (!server.username || !server.credential) continue;
        if (std::ranges::none_of(server.urls, [](const std::string& url) { return url.starts_with("turn:"); })) continue;
        const auto& name = *server.username;
        // The first non-empty part before a colon.
        std::size_t begin = name.find_first_not_of(':');
        if (begin == std::string::npos) return false;
        auto part = name.substr(begin, name.find(':', begin) - begin);
        if (part.empty() || part.size() > 18 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto expires = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(part)));
        return dispatch::wallNow() >= expires;
    }
    return false;
}

}  // namespace kn
