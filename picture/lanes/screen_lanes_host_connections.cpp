// The host's lane connections: making the lane set, offers, the viewer's answers and candidates, the
// states of connections and channels, the main connection's route, restarts and stopping.

#include <fmt/format.h>

#include <atomic>

#include "connect/ice_candidate_lines.h"
#include "connect/rtc/lane_path.h"
#include "connect/rtc/peer_connection_factory.h"
#include "picture/lanes/screen_lanes_host_lane.h"
#include "platform/log/log.h"

namespace kn {

extern std::atomic<bool> detailedLogging;

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kEarlyLimit = 64;

void detailed(const std::string& sentence) {
    if (detailedLogging) log::write("host", sentence);
}

}  // namespace

void ScreenLanesHost::start(std::int64_t count, std::vector<IceServerConfig> servers, bool restartable,
                            std::optional<RTCPath> path, bool farRelay) {
    {
        std::lock_guard guard(lock_);
        if (!lanes_.empty() || count < 1) return;
        currentPath_ = path;
    }
    laneServers_ = std::move(servers);
    farRelay_ = farRelay;
    int made = 1;
    if (count >= 2) {
        const int working = int(std::min<std::int64_t>(count, 8));
        {
            std::lock_guard guard(lock_);
            spare_ = working;
        }
        made = working + 1;
        std::weak_ptr<ScreenLanesHost> weak = weak_from_this();
        stallTimer_.emplace(*stallQueue_, 250ms, [weak] {
            if (auto self = weak.lock()) self->stallTick();
        });
    }
    const auto narrowed = path ? iceServersFor(laneServers_, *path) : laneServers_;
    for (int i = 0; i < made; ++i) makeLane(i, narrowed, restartable);
}

void ScreenLanesHost::makeLane(int index, const std::vector<IceServerConfig>& servers, bool restartable) {
    std::shared_ptr<webrtc::PeerConnection> pc;
    if (factoryFor) {
        auto factory = factoryFor(index);
        auto made = factory ? factory->createPeerConnection(rtcConfiguration(servers, restartable, false, farRelay_))
                            : Result<std::shared_ptr<webrtc::PeerConnection>>(std::unexpected(Error{"Kestrelon", 1, "no factory", 0}));
        if (made) pc = *made;
    } else {
        pc = makePeerConnection(servers, restartable, index, false, false, farRelay_);
    }
    if (!pc) return;
    auto lane = std::make_shared<Lane>();
    lane->index = index;
    lane->pc = pc;
    webrtc::DataChannelOptions options;
    options.ordered = true;
    if (auto channel = pc->createDataChannel("screen-lane", options)) {
        lane->channel = *channel;
        lane->outlet = LaneOutlet::of(lane->channel);
    } else {
        lane->waiting = -1;
    }
    std::weak_ptr<ScreenLanesHost> weak = weak_from_this();
    std::weak_ptr<Lane> weakLane = lane;
    pc->onIceCandidate = [weak, weakLane](const webrtc::IceCandidate& c) {
        auto self = weak.lock();
        auto l = weakLane.lock();
        if (!self || !l || connect::isPrivateNetworkCandidate(c.candidate)) return;
        {
            std::lock_guard guard(self->lock_);
            if (self->currentPath_ && !pathAllowsLocalCandidate(c.candidate, *self->currentPath_)) return;
            if (!self->laneAt(l->index)) return;
        }
        // Callbacks run on the main queue: the gate is read there.
        if (l->gate) l->gate->noteLocalCandidate(c.candidate);
        if (self->signal_) self->signal_(lanes::laneIceMessage(l->index, c));
    };
    pc->onConnectionState = [weak, weakLane](webrtc::ConnectionState state) {
        auto self = weak.lock();
        auto l = weakLane.lock();
        if (!self || !l) return;
        using S = webrtc::ConnectionState;
        if (state == S::disconnected) {
            dispatch::mainQueue().asyncAfter(3s, [weak, weakLane] {
                auto self = weak.lock();
                auto l = weakLane.lock();
                if (!self || !l) return;
                auto now = l->pc->connectionState();
                if (now == S::disconnected || now == S::failed) self->laneDown(l->index, "down");
            });
        } else if (state == S::failed) {
            self->laneDown(l->index, "failed");
        } else if (state == S::closed) {
            self->laneDown(l->index, "closed");
        }
        if (state == S::connected) self->laneUp(l->index);
        if (l->restarter) l->restarter->connectionChanged(state);
    };
    if (lane->channel) {
        lane->channel->onStateChange = [weak, weakLane](webrtc::DataChannelState state) {
            auto self = weak.lock();
            auto l = weakLane.lock();
            if (!self || !l) return;
            if (state == webrtc::DataChannelState::closing || state == webrtc::DataChannelState::closed) {
                self->laneDown(l->index, "closed");
            } else if (state == webrtc::DataChannelState::open) {
                {
                    std::lock_guard guard(self->lock_);
                    l->open = true;
                }
                detailed(fmt::format("lane {} open", l->index));
            }
        };
    }
    if (restartable) {
        lane->restarter = LaneRestarter::make(
            RestartableConnection::of(pc), "lane " + std::to_string(index),
            [weak, weakLane](std::string sdp) {
                auto self = weak.lock();
                auto l = weakLane.lock();
                if (self && l) self->sendOffer(l, sdp, false, true);
            },
            [weakLane](bool hold) {
                auto l = weakLane.lock();
                if (!l) return;
                if (hold) {
                    l->early = std::vector<webrtc::IceCandidate>{};
                    return;
                }
                if (l->early)
                    for (auto& c : *l->early) {
                        l->pc->addIceCandidate(c, [](Result<void>) {});
                        if (l->gate) l->gate->noteRemoteCandidate(c.candidate);
                    }
                l->early.reset();
            });
    }
    {
        std::lock_guard guard(lock_);
        lanes_.push_back(lane);
    }
    pc->createOffer({}, [weak, weakLane, restartable](Result<webrtc::SessionDescription> offer) {
        auto l = weakLane.lock();
        if (!offer || !l) return;
        auto sdp = offer->sdp;
        l->pc->setLocalDescription(std::move(*offer), [weak, weakLane, sdp, restartable](Result<void> set) {
            if (!set) return;
            dispatch::mainQueue().async([weak, weakLane, sdp, restartable] {
                auto self = weak.lock();
                auto l = weakLane.lock();
                if (self && l) self->sendOffer(l, sdp, restartable, false);
            });
        });
    });
}

