#pragma once
// The host's end of the screen lanes: every codec message the session's codec sends is numbered, kept
// until the viewer confirms it, and sent on the own link, the least loaded open lane or the "screen"
// channel; messages go again when the viewer asks, when a lane goes down, and after a stall once the
// spare lane shows the network carries traffic again. The connection side (making the lanes, their
// offers, candidates and states, restarts) is in screen_lanes_host_connections.cpp.
//
// Fault mended here: the unconfirmed messages are bounded by bytes as well as by count.
//
// Threads: send and queuedBytes on the codec's sending thread, receive on the session's channel thread,
// the stall watch on its own queue, the connection side on the main queue. `lock_` guards the numbering,
// the unconfirmed messages and each lane's open, avoidUntil and waiting; channels are read and written
// outside it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect/rtc/connection_stats.h"
#include "connect/signal_message.h"
#include "picture/lanes/lane_messages.h"
#include "picture/lanes/lane_restarter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

// Where a message can go: a lane's channel or the "screen" channel (a fake in tests).
class LaneOutlet {
public:
    virtual ~LaneOutlet() = default;
    virtual bool send(CodecView bytes) = 0;
    virtual std::int64_t bufferedAmount() const = 0;
    virtual bool isOpen() const = 0;
    static std::shared_ptr<LaneOutlet> of(std::shared_ptr<webrtc::DataChannel> channel);
};

class ScreenLanesHost : public std::enable_shared_from_this<ScreenLanesHost> {
public:
    struct Limits {
        std::size_t unconfirmedCount = 50'000;  // at this count the oldest `dropCount` go
        std::size_t dropCount = 10'000;
        std::int64_t unconfirmedBytes = 96 * 1024 * 1024;
    };
    struct Entry {
        int lane = -1;
        CodecBytes data;
        double at = 0;
    };

    static std::shared_ptr<ScreenLanesHost> make(std::shared_ptr<LaneOutlet> screen, std::function<void(Json)> signal,
                                                 Limits limits);
    static std::shared_ptr<ScreenLanesHost> make(std::shared_ptr<LaneOutlet> screen, std::function<void(Json)> signal) {
        return make(std::move(screen), std::move(signal), Limits());
    }
    ~ScreenLanesHost();

    // --- Messages ---
    void send(CodecView message);
    std::int64_t queuedBytes();
    // True when the message was a confirmation or a request (consumed).
    bool receive(CodecView data);
    void resendAfterOwnLinkFailure();
    void resendOverOwnLink();
    void laneDown(int lane, const std::string& reason);
    void laneUp(int lane);
    void stallTick();
    void forgetBufferedReadings();  // the session's fresh reading: bufferedAsked = 0

    // The own link, set by the session when it has one.
    void setOwnLink(std::function<bool(CodecView)> viaOwn, std::function<std::int64_t()> ownPending);

    // --- Connections (main queue) ---
    // count: lanes the viewer asked for; one lane below 2, else min(count, 8) and a spare.
    void start(std::int64_t count, std::vector<IceServerConfig> servers, bool restartable, std::optional<RTCPath> path,
               bool farRelay);
    // "lane-answer" and "lane-ice"; false when the message is neither.
    bool handleSignal(const Json& message);
    void stop();
    void setPath(std::optional<RTCPath> path);
    void restartAfterNetworkChange();
    // The network lets only HTTPS out: every lane's connection gets the local TURN bridge's server; when
    // that changed any of them, the lanes restart as after a network change.
    void useTurnBridge();
    // Each lane's connection is asked for its statistics; a lane whose selected pair runs through a relay
    // is restarted (the look for a direct path), on the main queue.
    void laneStatistics();
    // How many lanes run through a relay, once every lane answered (main queue); nothing without lanes
    // (the caller goes on with 0 itself). False when there are no lanes.
    bool countRelayedLanes(std::function<void(int)> completion);
    // Each lane's statistics report with its connection, for the session's traffic account (main queue).
    void readLaneReports(std::function<void(webrtc::StatsReport, std::shared_ptr<webrtc::PeerConnection>)> each);
    // The lanes' connections (the speed test's wire sources).
    std::vector<std::shared_ptr<webrtc::PeerConnection>> connections() const;
    // This computer checks first: lane offers carry "hostFirst" with a gate while the path is not relayed.
    void setHostFirst(bool on);
    bool hostFirst() const { return hostFirst_; }
    // The far relay's servers (relay only) and back: every lane's connection gets them.
    void setLaneServers(std::vector<IceServerConfig> servers, bool farRelay);
    // The factory (the WebRTC threads) of a lane; when absent each lane key has its own (laneThreads).
    std::function<std::shared_ptr<webrtc::Factory>(int lane)> factoryFor;

    // For tests: a lane with this outlet and no connection; the spare's index.
    void addLaneForTest(int index, std::shared_ptr<LaneOutlet> outlet);
    void setSpareForTest(std::optional<int> spare);
    void setLaneOpenForTest(int index, bool open);
    // Closes a lane's connection as a failing network would.
    void closeLaneForTest(int index);
    std::size_t laneCount() const;
    std::size_t openLanes() const;
    // How many ICE server entries of each lane's connection list the URL.
    std::vector<int> lanesListingForTest(const std::string& url) const;
    // The stall test of the watch, and a statistics answer of the spare lane's connection.
    bool stalledForTest() const;
    void countChecksForTest(const webrtc::StatsReport& report, bool stalled) { countChecks(report, stalled); }
    std::uint32_t firstUnconfirmed() const;
    std::size_t unconfirmedCount() const;
    std::int64_t unconfirmedBytes() const;
    std::vector<int> unconfirmedLanes() const;
    std::int64_t screenWaiting() const;

private:
    struct Lane;
    ScreenLanesHost(std::shared_ptr<LaneOutlet> screen, std::function<void(Json)> signal, Limits limits);
    std::shared_ptr<Lane> chooseLane(std::optional<int> exclude, std::int64_t size);
    void resend(std::uint32_t number);
    void resendOnSpare();
    std::shared_ptr<Lane> laneAt(int index) const;  // under lock_
    void makeLane(int index, const std::vector<IceServerConfig>& servers, bool restartable);
    void sendOffer(const std::shared_ptr<Lane>& lane, const std::string& sdp, bool restartable, bool restart);
    void countChecks(const webrtc::StatsReport& report, bool stalled);

    std::shared_ptr<LaneOutlet> screen_;
    std::function<void(Json)> signal_;
    Limits limits_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Lane>> lanes_;
    std::uint32_t next_ = 0;
    std::deque<Entry> unconfirmed_;
    std::int64_t unconfirmedBytes_ = 0;
    std::optional<int> spare_;
    double progressAt_ = 0;
    std::optional<double> checks_;
    double checksGrewAt_ = 0;
    bool linkGone_ = false, resentThisStall_ = false;
    std::uint32_t firstUnconfirmed_ = 0;
    std::size_t turn_ = 0;
    std::optional<RTCPath> currentPath_;
    std::vector<IceServerConfig> laneServers_;
    bool farRelay_ = false;
    bool hostFirst_ = false;
    std::function<bool(CodecView)> viaOwn_;
    std::function<std::int64_t()> ownPending_;
    double waitingAsked_ = 0, bufferedAsked_ = 0;
    std::int64_t screenWaiting_ = 0;
    double lastLook_ = 0;
    std::shared_ptr<dispatch::Queue> stallQueue_;
    std::optional<dispatch::RepeatingTimer> stallTimer_;
};

}  // namespace kn
