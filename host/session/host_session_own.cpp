// The own transport in the host session: whether it is offered, when the session's own link starts and
// stops, what arrives over it and what the session sends through it, and the session going on over it
// while WebRTC's connection stays down.

#include <fmt/format.h>

#include <cmath>

#include "connect/engine/rtc_session.h"
#include "connect/network_reach.h"
#include "connect/own/own_session_link.h"
#include "connect/own/own_switches.h"
#include "host/controller/data_limits.h"
#include "host/session/host_session.h"
#include "picture/lanes/screen_lanes_host.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr int kMaxWaitRestarts = 8;

void hostLine(const std::string& sentence) { log::write("host", sentence); }

}  // namespace

OwnSessionLink& HostSession::ownSessionLink() {
    if (ownSession) return *ownSession;
    std::weak_ptr<HostSession> weak = weak_from_this();
    OwnSessionLink::Owner o;
    o.role = OwnConnection::Role::host;
    auto h = owner();
    o.myID = h ? h->hostID() : std::string();
    o.peerID = remoteID;
    o.signal = [weak](Json message) {
        dispatch::mainQueue().async([weak, message = std::move(message)] {
            if (auto s = weak.lock()) s->sendControl(message);
        });
    };
    // On the link's input queue, as if it had come on the channel it stands for.
    o.channelMessage = [weak](const std::string& label, std::string message, bool binary) {
        auto s = weak.lock();
        if (!s) return;
        message.insert(message.begin(), binary ? '\1' : '\0');
        s->receiveOwn(message, label == "pointer" ? 1 : label == "screen" ? 2 : 0);
        if (s.use_count() == 1) dispatch::mainQueue().async([last = std::move(s)] {});
    };
    o.options = ownOptions;
    o.ready = [weak] {
        if (auto s = weak.lock()) s->ownLinkReady();
    };
    o.failed = [weak](OwnSessionLink::Unacked) {
        if (auto s = weak.lock()) s->ownLinkFailed();
    };
    ownSession = std::make_unique<OwnSessionLink>(std::move(o));
    return *ownSession;
}

std::shared_ptr<OwnLink> HostSession::ownLink() const { return ownSession ? ownSession->link() : nullptr; }

std::shared_ptr<OwnLink> HostSession::ownLinkForSending() const {
    std::lock_guard g(ownSendLock);
    return ownSending;
}

void HostSession::setOwnLinkForSending(std::shared_ptr<OwnLink> link) {
    std::lock_guard g(ownSendLock);
    ownSending = std::move(link);
}

std::string HostSession::ownOutcome() const { return ownSession ? ownSession->bestOutcome() : std::string(); }

bool HostSession::ownLinkCarries() const {
    auto link = ownLink();
    return link && link->canSend();
}

bool HostSession::ownOffered() {
    auto h = owner();
    return h && h->ownTransportWanted(peerOwn.restricted, peerOwn.rollout, peerOwn.transport && !peerOwn.hold);
}

Json HostSession::makeLimits() {
    auto h = owner();
    LimitsCapabilities caps;
    {
        std::lock_guard g(reachLock());
        caps.udpBlocked = reachFlags().udpRestricted;
    }
    caps.ownRollout = h && h->ownRollout();
    Json m = limitsMessage(h ? h->defaults() : UserDefaults::standard(), ownOffered(), caps);
    m["farRelay"] = 1;
    return m;
}

void HostSession::takeOwnLimits(bool restartOwn) {
    if (!peerOwn.transport) return stopOwnLink(true);
    if (declineOwnLink()) return;
    if (restartOwn) dropOwnLink();
    startOwnLink();
}

bool HostSession::declineOwnLink() {
    if (ownLink() || !peerOwn.transport || peerOwn.hold) return false;
    auto h = owner();
    if (!h) return false;
    // Only the rollout asks for it, and the technician's app would take the session over at once.
    if (h->ownTransportWanted(peerOwn.restricted, peerOwn.rollout, true) ||
        !h->ownTransportWanted(peerOwn.restricted, peerOwn.rollout, false))
        return false;
    hostLine(fmt::format("{} no KestrelonRTC connection: the technician's app would take the session over at once "
                         "(before 0.39), and only the rollout asks for it",
                         id));
    sendControl({{"t", "own-lost"}, {"off", true}});
    sendControl(makeLimits());
    return true;
}

void HostSession::startOwnLink() {
    if (mode != Mode::screen || ownLink() || !ownOffered() || !peerOwn.transport || !technicianProved || !owner() ||
        remoteID.empty())
        return;
    auto& own = ownSessionLink();
    if (!own.start(iceServers, peerOwn.tunnel, peerOwn.move, peerOwn.hold)) return;
    setOwnLinkForSending(own.link());
    sendControl(makeLimits());
    if (!peerOwn.hold && codec) {
        codec->setOwnLink(true);
        ownCarriesPicture = true;
    }
    std::weak_ptr<OwnLink> weakLink = own.link();
    giveLanesOwnLink(own.link());
    // The estimator's rate, also for the link while it carries.
    ownLinkSendRate = [weakLink](double bytesPerSecond) {
        if (auto link = weakLink.lock())
            link->connection().withSession([bytesPerSecond](rtc_session* s) { rtc_session_set_send_rate(s, bytesPerSecond); });
    };
    const double outgoing = link.lastOutgoingBitrate;
    if (outgoing > 0 && std::abs(outgoing - estimateStart) > 0.01 * estimateStart) ownLinkSendRate(outgoing * 0.125);
}