void ScreenLanesHost::sendOffer(const std::shared_ptr<Lane>& lane, const std::string& sdp, bool restartable, bool restart) {
    if (lane->gate) lane->gate->close();
    lane->gate.reset();
    bool relayedPath = false;
    {
        std::lock_guard guard(lock_);
        relayedPath = currentPath_ && (currentPath_->localType == "relay" || currentPath_->remoteType == "relay");
    }
    if (hostFirst_ && !relayedPath) {
        std::weak_ptr<ScreenLanesHost> weak = weak_from_this();
        const int index = lane->index;
        lane->gate = HostFirstGate::create(lane->pc, sdp, [weak, index](const std::string& ufrag) {
            auto self = weak.lock();
            if (!self || !self->signal_) return;
            self->signal_(Json{{"t", "lane-go"}, {"lane", index}, {"ufrag", ufrag}});
        });
    }
    if (signal_) signal_(lanes::laneOfferMessage(lane->index, sdp, restartable, restart, lane->gate != nullptr));
}

void ScreenLanesHost::setHostFirst(bool on) { hostFirst_ = on; }

std::vector<std::shared_ptr<webrtc::PeerConnection>> ScreenLanesHost::connections() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<webrtc::PeerConnection>> out;
    for (const auto& l : lanes_)
        if (l->pc) out.push_back(l->pc);
    return out;
}

void ScreenLanesHost::readLaneReports(std::function<void(webrtc::StatsReport, std::shared_ptr<webrtc::PeerConnection>)> each) {
    for (const auto& pc : connections()) {
        std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
        pc->getStats([each, weakPC](webrtc::StatsReport report) {
            dispatch::mainQueue().async([each, weakPC, report = std::move(report)]() mutable {
                if (auto c = weakPC.lock()) each(std::move(report), c);
            });
        });
    }
}

void ScreenLanesHost::laneStatistics() {
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
    }
    for (const auto& l : lanes) {
        std::weak_ptr<Lane> weakLane = l;
        l->pc->getStats([weakLane](webrtc::StatsReport report) {
            if (!isRelayed(report)) return;
            dispatch::mainQueue().async([weakLane] {
                auto l = weakLane.lock();
                if (l && l->restarter) l->restarter->retry("a direct path", true);
            });
        });
    }
}

bool ScreenLanesHost::countRelayedLanes(std::function<void(int)> completion) {
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
    }
    if (lanes.empty()) return false;
    struct Count {
        std::size_t answers = 0, expected = 0;
        int relayed = 0;
        std::function<void(int)> done;
    };
    auto count = std::make_shared<Count>(Count{0, lanes.size(), 0, std::move(completion)});
    for (const auto& l : lanes) {
        l->pc->getStats([count](webrtc::StatsReport report) {
            bool relayed = isRelayed(report);
            dispatch::mainQueue().async([count, relayed] {
                if (relayed) ++count->relayed;
                if (++count->answers == count->expected && count->done) count->done(count->relayed);
            });
        });
    }
    return true;
}

void ScreenLanesHost::setLaneServers(std::vector<IceServerConfig> servers, bool farRelay) {
    laneServers_ = std::move(servers);
    farRelay_ = farRelay;
    std::vector<std::shared_ptr<Lane>> lanes;
    std::optional<RTCPath> path;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
        path = currentPath_;
    }
    auto fresh = rtcConfiguration(path ? iceServersFor(laneServers_, *path) : laneServers_, false, false, farRelay_);
    for (const auto& l : lanes) {
        auto configuration = l->pc->configuration();
        configuration.iceServers = fresh.iceServers;
        configuration.transportPolicy = fresh.transportPolicy;
        (void)l->pc->setConfiguration(configuration);
    }
}

