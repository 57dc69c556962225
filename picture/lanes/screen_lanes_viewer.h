#pragma once
// The viewer's end of the screen lanes: numbered codec messages from every path (the lanes, the
// "screen" channel, the own link) are put back into the host's order before the decoders see them;
// the host hears which number comes next (confirmation) and which are missing (request). The lane
// connections themselves are in screen_lanes_viewer_connections.cpp.
//
// Faults mended here: a gap that stays unfilled through several requests, or a backlog past its
// bounds, is given up: delivery skips to the lowest number held and the codec is asked for anew, so a
// fresh set-up repairs the picture instead of freezing it. The backlog is bounded by count and bytes,
// and a number too far ahead is dropped with a log line.
//
// Threads: receive may be called on any thread and several at once; `lock` serialises numbered
// messages, and `deliver` and `arrival` run under it. A hook that calls receive again on the same
// thread has its message handled once the current one is done, not under the lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "connect/rtc/connection_stats.h"
#include "connect/signal_message.h"
#include "picture/lanes/lane_messages.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

class ScreenLanesViewer : public std::enable_shared_from_this<ScreenLanesViewer> {
public:
    struct Limits {
        std::size_t waitingCount = 8'192;
        std::int64_t waitingBytes = 64 * 1024 * 1024;
        std::uint32_t furthestAhead = 1u << 20;  // a number further ahead of `expected` is dropped
        int requestsBeforeSkip = 6;              // requests for one gap before it is given up
        std::size_t earlyPerLane = 64;           // the host's candidates kept back per lane
    };

    static std::shared_ptr<ScreenLanesViewer> make(Limits limits);
    static std::shared_ptr<ScreenLanesViewer> make() { return make(Limits()); }
    ~ScreenLanesViewer();

    // Hooks, set on the main thread.
    std::function<void(CodecView)> deliver;
    std::function<void(CodecView, std::int64_t)> arrival;
    std::function<void(CodecBytes)> send;
    // A gap was given up: the viewer asks the host for a fresh codec set-up.
    std::function<void()> askCodecAnew;
    std::function<void(Json)> signal;

    void receive(CodecView message);
    void confirmNow();
    void timerTick();
    // Closes every lane and starts the numbering again at 0.
    void close();

    // --- Lane connections (main thread) ---
    std::vector<IceServerConfig> ice;
    bool farRelay = false;
    // The factory (the WebRTC threads) of a lane; when absent each lane key has its own (laneThreads).
    std::function<std::shared_ptr<webrtc::Factory>(int lane)> factoryFor;
    // Lane signalling of the host ("lane-offer", "lane-ice", "lane-go"); false when it is not one.
    bool receiveSignal(const Json& message);
    void setCurrentPath(std::optional<RTCPath> path);
    // The network lets only HTTPS out: every lane's connection gets the local TURN bridge's server
    // (once); nothing while the bridge has none.
    void useTurnBridge();
    std::size_t laneCount() const { return lanes_.size(); }
    std::size_t openChannels() const;
    // Every lane's peer connection, in lane order.
    std::vector<std::shared_ptr<webrtc::PeerConnection>> connections() const;
    // How many ICE server entries of each lane's connection list the URL.
    std::vector<int> lanesListingForTest(const std::string& url) const;

    // Readers for tests.
    std::uint32_t expected() const;
    std::size_t waitingCount() const;
    std::int64_t gapsGivenUp() const;
    void setExpectedForTest(std::uint32_t n);

private:
    explicit ScreenLanesViewer(Limits limits);
    void receiveNumbered(CodecView message, std::uint32_t n, std::vector<CodecBytes>& outgoing, bool& anew);
    void deliverInOrder();  // under lock_
    void skipGap();         // under lock_
    void startTimer();      // under lock_

    struct Lane;
    void handleOffer(const lanes::LaneOffer& offer);
    void handleIce(const lanes::LaneIce& ice);
    std::shared_ptr<Lane> makeLane(std::int64_t index, bool restartable);
    void addCandidate(Lane& lane, const webrtc::IceCandidate& candidate);
    void adopt(std::shared_ptr<webrtc::DataChannel> channel);

    Limits limits_;
    mutable std::mutex lock_;
    std::uint32_t expected_ = 0;
    std::map<std::uint32_t, CodecBytes> waiting_;  // by distance from expected_ when read in order
    std::int64_t waitingBytes_ = 0;
    std::uint32_t confirmed_ = 0;
    double confirmedAt_ = 0, progressAt_ = 0, askedAt_ = 0;
    std::optional<std::uint32_t> gapAt_;
    int gapRequests_ = 0;
    std::int64_t gapsGivenUp_ = 0;
    double droppedLoggedAt_ = -1e9;
    std::shared_ptr<dispatch::Queue> timerQueue_;
    std::optional<dispatch::RepeatingTimer> timer_;

    std::map<std::int64_t, std::shared_ptr<Lane>> lanes_;
    std::map<std::int64_t, std::vector<webrtc::IceCandidate>> early_;  // lanes without a connection yet
    std::vector<std::shared_ptr<webrtc::DataChannel>> channels_;
    std::optional<RTCPath> lanePath_;
    std::optional<RTCPath> currentPath_;  // under lock_
};

}  // namespace kn
