#pragma once
// The probes of a far-relay check: a small extra peer connection per path ("direct", "relay") with one
// unordered, unreliable "far-ping" channel, the viewer's pings over both at the same moments, the
// host's echo, the control messages that carry offer, answer and candidates, and the statistics
// helpers that describe a connection's selected path.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect/far_relay.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

using ControlSignal = std::function<void(const Json& message)>;

// {"t": "far-probe-ice", "kind", "candidate", "mid" (empty when none), "index"}.
Json candidateMessage(const webrtc::IceCandidate& candidate, const std::string& kind);
// The candidate of such a message; none without a non-empty "candidate" text, or with an "index"
// that is not a whole number of 32 bits. A missing or non-number index is 0.
std::optional<webrtc::IceCandidate> candidateFromMessage(const Json& message);

// The probe connections' configuration: the servers, relay-only for "relay", bundled, gathering once.
webrtc::Configuration probeConfiguration(const std::string& kind, const std::vector<IceServerConfig>& servers);

// The ping: 'F', the channel's index, the sequence number (16 bits, little-endian).
inline constexpr std::uint8_t pingMark = 0x46;

class FarRelayPings : public std::enable_shared_from_this<FarRelayPings> {
public:
    // A measured channel as the pings use it; messages come in through received().
    struct Channel {
        std::function<bool(const std::string& bytes)> send;  // one binary message
        std::function<bool()> isOpen;
    };
    using Done = std::function<void(std::vector<FarRelay::Sample>)>;
    static constexpr int rounds = 50;
    static constexpr auto interval = std::chrono::milliseconds(50);
    static constexpr auto settle = std::chrono::milliseconds(1500);

    // Measures the data channels (index = position, at most 256); becomes their message and state
    // handler (main queue).
    static std::shared_ptr<FarRelayPings> create(const std::vector<std::shared_ptr<webrtc::DataChannel>>& channels);
    static std::shared_ptr<FarRelayPings> create(std::vector<Channel> channels);

    void setOpened(std::function<void()> opened);
    // Runs `opened` once on the main queue when every channel is open.
    void channelStateChanged();
    // Once: 50 rounds 50 ms apart from now on the pings' own queue; done gets one sample per channel
    // on the main queue, 1.5 s after the last round.
    void start(Done done);
    // Ends without a result.
    void stop();
    // A message on any measured channel; the channel number is read from the message.
    void received(const std::string& bytes);

private:
    explicit FarRelayPings(std::vector<Channel> channels);
    void tick();
    void finish();

    std::vector<Channel> channels_;
    std::vector<std::shared_ptr<webrtc::DataChannel>> dataChannels_;
    std::mutex lock_;
    std::vector<std::map<int, double>> sentAt_;
    std::vector<std::int64_t> sentCount_;
    std::vector<std::vector<double>> rtts_;
    int count_ = 0;
    bool started_ = false;
    bool finished_ = false;
    std::function<void()> opened_;
    Done done_;
    std::shared_ptr<dispatch::Queue> queue_;
    dispatch::WorkItem next_;
};

// The host's side of every "far-ping" channel: sends each message of at most 16 bytes straight back.
class FarRelayEcho {
public:
    static FarRelayEcho& shared();
    void attach(const std::shared_ptr<webrtc::DataChannel>& channel);
};

// The media clock: monotonic seconds on the dispatch clock.
double mediaClockNow();

// The viewer's side of one probe: makes the offer, takes the answer and the host's candidates.
class FarRelayProbe : public std::enable_shared_from_this<FarRelayProbe> {
public:
    // None for "relay" without servers, or when the library makes no connection or channel.
    static std::shared_ptr<FarRelayProbe> create(const std::shared_ptr<webrtc::Factory>& factory, const std::string& kind,
                                                 const std::vector<IceServerConfig>& servers, ControlSignal signal);
    ~FarRelayProbe();
    void makeOffer();
    // "far-probe-answer" and "far-probe-ice" of this probe's kind (main queue).
    void receive(const Json& message);
    void close();

    const std::string& kind() const { return kind_; }
    bool closed() const { return closed_; }
    const std::shared_ptr<webrtc::DataChannel>& channel() const { return channel_; }
    const std::shared_ptr<webrtc::PeerConnection>& pc() const { return pc_; }

private:
    FarRelayProbe() = default;
    void addEarlyCandidates();
    std::string kind_;
    std::shared_ptr<webrtc::PeerConnection> pc_;
    std::shared_ptr<webrtc::DataChannel> channel_;
    ControlSignal signal_;
    std::optional<std::vector<webrtc::IceCandidate>> early_ = std::vector<webrtc::IceCandidate>{};
    bool closed_ = false;
};

// The host's side of one probe: answers the offer and echoes the pings; closes itself after 30 s.
class FarRelayAnswerer : public std::enable_shared_from_this<FarRelayAnswerer> {
public:
    static constexpr auto lifetime = std::chrono::seconds(30);
    // None for a kind other than "direct" or "relay", for "relay" without far-relay servers in the
    // session's list, or when the library makes no connection.
    static std::shared_ptr<FarRelayAnswerer> create(const std::shared_ptr<webrtc::Factory>& factory, const std::string& kind,
                                                    const std::vector<IceServerConfig>& sessionServers, const std::string& offer,
                                                    ControlSignal signal);
    ~FarRelayAnswerer();
    void close();
    void addRemoteCandidate(const Json& message);
    bool closed() const { return closed_; }
    std::size_t channelCount();

private:
    FarRelayAnswerer() = default;
    void addEarlyCandidates();
    std::shared_ptr<webrtc::PeerConnection> pc_;
    std::string kind_;
    ControlSignal signal_;
    std::mutex lock_;
    std::vector<std::shared_ptr<webrtc::DataChannel>> channels_;
    std::optional<std::vector<webrtc::IceCandidate>> early_ = std::vector<webrtc::IceCandidate>{};
    bool closed_ = false;
};

// Statistics helpers.
std::vector<const webrtc::StatsEntry*> transportStats(const webrtc::StatsReport& report);
const webrtc::StatsEntry* firstTransportStat(const webrtc::StatsReport& report);
std::optional<std::string> statString(const webrtc::StatsEntry& entry, const std::string& key);
std::string candidateText(const webrtc::StatsEntry& entry);
std::optional<std::string> describePath(const webrtc::StatsReport& report);

}  // namespace kn