bool ScreenLanesHost::handleSignal(const Json& message) {
    auto signal = lanes::readLaneSignal(message);
    if (!signal) return false;
    if (auto* answer = std::get_if<lanes::LaneAnswer>(&*signal)) {
        std::shared_ptr<Lane> lane;
        {
            std::lock_guard guard(lock_);
            if (answer->lane >= 0 && answer->lane <= INT32_MAX) lane = laneAt(int(answer->lane));
        }
        if (!lane) return true;
        if (lane->gate) lane->gate->setViewerUfrag(connect::iceUfrag(answer->sdp).value_or(""));
        std::weak_ptr<Lane> weakLane = lane;
        const int index = lane->index;
        lane->pc->setRemoteDescription({webrtc::SdpType::answer, answer->sdp}, [weakLane, index](Result<void> set) {
            if (!set) detailed(fmt::format("lane {} answer: {}", index, set.error().message));
            dispatch::mainQueue().async([weakLane] {
                auto l = weakLane.lock();
                if (!l) return;
                if (l->early)
                    for (auto& c : *l->early) {
                        l->pc->addIceCandidate(c, [](Result<void>) {});
                        if (l->gate) l->gate->noteRemoteCandidate(c.candidate);
                    }
                l->early.reset();
            });
        });
        return true;
    }
    if (auto* ice = std::get_if<lanes::LaneIce>(&*signal)) {
        std::shared_ptr<Lane> lane;
        {
            std::lock_guard guard(lock_);
            if (ice->lane >= 0 && ice->lane <= INT32_MAX) lane = laneAt(int(ice->lane));
            if (!lane || !ice->candidate) return true;
            if (currentPath_ && !pathAllowsRemoteCandidate(ice->candidate->candidate, *currentPath_)) return true;
        }
        if (lane->early) {
            if (lane->early->size() >= kEarlyLimit) {
                log::write("host", fmt::format("screen lanes: lane {} holds {} early candidates – one more dropped", lane->index,
                                               lane->early->size()));
                return true;
            }
            lane->early->push_back(*ice->candidate);
        } else {
            lane->pc->addIceCandidate(*ice->candidate, [](Result<void>) {});
            if (lane->gate) lane->gate->noteRemoteCandidate(ice->candidate->candidate);
        }
        return true;
    }
    return false;
}

void ScreenLanesHost::setPath(std::optional<RTCPath> path) {
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        if (!currentPath_ || !path || *path == *currentPath_) return;
        currentPath_ = path;
        lanes = lanes_;
    }
    auto fresh = rtcConfiguration(iceServersFor(laneServers_, *path), false, false, false);
    for (const auto& l : lanes) {
        auto configuration = l->pc->configuration();
        configuration.iceServers = fresh.iceServers;
        (void)l->pc->setConfiguration(configuration);
    }
}



std::vector<int> ScreenLanesHost::lanesListingForTest(const std::string& url) const {
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
    }
    std::vector<int> out;
    for (const auto& l : lanes) out.push_back(lanes::serverListings(*l->pc, url));
    return out;
}

void ScreenLanesHost::useTurnBridge() {
    std::vector<std::shared_ptr<Lane>> lanes;
    std::optional<RTCPath> path;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
        path = currentPath_;
    }
    const auto servers = path ? iceServersFor(laneServers_, *path) : laneServers_;
    bool changed = false;
    for (const auto& l : lanes) changed = addBridgeServer(*l->pc, servers) || changed;
    if (changed) restartAfterNetworkChange();
}

void ScreenLanesHost::restartAfterNetworkChange() {
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        lanes = lanes_;
    }
    for (const auto& l : lanes)
        if (l->restarter) l->restarter->networkChanged();
}

void ScreenLanesHost::closeLaneForTest(int index) {
    std::shared_ptr<Lane> lane;
    {
        std::lock_guard guard(lock_);
        lane = laneAt(index);
    }
    if (!lane || !lane->pc) return;
    lane->pc->close();
    laneDown(index, "closed");
}

void ScreenLanesHost::stop() {
    if (stallTimer_) stallTimer_->cancel();
    stallTimer_.reset();
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard guard(lock_);
        lanes.swap(lanes_);
    }
    for (const auto& l : lanes) {
        if (l->restarter) l->restarter->close();
        if (l->gate) l->gate->close();
        if (l->channel) {
            l->channel->onStateChange = nullptr;
            l->channel->close();
        }
        if (l->pc) {
            l->pc->onIceCandidate = nullptr;
            l->pc->onConnectionState = nullptr;
            l->pc->close();
        }
    }
}

}  // namespace kn