void HostSession::ownLinkReady() {
    auto link = ownLink();
    if (!link) return;
    auto state = link->state();
    if (state.holds) hostLine(fmt::format("{} the KestrelonRTC connection carries the session now ({})", id, link->pathNow()));
    if (codec) {
        codec->setOwnLink(true);
        ownCarriesPicture = true;
    }
    ownLinkTakesScreen();
}

void HostSession::ownLinkTakesScreen() {
    auto link = ownLink();
    if (!link || !lanes || !pc) return;
    auto state = link->state();
    if (!(state.ready && state.peerReady && (state.carrying || !state.holds))) return;
    auto connection = pc->connectionState();
    if (connection == webrtc::ConnectionState::disconnected || connection == webrtc::ConnectionState::failed)
        lanes->resendOverOwnLink();
}

void HostSession::giveLanesOwnLink(const std::shared_ptr<OwnLink>& link) {
    if (!lanes) return;
    if (!link) {
        lanes->setOwnLink({}, {});
        return;
    }
    std::weak_ptr<OwnLink> weakLink = link;
    // A lane message travels as a screen-codec message of the link (its picture kind), only while the
    // link can carry: the viewer hands those to its lanes. The link's "screen" kind is the viewer's way
    // to the host; coming from here it would reach the viewer as a "pointer" message and be refused.
    lanes->setOwnLink(
        [weakLink](CodecView message) {
            auto l = weakLink.lock();
            return l && l->sendPicture(crypto::ByteView(message.data(), message.size()));
        },
        [weakLink]() -> std::int64_t {
            auto l = weakLink.lock();
            return l ? std::max<std::int64_t>(0, l->pendingBytes()) : 0;
        });
}

void HostSession::ownLinkFailed() {
    // The link object already recorded "failed" and was stopped and forgotten.
    setOwnLinkForSending(nullptr);
    ownLinkSendRate = nullptr;
    if (codec) codec->setOwnLink(false);
    ownCarriesPicture = false;
    giveLanesOwnLink(nullptr);
    if (lanes) lanes->resendAfterOwnLinkFailure();
    sendControl({{"t", "own-lost"}});
    if (webrtcWait && pc) webrtcStaysDown(pc);
}

void HostSession::dropOwnLink() {
    const bool had = ownLink() != nullptr;
    setOwnLinkForSending(nullptr);
    ownLinkSendRate = nullptr;
    if (ownSession) ownSession->stop();
    if (codec) codec->setOwnLink(false);
    ownCarriesPicture = false;
    // What the lanes sent over the link and was not confirmed goes again over the data channels.
    giveLanesOwnLink(nullptr);
    if (had && lanes) lanes->resendAfterOwnLinkFailure();
}

void HostSession::stopOwnLink(bool drain) {
    setOwnLinkForSending(nullptr);
    ownLinkSendRate = nullptr;
    if (ownCarriesPicture.exchange(false) && codec) codec->setOwnLink(false);
    if (!ownSession) return;
    giveLanesOwnLink(nullptr);
    if (drain) {
        std::weak_ptr<HostSession> weak = weak_from_this();
        ownSession->drainAndStop([weak] {
            if (auto s = weak.lock(); s && s->lanes) s->lanes->resendAfterOwnLinkFailure();
        });
    } else {
        ownSession->stop();
    }
}

void HostSession::routeOwn(const Json& message) {
    // Signals before the link exists are kept only for a technician that speaks the own transport.
    if (!ownLink() && !peerOwn.transport) return;
    ownSessionLink().route(message);
}

void HostSession::webrtcStaysDown(const std::shared_ptr<webrtc::PeerConnection>& connection) {
    webrtcWait.cancel();
    webrtcWait = {};
    if (!connection || connection != pc) return;
    auto state = connection->connectionState();
    if (state == webrtc::ConnectionState::connected || state == webrtc::ConnectionState::closed) return;
    if (ownLinkCarries()) {
        if (webrtcWaitRestarts == 0) hostLine(fmt::format("{} WebRTC's connection stays down; the session goes on over KestrelonRTC", id));
        if (webrtcWaitRestarts < kMaxWaitRestarts && connection->signalingState() == webrtc::SignalingState::stable) {
            ++webrtcWaitRestarts;
            restartICE(" (KestrelonRTC carries the session)");
        }
        std::weak_ptr<HostSession> weak = weak_from_this();
        std::weak_ptr<webrtc::PeerConnection> weakPC = connection;
        webrtcWait = dispatch::mainQueue().asyncAfter(webrtcWaitRestarts < 2 ? 20s : 60s, [weak, weakPC] {
            auto s = weak.lock();
            auto c = weakPC.lock();
            if (s && c) s->webrtcStaysDown(c);
        });
        return;
    }
    if (auto h = owner()) h->endSession(*this, "interrupted", "The connection was interrupted.");
}

}  // namespace kn
