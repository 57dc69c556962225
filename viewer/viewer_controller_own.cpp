// The own transport carrying the session on this side: starting the link, the host's signalling for it,
// what arrives over it, its failure and the retry ladder, and moving the session onto a link that holds.

#include <fmt/format.h>

#include <algorithm>

#include "connect/channel_message_codec.h"
#include "connect/network_reach.h"
#include "connect/own/own_session_link.h"
#include "connect/own/own_switches.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

// The channels the host's messages over the link are routed as (answers go back on them). Set at each
// start on the main queue, read on the link's input queue.
struct OwnReplies {
    std::mutex lock;
    std::shared_ptr<ViewerChannel> input, pointer;
};

namespace {

using namespace std::chrono_literals;

constexpr auto kCarryResendAge = 15s;
constexpr std::size_t kMaxResentInput = 1024;

crypto::ByteView bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The controller's view of one OwnLink.
class LinkView final : public ViewerOwnLink {
public:
    explicit LinkView(std::shared_ptr<OwnLink> link) : link_(std::move(link)) {}
    Flags flags() const override {
        auto s = link_->state();
        return {s.ready, s.peerReady, s.holds, s.carrying};
    }
    bool sendInput(const std::string& bytes, bool binary, bool wantsAck, int lane) override {
        return link_->sendInput(bytesOf(bytes), binary, static_cast<std::uint32_t>(lane), wantsAck);
    }
    std::string pathNow() const override { return link_->pathNow(); }
    void askCarry(const std::string& message, bool binary, std::function<void()> confirmation) override {
        link_->askCarry(bytesOf(message), binary, std::move(confirmation));
    }
    void startCarrying() override { link_->carry(); }
    std::pair<std::uint64_t, std::uint64_t> traffic() const override { return link_->traffic(); }

private:
    std::shared_ptr<OwnLink> link_;
};

void viewerLine(const std::string& sentence) { log::write("viewer", sentence); }

// A message on the "input" channel as the host reads it; false when it did not go.
bool sendOnInput(const std::shared_ptr<ViewerChannel>& input, const Json& message, bool deflate) {
    if (!input || !input->isOpen()) return false;
    auto encoded = connect::encodeChannelMessage(message, deflate);
    if (!encoded) return false;
    return input->send({std::string(encoded->data.begin(), encoded->data.end()), encoded->binary});
}

}  // namespace

void ViewerController::makeOwnKeeper() {
    auto& o = own;
    if (o.keeper) return;
    if (!o.replies) o.replies = std::make_shared<OwnReplies>();
    const std::string myID = session.defaults ? session.defaults->string("hostID").value_or("") : "";
    std::weak_ptr<ViewerController> weak = weak_from_this();
    OwnSessionLink::Owner owner;
    owner.role = OwnConnection::Role::viewer;
    owner.myID = myID;
    owner.peerID = session.remoteID;
    owner.options = o.options;
    owner.signal = [weak](Json message) {
        dispatch::mainQueue().async([weak, message = std::move(message)] {
            if (auto v = weak.lock()) sendOnInput(v->channels.input, message, v->channels.remoteReadsDeflate);
        });
    };
    owner.hasPointerChannel = [replies = o.replies] {
        std::lock_guard g(replies->lock);
        return replies->pointer != nullptr;
    };
    owner.channelMessage = [weak, replies = o.replies](const std::string& label, std::string message, bool binary) {
        std::shared_ptr<ViewerChannel> reply;
        {
            std::lock_guard g(replies->lock);
            reply = label == "pointer" && replies->pointer ? replies->pointer : replies->input;
        }
        auto v = weak.lock();
        if (v && reply) v->routeChannelMessage(label, {std::move(message), binary}, *reply);
        if (v && v.use_count() == 1) dispatch::mainQueue().async([last = std::move(v)] {});
    };
    owner.picture = [weak, replies = o.replies](crypto::Bytes bytes) {
        std::shared_ptr<ViewerChannel> reply;
        {
            std::lock_guard g(replies->lock);
            reply = replies->input;
        }
        auto v = weak.lock();
        if (v && reply) v->routeChannelMessage("screen", {std::string(bytes.begin(), bytes.end()), true}, *reply);
        if (v && v.use_count() == 1) dispatch::mainQueue().async([last = std::move(v)] {});
    };
    auto settle = [](ViewerController& v) {
        v.own.ownRetryWork.cancel();
        v.own.ownRetryWork = {};
        v.own.ownRetryDelay = kOwnRetryStart;
    };
    owner.ready = [weak, settle] {
        if (auto v = weak.lock(); v && v->own.ownLink) settle(*v);
    };
    owner.look = [weak, settle] {
        auto v = weak.lock();
        if (!v || !v->own.ownLink) return;
        settle(*v);
        auto f = v->own.ownLink->flags();
        if (f.holds && !f.carrying) v->moveToOwnLink();
    };
    owner.outcome = [weak](const std::string& text) {
        if (auto v = weak.lock()) v->own.ownOutcome = text;
    };
    owner.failed = [weak](OwnSessionLink::Unacked unacked) {
        auto v = weak.lock();
        if (!v) return;
        v->setOwnLink(nullptr);
        // What the link never had acknowledged goes over WebRTC, as it was recorded.
        for (auto& [bytes, binary] : unacked)
            if (v->channels.input && v->channels.input->isOpen())
                v->channels.input->send({std::string(bytes.begin(), bytes.end()), binary});
        v->ownLinkFailed();
    };
    o.keeper = std::make_shared<OwnSessionLink>(std::move(owner));
}

