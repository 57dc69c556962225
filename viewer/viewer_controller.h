#pragma once
// The technician's side of one session: its state, the sending of every in-session message, the
// router that every received buffer passes first, and the check that the host is who it claims to be
// before typed input leaves this computer.
//
// One object per session, owned through shared_ptr (hooks hold it weakly). It lives on the main
// thread; the router (routeChannelMessage) runs on the thread that delivered the buffer and reads only
// what never changes after start, the atomics of `sound`, and the services that accept calls from
// there. The code is split by role: viewer_controller.cpp (start, facts), _send.cpp, _receive.cpp,
// _identity.cpp and _actions.cpp.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/remote_info.h"
#include "connect/peer_verification.h"
#include "connect/signaling_client.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"
#include "connect/far_relay.h"
#include "connect/rtc/connection_stats.h"
#include "platform/webrtc/peer_connection.h"
#include "viewer/viewer_channel.h"
#include "viewer/viewer_services.h"

namespace kn {

class CandidateHold;
class FarRelayCheck;
namespace netwatch {
class PathMonitor;
}

struct TechnicianProfile {
    std::string name;
    std::string company;
    std::string phone;
    std::string email;
    std::string web;
    std::string avatar;  // the portrait as Base64 text; empty without one
};

// The settings a session reads when it is made.
struct ViewerStartSettings {
    std::string quality = "quality";  // "quality", "balanced" or "speed"
    bool hideWallpaper = false;
    bool hearsRemoteSound = false;
    std::string remoteSoundQuality = "medium";
    double resolution = 2.0;
    bool codecPieces = false;
    bool annotationsFade = false;
    double customerVoiceGain = 1.0;

    static ViewerStartSettings read(const UserDefaults& defaults);
};

// The two session descriptions of the current connection, as the identity check reads them.
class SessionPeer {
public:
    virtual ~SessionPeer() = default;
    virtual std::optional<std::string> localDescription() const = 0;
    virtual std::optional<std::string> remoteDescription() const = 0;
};

class WebRtcSessionPeer final : public SessionPeer {
public:
    explicit WebRtcSessionPeer(std::shared_ptr<webrtc::PeerConnection> pc) : pc_(std::move(pc)) {}
    std::optional<std::string> localDescription() const override;
    std::optional<std::string> remoteDescription() const override;
    const std::shared_ptr<webrtc::PeerConnection>& pc() const { return pc_; }

private:
    std::shared_ptr<webrtc::PeerConnection> pc_;
};

class ViewerController : public std::enable_shared_from_this<ViewerController> {
public:
    enum class Mode { screen, files, terminal, call };
    struct Phase {
        enum class Kind { connecting, waitingForConsent, connected, reconnecting, ended };
        Kind kind = Kind::connecting;
        std::string endText{};  // for ended
        bool operator==(const Phase&) const = default;
        static Phase ended(std::string text) { return {Kind::ended, std::move(text)}; }
    };
    enum class SpaceAction { missionControl, appWindows, desktop, launchpad, left, right };

    struct UpdateItem {
        std::string label;
        std::string title;
    };
    struct UpdatesState {
        enum class Kind { idle, checking, found, failed };
        Kind kind = Kind::idle;
        std::vector<UpdateItem> found{};
        std::string failure{};
    };
    struct UpdateInstall {
        enum class Kind { running, done, failed };
        Kind kind = Kind::running;
        std::string text{};  // running: status; done: title; failed: the failure
        bool restart = false;
    };

    // ---- State, grouped by area ----

