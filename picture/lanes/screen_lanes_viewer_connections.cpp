// The viewer's lane connections: answering the host's lane offers and ICE restarts, the candidates of
// each lane (kept on the main connection's route), the data channels the host opens, closing.

#include <fmt/format.h>

#include "connect/ice_candidate_lines.h"
#include "connect/rtc/host_first.h"
#include "connect/rtc/lane_path.h"
#include "connect/rtc/peer_connection_factory.h"
#include "picture/lanes/screen_lanes_viewer.h"
#include "platform/log/log.h"

namespace kn {

namespace {
constexpr std::int64_t kHighestLane = 15;
}

struct ScreenLanesViewer::Lane {
    std::int64_t index = 0;
    std::shared_ptr<webrtc::PeerConnection> pc;
    bool offerSet = false;
    std::vector<webrtc::IceCandidate> early;  // the host's candidates before the offer was applied
    std::shared_ptr<CandidateHold> hold;
};

std::size_t ScreenLanesViewer::openChannels() const {
    std::size_t n = 0;
    for (const auto& c : channels_) n += c->state() == webrtc::DataChannelState::open;
    return n;
}

std::vector<std::shared_ptr<webrtc::PeerConnection>> ScreenLanesViewer::connections() const {
    std::vector<std::shared_ptr<webrtc::PeerConnection>> out;
    for (const auto& [index, lane] : lanes_)
        if (lane->pc) out.push_back(lane->pc);
    return out;
}

void ScreenLanesViewer::setCurrentPath(std::optional<RTCPath> path) {
    std::lock_guard guard(lock_);
    currentPath_ = std::move(path);
}

bool ScreenLanesViewer::receiveSignal(const Json& message) {
    auto signal = lanes::readLaneSignal(message);
    if (!signal) return false;
    std::visit(
        [this](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if (s.lane < 0 || s.lane > kHighestLane) return;
            if constexpr (std::is_same_v<T, lanes::LaneOffer>) handleOffer(s);
            else if constexpr (std::is_same_v<T, lanes::LaneIce>) handleIce(s);
            else if constexpr (std::is_same_v<T, lanes::LaneGo>) {
                if (auto lane = lanes_.find(s.lane); lane != lanes_.end() && lane->second->hold) lane->second->hold->go(s.ufrag);
            }
        },
        *signal);
    return true;
}



std::vector<int> ScreenLanesViewer::lanesListingForTest(const std::string& url) const {
    std::vector<int> out;
    for (const auto& [index, lane] : lanes_) out.push_back(lanes::serverListings(*lane->pc, url));
    return out;
}

void ScreenLanesViewer::useTurnBridge() {
    const auto servers = lanePath_ ? iceServersFor(ice, *lanePath_) : ice;
    for (const auto& [index, lane] : lanes_) (void)addBridgeServer(*lane->pc, servers);
}

std::shared_ptr<ScreenLanesViewer::Lane> ScreenLanesViewer::makeLane(std::int64_t index, bool restartable) {
    const auto servers = lanePath_ ? iceServersFor(ice, *lanePath_) : ice;
    std::shared_ptr<webrtc::PeerConnection> pc;
    if (factoryFor) {
        auto factory = factoryFor(int(index));
        auto made = factory ? factory->createPeerConnection(rtcConfiguration(servers, restartable, false, farRelay))
                            : Result<std::shared_ptr<webrtc::PeerConnection>>(std::unexpected(Error{"Kestrelon", 1, "no factory", 0}));
        if (made) pc = *made;
    } else {
        pc = makePeerConnection(servers, restartable, int(index), false, false, farRelay);
    }
    if (!pc) return nullptr;
    auto lane = std::make_shared<Lane>();
    lane->index = index;
    lane->pc = pc;
    std::weak_ptr<ScreenLanesViewer> weak = weak_from_this();
    std::weak_ptr<Lane> weakLane = lane;
    pc->onIceCandidate = [weak, weakLane](const webrtc::IceCandidate& c) {
        auto self = weak.lock();
        auto l = weakLane.lock();
        if (!self || !l || connect::isPrivateNetworkCandidate(c.candidate)) return;
        if (self->lanePath_ && !pathAllowsLocalCandidate(c.candidate, *self->lanePath_)) return;
        if (self->lanes_.contains(l->index) && self->signal) self->signal(lanes::laneIceMessage(l->index, c));
    };
    pc->onDataChannel = [weak](std::shared_ptr<webrtc::DataChannel> channel) {
        if (auto self = weak.lock()) self->adopt(std::move(channel));
        else channel->close();
    };
    return lane;
}

void ScreenLanesViewer::adopt(std::shared_ptr<webrtc::DataChannel> channel) {
    std::weak_ptr<ScreenLanesViewer> weak = weak_from_this();
    channel->onMessage = [weak](const webrtc::DataBuffer& buffer) {
        if (auto self = weak.lock())
            self->receive(CodecView(reinterpret_cast<const std::uint8_t*>(buffer.data.data()), buffer.data.size()));
    };
    channels_.push_back(std::move(channel));
}

void ScreenLanesViewer::handleOffer(const lanes::LaneOffer& offer) {
    const std::int64_t L = offer.lane;
    auto existing = lanes_.find(L);
    std::shared_ptr<Lane> lane;
    if (offer.restart && existing != lanes_.end()) {
        lane = existing->second;
        lane->hold->begin(offer.sdp, offer.hostFirst);
        std::optional<RTCPath> path;
        {
            std::lock_guard guard(lock_);
            path = currentPath_;
        }
        if (path && lanePath_ && *path != *lanePath_) {
            lanePath_ = path;
            auto configuration = lane->pc->configuration();
            auto fresh = rtcConfiguration(iceServersFor(ice, *lanePath_), false, false, farRelay);
            configuration.iceServers = fresh.iceServers;
            configuration.transportPolicy = fresh.transportPolicy;
            (void)lane->pc->setConfiguration(configuration);
        }
        lane->offerSet = true;
    } else {
        if (existing != lanes_.end()) return;  // a repeated offer changes nothing
        if (lanes_.empty()) {
            std::lock_guard guard(lock_);
            lanePath_ = currentPath_;
        }
        lane = makeLane(L, lanePath_ ? offer.restartable : false);
        if (!lane) return;
        std::weak_ptr<ScreenLanesViewer> weak = weak_from_this();
        lane->hold = CandidateHold::create("lane " + std::to_string(L), [weak, L](std::vector<webrtc::IceCandidate> list) {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->lanes_.find(L);
            if (it == self->lanes_.end()) return;
            for (auto& c : list) self->addCandidate(*it->second, c);
        });
        lane->hold->begin(offer.sdp, offer.hostFirst);
        // Candidates that came before this lane had a connection.
        if (auto early = early_.find(L); early != early_.end()) {
            lane->early = std::move(early->second);
            early_.erase(early);
        }
        lanes_[L] = lane;
    }
    std::weak_ptr<ScreenLanesViewer> weak = weak_from_this();
    auto pc = lane->pc;
    pc->setRemoteDescription({webrtc::SdpType::offer, offer.sdp}, [weak, lane, L](Result<void> set) {
        if (!set) return;
        auto self = weak.lock();
        if (!self) return;
        auto it = self->lanes_.find(L);
        if (it != self->lanes_.end() && it->second == lane) {
            lane->offerSet = true;
            for (auto& c : std::exchange(lane->early, {})) lane->pc->addIceCandidate(c, [](Result<void>) {});
        }
        lane->pc->createAnswer([weak, lane, L](Result<webrtc::SessionDescription> answer) {
            if (!answer) return;
            auto sdp = answer->sdp;
            lane->pc->setLocalDescription(std::move(*answer), [weak, L, sdp](Result<void> set) {
                auto self = weak.lock();
                if (!set || !self || !self->signal) return;
                self->signal(lanes::laneAnswerMessage(L, sdp));
            });
        });
    });
}

void ScreenLanesViewer::addCandidate(Lane& lane, const webrtc::IceCandidate& candidate) {
    if (lane.pc && lane.offerSet) {
        lane.pc->addIceCandidate(candidate, [](Result<void>) {});
        return;
    }
    if (lane.early.size() >= limits_.earlyPerLane) {
        log::write("viewer", fmt::format("screen lanes: lane {} holds {} early candidates – one more dropped", lane.index,
                                         lane.early.size()));
        return;
    }
    lane.early.push_back(candidate);
}

void ScreenLanesViewer::handleIce(const lanes::LaneIce& ice) {
    if (!ice.candidate) return;
    const auto& c = *ice.candidate;
    if (farRelay) {
        auto line = connect::parseCandidate(c.candidate);
        if (!line || line->type != "relay") return;
    }
    if (lanePath_ && !pathAllowsRemoteCandidate(c.candidate, *lanePath_)) return;
    auto it = lanes_.find(ice.lane);
    if (it == lanes_.end()) {
        // No connection yet: the candidate waits until the offer makes one.
        auto& list = early_[ice.lane];
        if (list.size() >= limits_.earlyPerLane) {
            log::write("viewer", fmt::format("screen lanes: lane {} holds {} early candidates – one more dropped", ice.lane,
                                             list.size()));
            return;
        }
        list.push_back(c);
        return;
    }
    if (it->second->hold && it->second->hold->hold(c)) return;
    addCandidate(*it->second, c);
}

void ScreenLanesViewer::close() {
    for (auto& c : channels_) {
        c->onMessage = nullptr;
        c->close();
    }
    channels_.clear();
    for (auto& [index, lane] : lanes_) {
        if (!lane->pc) continue;
        lane->pc->onIceCandidate = nullptr;
        lane->pc->onDataChannel = nullptr;
        lane->pc->close();
    }
    lanes_.clear();
    early_.clear();
    lanePath_.reset();
    std::lock_guard guard(lock_);
    if (timer_) timer_->cancel();
    timer_.reset();
    expected_ = 0;
    waiting_.clear();
    waitingBytes_ = 0;
    confirmed_ = 0;
    gapAt_.reset();
    gapRequests_ = 0;
}

}  // namespace kn