void ViewerController::startOwnLink(const std::vector<IceServerConfig>& ice) {
    auto& o = own;
    if (session.mode != Mode::screen || o.ownLink || !o.ownWanted) return;
    if (OwnSwitches::shared().ownLinkServerOff()) return;
    if (!o.remoteOwnTransport || !security.hostProved || session.remoteID.empty()) return;
    const std::string myID = session.defaults ? session.defaults->string("hostID").value_or("") : "";
    if (myID.empty()) return;

    makeOwnKeeper();
    {
        std::lock_guard g(o.replies->lock);
        o.replies->input = channels.input;
        o.replies->pointer = channels.pointer;
    }
    o.ownCarryAsked = false;
    auto& h = hostFacts;
    if (!o.keeper->start(ice, h.ownTunnel, h.ownMove, h.ownHold)) return;
    setOwnLink(std::make_shared<LinkView>(o.keeper->link()));
}

void ViewerController::takeOwnSignal(const Json& message) {
    if (!own.ownWanted) return;
    // Before the link exists the keeper holds them (at most 32), handed over in order once it starts.
    makeOwnKeeper();
    own.keeper->route(message);
}

void ViewerController::setOwnLink(std::shared_ptr<ViewerOwnLink> link) {
    own.ownLink = link;
    std::lock_guard g(own.screenRoute->lock);
    own.screenRoute->link = std::move(link);
}

void ViewerController::ownLinkFailed() {
    auto& o = own;
    if (o.keeper && o.keeper->link()) return o.keeper->linkFailed();  // comes back here through the keeper
    if (o.ownOutcome.empty() || ownPathCode(o.ownOutcome) <= ownPathCode("failed")) o.ownOutcome = "failed";
    setOwnLink(nullptr);
    viewerLine(fmt::format("the KestrelonRTC connection failed; asked for again in {:.0f} s", o.ownRetryDelay));
    scheduleOwnRetry();
    auto pc = rtc.pc;
    if (!pc || !rtc.webrtcDownSince) return;
    auto state = pc->connectionState();
    using State = webrtc::ConnectionState;
    if (state == State::connected || state == State::closed) return;
    if (session.phase.kind == Phase::Kind::connected) movePhase({Phase::Kind::reconnecting});
    rtc.failTimer.cancel();
    if (state == State::disconnected || state == State::failed) {
        auto due = *rtc.webrtcDownSince + kDisconnectedWait - dispatch::now();
        auto wait = std::max<dispatch::Duration>(due, std::chrono::milliseconds(500));
        std::weak_ptr<ViewerController> weak = weak_from_this();
        std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
        rtc.failTimer = dispatch::mainQueue().asyncAfter(wait, [weak, weakPC] {
            auto v = weak.lock();
            if (auto p = weakPC.lock(); v && p) v->connectionStaysDown(p);
        });
    }
}

void ViewerController::scheduleOwnRetry() {
    own.ownRetryWork.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(own.ownRetryDelay));
    own.ownRetryWork = dispatch::mainQueue().asyncAfter(delay, [weak] {
        if (auto v = weak.lock()) v->restartOwnLink();
    });
}

void ViewerController::restartOwnLink() {
    auto& o = own;
    o.ownRetryWork = {};
    if (session.mode != Mode::screen || o.ownLink || !o.ownWanted || !security.hostProved || !o.remoteOwnTransport ||
        session.phase.kind != Phase::Kind::connected)
        return;
    auto limits = limitsMessage();
    limits["restartOwn"] = true;
    sendToRemote(std::move(limits));
    o.ownRetryDelay = std::min(2 * o.ownRetryDelay, kOwnRetryMost);
    scheduleOwnRetry();
}