    struct Session {
        Phase phase{};
        std::string remoteID;
        Mode mode = Mode::screen;
        std::optional<std::vector<std::uint8_t>> accessKey;
        std::string profileName;
        TechnicianProfile profile;  // kept for the connect request
        bool lanWithholdsPassword = false;
        std::optional<std::string> notice;
        dispatch::TimePoint lastActivity{};
        std::unique_ptr<SignalingTransport> signaling;
        bool signalingIsLAN = false;
        std::optional<RemoteInfo> remoteInfo;
        std::map<std::string, bool> remotePermissions;
        ViewerStartSettings settings;
        UserDefaults* defaults = nullptr;  // the settings the session reads, kept for later reads
    };
    struct Security {
        PeerVerification verification = PeerVerification::checking();
        std::optional<std::string> securityCode;
        dispatch::WorkItem authTimer;
        bool hostProved = false;
        bool authSent = false;
        std::vector<Json> heldInput;
        std::optional<std::string> authNote;
        std::uint64_t noticeRun = 0;  // tells one 6-s notice clearing from the next
    };
    struct Channels {
        std::shared_ptr<SessionPeer> peer;  // the current connection's descriptions
        std::shared_ptr<ViewerChannel> input;
        std::shared_ptr<ViewerChannel> pointer;
        std::int64_t pointerMovesSent = 0;
        std::int64_t scrollStepsSent = 0;
        bool remoteReadsBinaryPointer = false;
        bool remoteReadsDeflate = false;
        std::optional<int> rttMs;  // the last measured round trip (statistics)
        double recentLoss = 0;     // fraction
    };
    struct RecentInput {
        dispatch::TimePoint at;
        std::string data;
        bool binary = false;
    };
    struct OwnTransport {
        std::shared_ptr<OwnLink> ownLink;
        bool ownWanted = false;
        bool remoteOwnTransport = false;
        bool ownTurnedOffHere = false, ownTurnedOnHere = false;
        std::uint32_t inputNumber = 0;
        bool numbersInput = false;
        std::deque<RecentInput> recentChannelInput;
    };
    struct Paste {
        std::optional<std::map<std::string, bool>> pendingPasteMods;
        std::vector<Json> pasteHeld;
    };
    // The connect request, the answers to it and the wait for consent.
    struct Connect {
        std::optional<std::string> twoFactorCode;
        std::optional<std::string> resumeToken;
        std::optional<std::string> callbackPass;
        std::weak_ptr<ViewerController> monitorOf;  // the parent when this viewer shows a further monitor
        bool isMonitorViewer = false;
        bool calling = false;
        bool observing = false;
        std::optional<std::vector<std::string>> groupWith;
        std::optional<std::string> requestNote;
        std::optional<SendOffer> sendOffer;
        std::optional<SignalData::View> viewHint;
        std::string picture = "auto";  // "auto", "video", "zovuzIrev" or "editing"
        bool autoWantsZovuzIrev = false;
        int lanMisses = 0;
        std::optional<std::string> lanCode;
        bool ringing = false, waking = false, needsPassword = false, restarting = false;
        std::optional<std::string> twoFactorPrompt;
        std::optional<std::string> remoteGoneNote;
        double linkVideoScale = 2.0;
        bool hostOffline = false;
        std::optional<std::string> lastDropReason;
        std::optional<std::string> rejectCode;
        bool passwordWasSaved = false;
        std::optional<dispatch::TimePoint> wakeStarted;
        std::optional<dispatch::TimePoint> reconnectDeadline;
        std::optional<dispatch::TimePoint> acceptedAt;
        std::optional<std::string> figuresOwed;
        std::optional<std::string> figuresSid;
        std::set<std::string> teamRelays;
        std::optional<dispatch::TimePoint> waitingSince;
        dispatch::RepeatingTimer consentWatch;
        double consentWaited = 0;
        dispatch::WorkItem offerCheck;
        std::uint64_t connectionNumber = 0;
        std::optional<dispatch::TimePoint> connectedSince;
        double connectedBefore = 0;
        // Ending and the figures of each connection.
        std::optional<std::string> endCode;
        std::optional<std::string> route, ownOutcome, relayKind;
        bool triedReconnecting = false;
        // Reconnecting.
        int openTerminals = 0;  // the terminal windows open for this viewer
        dispatch::WorkItem retry, statusPoll, reopen;
    };
    struct Limits {
        double peerDownLimit = 0, peerUpLimit = 0;  // the host's, from its "limits"
        double incomingLimit = 0;                   // observable
        double uploadCap = 0;                       // the file channel's pacer cap, bit/s
    };
    // Read by the router on the delivering thread.
    struct Sound {
        std::atomic<bool> customerMicOn{false};
        std::atomic<bool> voiceParked{false};
    };
    struct Features {
        std::function<void()> forceQuitFallback;
        std::uint64_t forceQuitRun = 0;
        bool privacyMode = false, askedPrivacy = false;
        bool customerInputBlocked = false, askedBlock = false;
        bool recordingRequiredHere = false;
        std::function<void(const std::filesystem::path&, const std::string&)> onPrintJob;
        std::map<std::string, std::function<void(const Json&)>> terminalMessages;
        std::optional<std::string> tunnelRouter;
        std::optional<std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>> systemInfo;
        UpdatesState updates{};
        bool updatesAnswered = false;
        std::map<std::string, UpdateInstall> updateInstalls;
    };

