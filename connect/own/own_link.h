#pragma once
// One side's link of one session over the own transport. It runs beside the session's WebRTC
// connection: its signalling travels as control messages over that connection, and it either holds
// (stands ready while WebRTC carries the session) or carries the session's traffic as engine messages:
//   kind 0, 1, 2: "input", "pointer" and binary "screen" channel messages (a flag byte, then the message)
//   kind 3: the own screen codec's pictures; kind 4: the host's screen probes (handed on as kind 2);
//   kind 5: file-transfer frames.
// Numbered input is kept until the engine acknowledges it, so that the owner can send what is left
// another way when the link fails. A link is started once; a new attempt makes a new link.
//
// Threads: the owner's main queue for construction, start, stop, signalling and carry calls; any send
// queue for the sends; the engine's poll thread for events and arrivals. User-facing closures run on the
// main queue, except `input` and `onFileFrame` (engine thread) and `picture` (the arrivals queue).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connect/own/own_connection.h"
#include "connect/signal_message.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"

namespace kn {

class OwnTunnel;

class OwnLink : public std::enable_shared_from_this<OwnLink> {
public:
    static constexpr std::uint32_t numberedTag = 0x4E554D42;  // "NUMB"
    static constexpr std::uint32_t carryTag = 0x43415252;     // "CARR"
    static constexpr std::size_t maxChannelMessage = 1023;
    static constexpr std::size_t maxEarlyCandidates = 32;
    static constexpr std::size_t maxCandidateLines = 64;

    using Role = OwnConnection::Role;
    using Signal = std::function<void(Json message)>;

    struct ByeDiagOwn {
        int lh = 0, ls = 0, lr = 0, rh = 0, rs = 0, rr = 0;
        std::string path = "none";
        bool operator==(const ByeDiagOwn&) const = default;
    };

    static std::shared_ptr<OwnLink> make(Role role, std::string myID, std::string peerID, Signal signal,
                                         std::function<void(crypto::Bytes)> picture,
                                         std::function<void(std::uint32_t, crypto::Bytes)> input,
                                         OwnConnection::Options options = {});
    ~OwnLink();

    // Set by the owner before start.
    std::function<void()> onReady;
    std::function<void()> onFailed;
    std::function<void(std::string)> onOutcome;
    std::function<void()> onLook;
    std::function<void(crypto::Bytes)> onFileFrame;
    // The server base the tunnel's own endpoint comes from (by default the "serverURL" setting).
    std::string serverURL;

    bool start(const std::vector<IceServerConfig>& ice, bool tunnel, bool move, bool hold);
    void stop();
    void drainAndStop(std::function<void()> completion = {});

    struct State {
        bool ready = false, peerReady = false, holds = false, carrying = false;
    };
    // This side is up, the peer said so, the link was started holding, it was told to carry.
    State state();
    bool canSend();
    bool sendInput(crypto::ByteView message, bool binary, std::uint32_t kind, bool acknowledged);
    bool sendPicture(crypto::ByteView bytes);
    bool sendFileFrame(crypto::ByteView bytes, bool burst);
    void askCarry(crypto::ByteView message, bool binary, std::function<void()> confirmation = {});
    void carry();
    void markPeerReady();
    void handleSignal(const Json& message);
    std::vector<std::pair<crypto::Bytes, bool>> takeUnackedInput();
    std::int64_t pendingBytes();
    std::optional<std::pair<double, double>> stats();
    // The engine's bytes sent and received; zero before the engine has a session.
    std::pair<std::uint64_t, std::uint64_t> traffic();
    ByeDiagOwn byeDiag(const std::string& path);

    OwnConnection& connection() { return *connection_; }
    // The path reported in outcomes and the one the engine uses now.
    std::string path();
    std::string pathNow();
    bool tunnelOpen();

    // "direct" above "relay" above "tunnel"; the name of the value when it ranks above the current path.
    static std::optional<std::string> betterPath(const std::string& current, long value);

private:
    friend struct OwnLinkTestAccess;
    OwnLink(Role role, std::string myID, std::string peerID, Signal signal, std::function<void(crypto::Bytes)> picture,
            std::function<void(std::uint32_t, crypto::Bytes)> input, OwnConnection::Options options);
    void wire();
    void handleEvent(std::uint32_t event, long value);
    void receive(std::uint32_t kind, crypto::Bytes bytes);
    void acked(std::uint32_t id, std::uint32_t kind, std::uint32_t tag);
    void ackInput(std::uint32_t id, std::uint32_t kind, std::uint32_t tag);
    void carryAcked();
    void recordInput(std::uint32_t sequence, crypto::Bytes message, bool binary);
    void becameReady(const std::string& path, bool peerReady, bool canSend);
    void announceLocal(bool description);
    void sendSignal(Json message);
    void noteCandidates(const std::string& text, bool told);
    void takeRemoteDescription(const std::string& text);
    void openTunnel(bool announce);
    void closeTunnel();
    void networkChanged();
    void drainStep(dispatch::TimePoint deadline, std::function<void()> completion);
    void finishStop();
    void tunnelGone();
    void logLine(const std::string& text) const;
    std::string sides() const;
    void onMain(std::function<void(OwnLink&)> work);

    std::shared_ptr<OwnConnection> connection_;
    Signal signal_;
    std::function<void(crypto::Bytes)> picture_;
    std::function<void(std::uint32_t, crypto::Bytes)> input_;

    std::mutex lock_;  // never held across a closure, an engine call or the connection's gate
    bool ready_ = false;
    bool stopping_ = false;
    bool peerReady_ = false;
    bool holds_ = false;
    bool carrying_ = false;
    std::string pathNow_ = "direct";
    std::function<void()> carryConfirmed_;
    std::shared_ptr<OwnTunnel> tunnel_;
    std::optional<NotificationCenter::Observation> networkObserver_;
    std::set<std::string> toldCandidates_, heardCandidates_;
    std::string path_ = "direct";  // also under lock_: the engine thread writes it, the owners read it

    // Main queue (and the engine thread for started_ reads).
    std::atomic<bool> started_{false};
    std::optional<std::string> pendingRemote_;
    std::vector<std::string> pendingCandidates_;
    std::vector<IceServerConfig> ice_;
    bool tunnelAllowed_ = false;
    bool tunnelWanted_ = false;

    std::mutex inputLock_;
    std::map<std::uint32_t, std::pair<crypto::Bytes, bool>> unackedInput_;
    std::set<std::uint32_t> ackedBeforeRecorded_;
    bool tracksInput_ = true;

    std::shared_ptr<dispatch::Queue> arrivals_;
    std::shared_ptr<dispatch::Queue> utility_;
};

}  // namespace kn