void ViewerController::moveToOwnLink() {
    auto link = own.ownLink;
    if (!link) return;
    auto f = link->flags();
    if (!f.holds || f.carrying || !f.ready || !f.peerReady) return;
    using State = webrtc::ConnectionState;
    const auto state = rtc.pc ? rtc.pc->connectionState() : State::closed;
    const bool webrtcDown = rtc.pc && (state == State::disconnected || state == State::failed);
    // With the far relay, only a dead WebRTC connection is left to the link.
    if (rtc.farRelayOn && !webrtcDown) return;
    const auto path = link->pathNow();
    bool noUDP;
    {
        std::lock_guard g(reachLock());
        noUDP = reachFlags().udpRestricted || reachFlags().bridgeNeeded;
    }
    std::string reason;
    if (path == "direct") {
        reason = "its path is direct";
    } else if (noUDP || hostFacts.ownRestricted) {
        reason = "no UDP gets out";
    } else if (webrtcDown) {
        if (own.ownCarryAsked) return;
        auto encoded = connect::encodeChannelMessage(Json{{"t", "own-carry"}}, false);
        if (!encoded) return;
        own.ownCarryAsked = true;
        viewerLine(fmt::format("WebRTC's connection is down; the KestrelonRTC connection ({}) is asked to carry the session", path));
        std::weak_ptr<ViewerController> weak = weak_from_this();
        std::weak_ptr<ViewerOwnLink> weakLink = link;
        link->askCarry(std::string(encoded->data.begin(), encoded->data.end()), encoded->binary, [weak, weakLink] {
            auto v = weak.lock();
            auto l = weakLink.lock();
            if (v && l && v->own.ownLink == l) v->ownCarryConfirmed();
        });
        return;
    } else if (rtc.webrtcRelayedSince && dispatch::now() - *rtc.webrtcRelayedSince >= 3s) {
        reason = "WebRTC goes through a relay too";
    } else {
        return;
    }
    viewerLine(fmt::format("the KestrelonRTC connection carries the session now ({}; path {}, WebRTC {})", reason, path,
                           rtc.routeDescription.value_or("unknown")));
    if (auto encoded = connect::encodeChannelMessage(Json{{"t", "own-carry"}}, false)) {
        std::string bytes(encoded->data.begin(), encoded->data.end());
        if (channels.input && channels.input->isOpen()) channels.input->send({bytes, encoded->binary});
        link->askCarry(bytes, encoded->binary, {});
    }
    link->startCarrying();
}

void ViewerController::ownCarryConfirmed() {
    auto link = own.ownLink;
    if (!link) return;
    auto f = link->flags();
    if (!f.holds || f.carrying) return;
    viewerLine("the KestrelonRTC connection carries the session now (WebRTC's is down)");
    link->startCarrying();
    // The input of the last 15 s again, over the link; the host drops the numbers it has seen.
    auto recent = std::exchange(own.recentChannelInput, {});
    const auto since = dispatch::now() - kCarryResendAge;
    for (auto& entry : recent) {
        if (entry.at < since || entry.data.size() >= kMaxResentInput) continue;
        if (!ownLinkCarries()) break;
        link->sendInput(entry.data, entry.binary, true, 0);
    }
    if (session.phase.kind == Phase::Kind::reconnecting) movePhase({Phase::Kind::connected});
}

void ViewerController::stopOwnLink() {
    countOwnTraffic();  // the link's bytes one last time before it goes
    own.ownRetryWork.cancel();
    own.ownRetryWork = {};
    setOwnLink(nullptr);
    if (own.keeper) own.keeper->stop();
    own.recentChannelInput.clear();
}

void ViewerController::networkRestrictionChanged() {
    {
        std::lock_guard g(reachLock());
        if (!reachFlags().udpRestricted) return;
    }
    if (own.ownTurnedOffHere) return;
    if (!own.ownWanted) {
        auto& wanted = services.ownTransportWanted;
        if (!wanted || !wanted(hostFacts.ownRestricted, hostFacts.ownRollout, false)) return;
        own.ownWanted = true;
        changed("ownWanted");
        viewerLine("the connection is KestrelonRTC (this network lets no UDP out)");
    }
    sendToRemote(limitsMessage());
    startOwnLink(rtc.sessionICE);
    moveToOwnLink();
}

void ViewerController::ownSwitchChanged() {
    if (!OwnSwitches::shared().ownLinkServerOff()) return;
    switchOwnOff("the server turned the new connection off; this session goes on over WebRTC");
}

void ViewerController::switchOwnOff(const std::string& why) {
    if (!own.ownWanted) return;
    viewerLine(why);
    own.ownWanted = false;
    own.ownTurnedOffHere = true;
    own.ownTurnedOnHere = false;
    changed("ownWanted");
    drainOwnLink();
    sendToRemote(limitsMessage());
}

void ViewerController::drainOwnLink() {
    own.ownRetryWork.cancel();
    own.ownRetryWork = {};
    setOwnLink(nullptr);
    if (!own.keeper) return;
    auto link = own.keeper->link();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    own.keeper->drainAndStop([weak, link] {
        if (!link) return;
        auto unacked = link->takeUnackedInput();
        dispatch::mainQueue().async([weak, unacked = std::move(unacked)] {
            auto v = weak.lock();
            if (!v || !v->channels.input || !v->channels.input->isOpen()) return;
            for (auto& [bytes, binary] : unacked) v->channels.input->send({std::string(bytes.begin(), bytes.end()), binary});
        });
    });
}

}  // namespace kn