    // Limits of the send path.
    static constexpr std::size_t kMaxPasteHeld = 10'000;
    static constexpr std::size_t kMaxRecentInput = 2'000;
    static constexpr auto kRecentInputAge = std::chrono::seconds(15);
    static constexpr auto kAuthWait = std::chrono::seconds(8);
    // Largest buffer the router decodes on a control channel; larger ones are refused unread.
    static constexpr std::size_t kMaxControlBuffer = 16 * 1024 * 1024;

    // Nothing is sent and nothing opens until the creator starts `signaling`.
    static std::shared_ptr<ViewerController> make(std::string remoteID, TechnicianProfile profile, Mode mode,
                                                  std::optional<std::vector<std::uint8_t>> accessKey,
                                                  ViewerServices services,
                                                  UserDefaults& defaults = UserDefaults::standard());
    ~ViewerController();
    ViewerController(const ViewerController&) = delete;
    ViewerController& operator=(const ViewerController&) = delete;

    Session session;
    Security security;
    Channels channels;
    OwnTransport own;
    Connect connect;
    Limits limits;
    Paste paste;
    Sound sound;
    Features features;
    ViewerServices services;

    // ---- The peer connection and the host's messages (viewer_controller_offer.cpp, _peer.cpp,
    // _dispatch.cpp, _link_messages.cpp) ----
    struct Rtc {
        std::shared_ptr<webrtc::PeerConnection> pc;
        std::vector<IceServerConfig> sessionICE;
        std::shared_ptr<CandidateHold> candidateHold;
        std::weak_ptr<webrtc::PeerConnection> offerCameOn;
        bool farRelayOn = false;
        std::weak_ptr<ViewerChannel> greetedInput;
        // The host's other channels, kept for as long as the connection lives.
        std::map<std::string, std::shared_ptr<webrtc::DataChannel>> channels;
        dispatch::WorkItem failTimer, stallTimer;
        std::optional<dispatch::TimePoint> webrtcDownSince;
        std::optional<std::string> routeDescription;
        // The host's video: the remote screen, the customer's camera and a shared screen.
        std::shared_ptr<webrtc::VideoTransceiver> screenVideo, cameraVideo, shareVideo;
        std::function<void(const std::shared_ptr<webrtc::VideoTransceiver>&)> onVideoTrack;
        // Statistics once a second while connected; the question runs on its own serial queue.
        dispatch::RepeatingTimer statsTimer;
        std::optional<dispatch::TimePoint> statsAskedAt;
        std::optional<RTCPath> path;
        // The route and picture figures of the last report, and what the next report is measured against.
        ConnectionStats stats;
        std::optional<std::string> screenTrackID, webrtcRelay, routeLANAddress;
        std::optional<double> pairRTT;
        std::optional<dispatch::TimePoint> webrtcRelayedSince;
        struct Previous {
            std::string id;
            double first = 0, second = 0, at = 0;
        };
        std::optional<Previous> previousBytes, previousPackets;
        std::optional<std::pair<int, int>> shownDisplaySize;  // the remote display being shown
        // Bytes of every peer connection of the session, counted per connection.
        struct TransportCount {
            std::weak_ptr<webrtc::PeerConnection> pc;
            double sent = 0, received = 0;
        };
        std::vector<TransportCount> transportCounts;
        double totalSent = 0, totalReceived = 0;
        // AV1 decoding speed against the other codecs.
        std::optional<std::pair<double, double>> av1DecodeBefore;  // seconds, frames
        std::optional<double> otherDecodeMs;
        int av1SlowSeconds = 0;
        bool av1SlowSent = false;
        // The far relay: its servers among the attempt's, the running check, one check per attempt.
        std::vector<IceServerConfig> farServers;
        std::shared_ptr<FarRelayCheck> farCheck;
        bool farChecked = false;
        dispatch::WorkItem farRelayTimer;
        // Network changes, watched from the first drop of WebRTC's connection on.
        std::shared_ptr<netwatch::PathMonitor> networkWatch;
        std::string remoteClipboardAccess;
        // The server's session id from "accepted": the server routes the viewer's signals by it.
        std::optional<std::string> sid;
        // What the greeting tells the host of this side's choices.
        std::string colorMode = "full";
        bool viewOnly = false;
    };
    // What the host told of itself in "limits" and "permissions", and the session's answers to it.
    struct HostFacts {
        bool takesLongSound = false, takesTermAck = false, hasTermStream = false, readsMoveButtons = false;
        bool voiceAdapts = false, voicePauses = false, farRelay = false;
        bool ownTunnel = false, ownMove = false, ownHold = false, ownRestricted = false, ownRollout = false;
        std::optional<std::string> filesAsk;
        bool deviceMicOn = false, deviceCameraOn = false, annotating = false;
        bool pictureTaken = false, screenCodec = false, watchesPresentation = false;
        std::optional<bool> ledgerAnswer;
        bool syncAnswered = false;
        std::string clipboardAccess = "allow";
    };
    Rtc rtc;
    HostFacts hostFacts;

    // 19.113: a new connection with the acceptance's ICE servers; the host's signals; the 40-s check.
    void startConnection(const std::vector<IceServerConfig>& ice);
    void takeSignal(const SignalData& data);
    void checkOfferArrived(std::uint64_t connectionNumber);
    // Drops the current peer connection's state (the session goes on).
    void resetConnection();
    // The candidate line the viewer applies: none when dropped (private network, not a relay at the far relay).
    std::optional<webrtc::IceCandidate> hostCandidate(const SignalData::Candidate& candidate) const;
    // Peer-connection and channel events.
    void sendCandidate(const webrtc::IceCandidate& candidate);
    // A "signal" to the host on the session's signalling link.
    void sendSignal(SignalData data);
    void adoptDataChannel(const std::shared_ptr<webrtc::DataChannel>& channel);
    void takeVideo(const std::shared_ptr<webrtc::VideoTransceiver>& transceiver);
    void greetHost(ViewerChannel& channel);
    void inputOpened(ViewerChannel& channel);
    void connectionStateChanged(const std::shared_ptr<webrtc::PeerConnection>& pc, webrtc::ConnectionState state);
    void failTimerFired(const std::weak_ptr<webrtc::PeerConnection>& pc);
    void stallTimerFired(const std::weak_ptr<webrtc::PeerConnection>& pc);
    void connectionStaysDown(const std::shared_ptr<webrtc::PeerConnection>& pc);
    bool relayCredentialExpired() const;
    bool ownLinkCarries() const;
    static constexpr auto kDisconnectedWait = std::chrono::seconds(20);
    static constexpr auto kFailedWait = std::chrono::milliseconds(500);
    static constexpr auto kStallWait = std::chrono::seconds(3);
    // Statistics once a second while the connection is up.
    void startStatsTimer();
    void statisticsArrived(const std::shared_ptr<webrtc::PeerConnection>& pc, const webrtc::StatsReport& report);
    // Route and picture figures of a report of the current connection (viewer_controller_statistics.cpp).
    ConnectionStats readStatistics(const webrtc::StatsReport& report);
    void countTransport(const std::shared_ptr<webrtc::PeerConnection>& pc, const webrtc::StatsReport& report);
    static std::string describeCandidate(const webrtc::StatsEntry* candidate);
    void checkAV1Speed(bool av1, double decodeSeconds, double frames);
    // The far relay (viewer_controller_far_relay.cpp).
    struct FarRelayEntry {
        double direct = 0, relayed = 0;  // milliseconds
    };
    // The remembered measurement of the computer, when it is younger than 7 days.
    std::optional<FarRelayEntry> farRelayResult() const;
    void setFarRelayResult(std::optional<FarRelayEntry> entry);
    void chooseFarRelay();
    void startAtFarRelay();
    void checkNoConnectionAtFarRelay(const std::weak_ptr<webrtc::PeerConnection>& pc, std::uint64_t connectionNumber);
    void leaveFarRelay(const std::string& why, bool tell);
    void checkFarRelay(std::uint64_t connectionNumber);
    void farCheckFinished(const std::shared_ptr<FarRelayCheck>& check, std::optional<FarRelay::Sample> direct,
                          std::optional<FarRelay::Sample> relay, const std::string& error);
    static constexpr auto kFarRelayMemory = std::chrono::seconds(604800);
    // Network changes and the remote computer's clipboard access (viewer_controller_link_messages.cpp,
    // viewer_controller_peer.cpp).
    void watchNetworkChanges();
    void networkChanged();
    void remoteClipboardAccessChanged(const std::string& access);
    static constexpr auto kFarRelayConnectWait = std::chrono::seconds(8);

    // 19.101: the dispatcher of every in-session message the router hands to the main queue.
    void handleChannelMessage(const Json& message);
    static double messageNumber(const Json& message, const std::string& key);
    static std::int64_t messageCount(const Json& message, const std::string& key);
    // The type's place in the dispatch table (1-based), or 0 for a type this side does not know.
    static int channelMessageOrder(std::string_view type);
    // 19.102 and 19.105.
    void takeLimits(const Json& message);
    void takePermissions(const Json& message);
    void takeFarRelay(const Json& message);
    void takeOwnLost(const Json& message);
    void takeStoreLedger(const Json& message);
    void takeSync(const Json& message);
    void takeConnReport(const Json& message);
    void takeResume(const Json& message);
    void restartRefused(const Json& message);
    void showNotice(const std::string& text, dispatch::Duration after);
    enum class StatusAnswer { reachable, unreachable, unknown };
    static StatusAnswer readStatusAnswer(const std::optional<std::string>& body, const std::string& remoteID);
    // "kestrelon.viewer.senders": the data-channel sends of the call mode, in order.
    std::shared_ptr<dispatch::Queue> senderQueue;
    // "kestrelon.own.input": input that arrived over the own transport, routed there.
    std::shared_ptr<dispatch::Queue> ownInputQueue;

    // Views subscribe here; called with the name of the observable that changed.
    std::function<void(const std::string& property)> onChange;

    Mode mode() const { return session.mode; }
    const std::string& remoteID() const { return session.remoteID; }
    void setPhase(Phase phase);
    void setNotice(std::optional<std::string> text);

    // ---- Connect request (viewer_controller_connect.cpp) ----
    // The connect message of the current link, or the end code and text when the LAN link rules it out.
    struct ConnectDecision {
        std::optional<SignalMessage> message;
        std::string endText, endCode;
    };
    ConnectDecision connectRequest();
    void sendConnectRequest();
    bool leaveLANLink();

    // ---- Server and host answers (viewer_controller_answers.cpp) ----
    void handleServerMessage(const SignalMessage& message);
    void checkNoAnswer(dispatch::TimePoint waitBegan);
    void offlineAnswered(std::optional<bool> online);
    static constexpr std::size_t kMaxSessionIDLength = 64;
    static constexpr std::size_t kMaxIceServers = 32;

    // ---- Connection loss and reconnect (viewer_controller_reconnect.cpp) ----
    void signalingClosed();
    void connectionLost(const std::string& reason);
    void lanStatusAnswered(std::optional<bool> online);
    void pollHostStatus();
    // The deadline's length for a first loss, from "terminalKeepSeconds" while terminals are open.
    dispatch::Duration reconnectWindow() const;
    static constexpr auto kMinReconnectWindow = std::chrono::seconds(290);
    static constexpr auto kFirstRetry = std::chrono::milliseconds(50);
    static constexpr auto kLaterRetry = std::chrono::seconds(2);

    // This computer woke after `secondsSlept` (the growth of boot time over monotonic time across the
    // sleep, measured where the power events arrive); `displaysAsleep` whether every display still sleeps.
    void macWoke(double secondsSlept, bool displaysAsleep);
    // The displays woke after a wake that found them asleep.
    void displaysWoke();
    bool waitsForDisplays = false;

    // ---- Waking an offline computer (viewer_controller_wake.cpp) ----
    void wakeRemote();
    void wakeAnswered(const std::string& code, const std::string& message);
    void checkWoken();
    void remoteWokeUp(std::optional<bool> online);
    static constexpr auto kWakeWait = std::chrono::seconds(90);
    static constexpr auto kWakePoll = std::chrono::seconds(3);

    // ---- Data limits and voice bitrate (viewer_controller_limits.cpp) ----
    // A limit from outside: a positive finite number capped at 1e10, else 0 (none).
    static double limitValue(const Json& value);
    // Both above 0: the smaller; otherwise the larger.
    static double combineLimits(double a, double b);
    void takePeerLimits(const Json& message);
    double effectiveUpLimit() const;
    double observationCap() const;
    void applyDataLimits();
    Json limitsMessage() const;
    // The most voice bitrate allowed now, in kbit/s, and why; `groupCeiling` is the group call's own.
    std::pair<int, std::string> voiceCeiling(std::optional<int> groupCeiling = std::nullopt) const;

    // ---- Outgoing bitrate (viewer_controller_bitrate.cpp) ----
    // The largest available outgoing bitrate of a nominated candidate pair, in kbit/s; none without one.
    static std::optional<double> outgoingBitrate(const webrtc::StatsReport& report);
    // Asks the connection; the completion runs on the main queue.
    static void measureOutgoingBitrate(const std::shared_ptr<webrtc::PeerConnection>& pc,
                                       std::function<void(std::optional<double>)> completion);

    // ---- Ending and statistics (viewer_controller_ending.cpp) ----
    // Ends a running session once: teardown, the "bye" with the session's figures, the phase last. The
    // completion runs when the "bye" has gone (at once when the session had already ended).
    void endSession(const std::string& text, const std::string& code, std::function<void()> completion = {});
    // The figures of a connection that dropped, sent once per server link with the closing of that link.
    void sendConnectionFigures();
    void sendBye(SignalMessage bye, std::function<void()> completion);

    // ---- Phases (viewer_controller_phases.cpp) ----
    // Assigns the phase and runs phaseChanged with the one before.
    void movePhase(Phase phase);
    void phaseChanged(const Phase& old);
    void watchConsent(bool waiting);
    std::string waitingText() const;
    std::string waitingHint() const;
    static constexpr auto kConsentTick = std::chrono::seconds(10);
    static constexpr auto kOfferWait = std::chrono::seconds(40);

    // ---- Sending (viewer_controller_send.cpp) ----
    void sendToRemote(Json message);
    void sendOnChannel(Json message);
    void sendPointerMessage(const Json& message);
    void releaseModifiers();
    void sendSpaceAction(SpaceAction action);
    void pressRemoteKey(const std::string& code, bool shift, bool control, bool alt, bool meta);
    void openTunnelChannel(const std::string& conn, const std::string& host, std::uint16_t port, bool web, bool login,
                           const std::optional<std::string>& early, bool telnet);
    void sendTunnelProbe(const std::string& c, double ts);
    enum class Recipient { everyone, technicians, person };
    void sendChat(const std::string& text, Recipient recipient, const std::string& personID = {});
    void sendChatPreview(const std::string& messageID, const Json& preview);
    void sendChatReaction(const std::string& messageID, const std::string& emoji, bool on);
    void sendChatFile(const std::string& fileID, const std::filesystem::path& file);
    std::uint64_t inputBuffered() const;
    bool canSendChatFiles() const { return session.mode == Mode::call; }

    // ---- Receiving (viewer_controller_receive.cpp) ----
    // The router, on the delivering thread. `label` names the channel the buffer came on and `reply`
    // is where answers go (the same channel). Never throws; a buffer it cannot use is dropped.
    void routeChannelMessage(const std::string& label, const webrtc::DataBuffer& buffer, ViewerChannel& reply);
    // A message that arrived over the own transport: routed on "kestrelon.own.input", answers going to
    // `reply` (the "input" or "pointer" channel chosen for it).
    void routeOwnMessage(std::string label, webrtc::DataBuffer buffer, std::shared_ptr<ViewerChannel> reply);
    // Adopts a channel of the session's peer connection: routes its messages on the network thread and
    // keeps "input" and "pointer" for sending; "input" starts the identity check.
    void adoptChannel(const std::shared_ptr<webrtc::DataChannel>& channel);
    void setPeerConnection(std::shared_ptr<SessionPeer> peer);
    void chatFileReceived(const Json& message);
    std::string remoteTitle() const;
    void fileReceived(const std::filesystem::path& file);
    void printJobArrived(const std::filesystem::path& file, const std::string& title);
    void taggedFileArrived(const std::string& tag, std::uint32_t id);

    // ---- Identity (viewer_controller_identity.cpp) ----
    void checkHostIdentity(ViewerChannel& input);
    void sendAuth(ViewerChannel& input);
    void hostAuthReceived(const Json& message);
    void authTimedOut(int extensions);
    void releaseHeldInput();
    void logSecurity() const;
    void setVerification(PeerVerification state);
    // The proof material of this session, when it takes part in the check.
    std::optional<crypto::ByteView> proofInUse() const;
    // How the unattended proof is derived (the unattended-access store's part; from the services).
    ProofKeys proofKeys;

    // ---- Actions and facts (viewer_controller_actions.cpp, viewer_controller.cpp) ----
    void requestSystemInfo();
    void setInputBlocking(bool on);
    void setPrivacyMode(bool on);
    void askForceQuitWindow(std::function<void()> fallback);
    void forceQuitAnswered(bool shown);
    std::optional<std::string> passwordNoteText() const;
    bool recordingRequired() const;
    void toggleRecording();
    void setOwnWanted(bool on);
    void requestSoftwareUpdates();
    bool remoteAsksForAdmin() const;
    std::string installHint() const;
    std::vector<std::pair<std::string, bool>> finishedInstalls() const;
    void installSoftwareUpdate(const UpdateItem& item);
    std::optional<std::string> remoteSystemSummary(
        const std::function<std::optional<std::string>(const std::string&)>& marketingName = {}) const;
    std::optional<std::string> remoteRouter() const;
    bool remoteAllows(const std::string& name) const;

private:
    ViewerController() = default;
    void changed(const std::string& property);
    void countFeature(const std::string& name);
    bool ownLinkTakesMessages() const;
    void deliverToMain(Json message, std::string type);

    std::vector<NotificationCenter::Observation> observations_;
    std::vector<UserDefaults::Observation> settingsObservations_;
    // Kept so that the router's channels stay alive for as long as the controller holds them.
    std::vector<std::shared_ptr<WebRtcViewerChannel>> adopted_;
};

std::string toString(ViewerController::SpaceAction action);
// The notice shown while typing waits for the host's proof.
const std::string& checkingSecurityNotice();

}  // namespace kn
