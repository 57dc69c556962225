#pragma once
// One technician connection on this computer: its peer connection, the data channels it opens before
// its offer, what it sends the technician and how what arrives is routed.
//
// The host always offers. The session lives on the main queue; the WebRTC layer delivers its events
// there, and every closure the session hands out holds it weakly and checks that the peer connection it
// was made for is still the session's own before it touches anything.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connect/own/own_connection.h"
#include "connect/signal_message.h"
#include "connect/terminal_compression.h"
#include "host/controller/controlled_session.h"
#include "host/session/host_session_owner.h"
#include "host/session/av1_switch.h"
#include "host/input/input_sequencer.h"
#include "host/session/input_ordering.h"
#include "host/session/link_judge.h"
#include "host/session/offered_items.h"
#include "host/session/route_watch.h"
#include "host/session/session_figures.h"
#include "host/session/session_files.h"
#include "host/session/session_speed_test.h"
#include "host/session/session_tunnels.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

class ScreenLanesHost;
class PictureFeed;
struct HostFarRelay;

class HostFirstGate;
class OwnLink;
class OwnSessionLink;

// Whether an address text is on a local network: IPv6 link-local or unique-local ("fe80", "fd", "fc"),
// IPv4 loopback, 10/8, 172.16/12, 192.168/16 and 169.254/16. Empty is not local.
bool isLocalAddress(std::string_view address);

class HostSession final : public ControlledSession, public std::enable_shared_from_this<HostSession> {
public:
    // The channels the host opens on a new peer connection, in this order; any may be missing when
    // the library refused it.
    struct Channels {
        std::shared_ptr<webrtc::DataChannel> input, pointer, audio, voice, files, screen;
    };
    using SetUpDone = std::move_only_function<void(std::optional<Error>)>;
    // Hands the technician's voice packets (binary "audio") and the screen channel's messages on; set by
    // the voice player and the screen codec once they exist.
    using BufferSink = std::function<bool(const webrtc::DataBuffer&)>;
    // Answers a probe on the channel it came on (the file transfer, speed test and tunnel pacing).
    using ProbeHandler = std::function<void(const Json& message, webrtc::DataChannel& channel)>;

    static std::shared_ptr<HostSession> make(std::string id, Mode mode, bool control,
                                             std::weak_ptr<HostSessionOwner> host, TechnicianIdentity technician = {});
    ~HostSession() override;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // --- Lifecycle and peer connection ---
    // Builds the peer connection on the process's set-up queue, opens the channels and, once installed
    // on the main queue, makes the offer if one was asked for meanwhile. `done` runs once on the main
    // queue, unless the session was closed or released during set-up.
    void setUp(std::vector<IceServerConfig> iceServers, std::shared_ptr<webrtc::VideoSource> screenTrack,
               bool prefersHEVC, SetUpDone done = {});
    // The controller's set-up: the screen video track comes with the capture, which is not wired yet.
    void setUp(std::vector<IceServerConfig> iceServers, bool videoTrack, bool prefersHEVC) override;
    void makeOffer(const std::shared_ptr<webrtc::PeerConnection>& connection);
    // The description and candidate parts of a signal of the technician.
    void handleSignal(const SignalData& data) override;
    void sendGo(const std::string& ufrag);
    void markConnected();
    void close() override;
    // The connection-state event of `connection` (also what tests drive directly).
    void connectionStateChanged(const std::shared_ptr<webrtc::PeerConnection>& connection, webrtc::ConnectionState state);
    // Restarts ICE on the peer connection; the reason is logged when given.
    void restartICE(const std::string& reason = {});

    // --- Channels and sending ---
    static Channels openDataChannels(webrtc::PeerConnection& connection);
    void sendControl(const Json& message) override;
    void sendPointer(const Json& message) override;
    std::shared_ptr<webrtc::DataChannel> makeDataChannel(const std::string& label, bool ordered,
                                                         std::optional<int> maxRetransmits) override;
    // The message as it goes on "input" (JSON text, deflated JSON, terminal forms); nothing when it
    // cannot be serialised.
    std::optional<webrtc::DataBuffer> envelope(const Json& message);
    void inputChannelOpened();

    // --- What arrives ---
    void receive(const std::string& label, const webrtc::DataBuffer& buffer, webrtc::DataChannel* channel = nullptr);
    // A message the own transport delivered: kind 0 "input", 1 "pointer", 2 "screen"; first byte 1 for
    // binary, anything else for text.
    void receiveOwn(std::string_view bytes, int kind);
    bool admitWhileQuiet(const Json& message);
    void enqueueInput(Json message);

    // --- Data limits and video sender ---
    double effectiveUploadLimit() const;
    EstimateBounds estimateBounds();
    void applyEstimateBounds();
    double videoBudget();
    VoiceSettings voiceSettings() const;
    void applyVideoParameters(const CapturePreset& preset) override;
    VideoFacts videoFacts() const override;
    void setCodecFrameRate(int fps) override;
    void setCodecDisplay(std::uint32_t displayID, bool hidden) override;
    NoticeNow noticeNow() const override;
    bool viewOnlyNow() const override { return viewOnly; }
    std::optional<dispatch::WallTime> connectedSince() const override { return connectedAt; }
    // The customer hid the screen: the own screen coder sends black too.
    void setScreenHidden(bool hidden) override {
        if (codec) codec->setHidden(hidden);
    }
    EndFacts endFacts() const override { return {route, std::nullopt, std::nullopt}; }
    void setNoticeState(Notice state) override;
    double videoScale() const;
    void applyDataLimit() override;
    std::optional<Json> sessionLimits() override { return makeLimits(); }
    // The permissions and the control switch changed: the snapshots read off the main queue follow.
    void permissionsChanged() override;
    void allowControlChanged() override;
    void applyRequestedView(const SignalData::View& view) override;
    void setVideoFloor(const std::string& reason, double value);
    bool controlsBeyondFiles() const;
    bool mayManage() const;
    // --- Link statistics and picture scale ---
    void startLinkStatistics();
    void linkTick();
    void evaluateLink(const webrtc::StatsReport& report);
    void setLinkScale(const std::string& reason, double scale, double available, double sentBits);
    void codecNegotiated();
    void evaluateAV1(double available);
    void setAV1(bool on, const std::string& reason);
    // "uplinkSlow" follows this computer's upload; one log line per change.
    static void noteUplinkSpeed(bool slow, const std::string& reason);
    static void noteUplinkFromEstimate(const std::string& source, double kbps);
    // --- Routes and restarts ---
    double applyViewSize(const SignalData::View& view);
    void startRouteReadings();
    void readRoute();
    void applyRoute(const RouteReading& reading);
    void checkDirectLook();
    void lookForDirectPath(int relayedLanes);
    void watchOutage(const std::shared_ptr<webrtc::PeerConnection>& connection, int count, double start, double offset);
    void networkChanged();

    // --- Own screen codec and the video sender ---
    void setScreenCodec(std::uint32_t displayID, bool hidden);
    void screenCodecOff();
    void holdVideoForCodec();
    // The display the codec's capture starts on ahead of the viewer: the session's own display when it
    // is active, all displays (0) when it is 0 and two or more are active, else the capture's display.
    static std::uint32_t aheadDisplay(std::optional<std::uint32_t> own, const std::vector<std::uint32_t>& active,
                                      std::uint32_t captureDisplay);
    void setPictureWanted(bool on);
    void takeTileSummary(const Json& message);
    void answerLedgerRequest(const std::string& storeID);
    void ledgerLoaded(std::optional<KeptTiles> ledger, const std::string& storeID);
    void saveLedger();
    void updateDiagTimer();
    void setVideoPaused(bool paused);
    bool stopVideoSender();
    void pauseAfterFlush();
    void endVideoHold();
    void sendCodecMessage(const compress::Bytes& bytes);
    std::uint64_t codecQueuedBytes() const;
    void sendScreenProbe(double ts);
    void sendCaptureTrouble(bool on);
    void sendSpeedProbe(const Json& probe);
    // The connections of every session of this computer (with their lanes) and the own links' counts.
    SpeedWireSources speedWireSources();
    // The speed test's answering side (none: pings and probes go unanswered), installed with the
    // connection; "speedtest" messages of the technician go to it.
    std::shared_ptr<SpeedTestHost> speedTest;
    void takeSpeedTest(const Json& message);
    void installSpeedTest();
    bool codecRuns() const { return codec != nullptr; }

    // --- The technician's voice on this computer (the voice player's hooks) ---
    void voiceHeard();
    void voiceStatus(const Json& status);
    void voiceReport(std::int64_t got, std::int64_t lost, std::int64_t late, std::int64_t ranOut);

    // --- Camera and share senders ---
    // The customer's camera and share go to the technician on transceivers of their own (stream ids
    // "camera" and "share"), made on first need; none stops sending (the transceiver stays).
    void addCameraTransceiver(std::shared_ptr<webrtc::VideoSource> track);
    void addShareTransceiver(std::shared_ptr<webrtc::VideoSource> track);
    // A feed's pictures through the camera or share sender; none stops the current feed.
    void sendCamera(std::shared_ptr<PictureFeed> feed);
    void sendShare(std::shared_ptr<PictureFeed> feed);
    // The camera's and the share's sender limits (again after each answer).
    void limitPictureSenders();
    std::shared_ptr<webrtc::VideoTransceiver> cameraTransceiver, shareTransceiver;
    // The picture height the technician wishes for the camera (1 to 1200 counts); the group call's
    // camera ladder gives (bit/s, frames a second) for a height, when there is one.
    std::optional<std::int64_t> cameraWant;
    std::function<std::pair<int, double>(std::int64_t height)> cameraPreset;

    // --- Tunnels ---
    // "tunnel-open" of the technician: a TCP connection that starts on this computer, on a data channel
    // of its own ("tcp|conn|address|port" and a suffix); the tunnel side checks the target first.
    void openTunnel(const std::string& conn, const std::string& host, std::uint16_t port, bool web, bool telnet,
                    bool login, bool paced, std::optional<crypto::Bytes> early = std::nullopt);
    // The log-in through this computer's own screen sharing (127.0.0.1:5900).
    void openScreenSharingLogin(const std::string& conn, const std::string& host, std::uint16_t port, bool paced);
    bool controlsNow() const { return allowControlSnapshot && !viewOnly; }
    std::shared_ptr<TunnelSide> tunnelSide;
    std::map<const TunnelEndpoint*, std::shared_ptr<TunnelEndpoint>> tunnels;
    bool loginNoted = false;
    std::set<std::string> browsed, telnetTargets;

    // --- Call pictures ---
    // Numbered picture slots of a group call ("camera.<n>"), 1 to 15; answers the count unchanged.
    std::int64_t addPictureSlots(std::int64_t count);
    // A video the technician's side sends: sorted by its stream ids, watched for life in a call.
    void receiverAdded(const std::shared_ptr<webrtc::VideoTransceiver>& transceiver);
    // The slot of "camera.<n>" stream ids (the first that reads), and whether one is "share".
    struct StreamRole {
        std::optional<int> slot;
        bool share = false;
    };
    static StreamRole streamRole(const std::vector<std::string>& streamIds);

    // --- Offered files ---
    // Whether the file transfer may take this incoming item (always, without an offer). Any queue.
    bool acceptsOfferedItem(std::string_view name, std::int64_t size);

    // --- Own transport ---
    // Whether this computer offers the own transport to this technician.
    bool ownOffered();
    // The session's "limits": the capability message with the own-link offer, and "farRelay" 1.
    Json makeLimits();
    // The technician's "limits" were stored (peerOwn): stop, decline, restart or start the own link.
    void takeOwnLimits(bool restartOwn);
    bool declineOwnLink();
    void startOwnLink();
    void stopOwnLink(bool drain);
    void dropOwnLink();
    // "own", "own-cand", "own-tunnel", "own-ready" and "own-carry" of the technician.
    void routeOwn(const Json& message);
    // The current own link, none without one.
    std::shared_ptr<OwnLink> ownLink() const;
    // The own link is ready on both sides and carries the session (or does not hold back).
    bool ownLinkCarries() const;
    // The best outcome the own link reached in this session; empty before any.
    std::string ownOutcome() const;
    void ownLinkReady();
    void ownLinkFailed();
    // The check of a peer connection that did not come back: the own link carries on, or the session ends.
    void webrtcStaysDown(const std::shared_ptr<webrtc::PeerConnection>& connection);

    // --- Connection proofs ---
    void sendSessionFacts();
    void beginAuth();
    void sendAuth();
    void handleAuth(const Json& message);
    void proofTimeout(int waited);
    // Every assignment of the verification state writes the security line.
    void setVerification(PeerVerification state);
    const PeerVerification& verification() const { return verification_; }
    // True while any host session has an upload limit; the encoders read it on their queues.
    static bool dataLimited();

    // The facts the accept path sets before set-up are the controller's (ControlledSession).
    std::weak_ptr<HostSessionOwner> host;
    std::optional<dispatch::WallTime> connectedAt;
    std::atomic<bool> allowControlSnapshot = false;
    bool onLAN = false, privateRoute = false;

    // Peer connection.
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::shared_ptr<webrtc::VideoTransceiver> videoTransceiver;
    std::vector<IceServerConfig> iceServers;
    bool prefersHEVC = false;
    double estimateStart = 0;

    // Channels.
    std::shared_ptr<webrtc::DataChannel> inputChannel, pointerChannel, audioChannel, voiceChannel, filesChannel,
        screenChannel;
    dispatch::WorkItem restartWork;
    // What the viewer's greeting said it reads.
    std::atomic<bool> readsDeflate = false, readsTermStream = false;

    // Set-up and offer.
    bool setupDone = false, offerWanted = false, closedBeforeSetup = false;
    std::optional<std::string> offeredUfrag;
    std::shared_ptr<HostFirstGate> firstGate;
    bool hostFirst = false;
    std::set<std::string> mappedCandidates;
    dispatch::TimePoint madeAt;
    struct {
        bool offer = false, input = false;
    } startNoted;

    // Liveness.
    bool stalled = false;
    int downCount = 0;
    int webrtcWaitRestarts = 0;
    dispatch::WorkItem webrtcWait;

    // Data limits, sender parameters and the link facts they use.
    double peerDownLimit = 0;
    double viewerDownLimit() const override { return peerDownLimit; }
    LinkFacts link;
    std::optional<bool> floorApplied;
    std::optional<CapturePreset> lastPreset;
    double pixelScale = 2;
    AudioCodec audioCodec = AudioCodec::aac;
    int audioKbps = 128;
    std::uint32_t audioFrames = 480;
    bool takesLongSound = false, wantsAudio = false;
    std::atomic<bool> viewOnly = false;
    // A copy of the permissions for code off the main queue: the main queue writes it while the
    // technician's messages are read on other threads, so each flag is atomic.
    struct PermissionSnapshot {
        std::atomic<bool> files = true, clipboard = true, terminal = true, tunnel = true, restart = true, annotate = true;
    };
    PermissionSnapshot permissionsSnapshot;
    // The senders a limit reaches besides the video: the file pacer's cap (bit/s) and the screen coder's
    // rate cap (bytes a second, through the codec); 0 is no cap.
    std::function<void(double)> filePacerCap;

    // Link statistics.
    LinkJudge judge;
    dispatch::RepeatingTimer linkTimer;
    dispatch::TimePoint linkSince{};
    bool viewSizeReported = false;
    bool videoPaused = false;
    std::optional<std::string> negotiatedCodec;
    dispatch::TimePoint answeredAt{};
    AV1Switch av1;
    int viewerAV1 = 0;
    // Gives the own transport the estimator's rate (bytes a second) while it carries the session.
    std::function<void(double)> ownLinkSendRate;

    // Routes.
    std::optional<std::string> route, routeDescribed, portTaken;
    std::optional<double> connectionRTT;
    dispatch::RepeatingTimer routeTimer;
    DirectLook direct;
    RestartSpacing restarts;
    std::optional<double> farRelaySince;
    bool viewerRestartsLanes = false;
    int figuresTick = 0, linkTicks = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> viewSize;
    bool requestSaidScale = false;
    // Why the session ran through a relay, and the bytes it moved (none: not counted).
    std::shared_ptr<DirectDiagnosis> directDiagnosis = std::make_shared<DirectDiagnosis>();
    std::shared_ptr<SessionTrafficAccount> traffic;
    // Interim figures, once a minute for a session that is not on the local network.
    void keepInterimFigures();
    // The own link's bytes into the traffic account.
    void updateOwnLinkTraffic();
    std::weak_ptr<OwnLink> trafficOwnLink;
    // The own link's transport counts (sent, received); (0, 0) when its transport session is gone.
    static std::pair<std::uint64_t, std::uint64_t> ownLinkBytes(OwnLink& link);
    // The screen lanes' part: restart the relayed lanes, restart all after a network change.
    std::function<void()> restartRelayedLanes, restartLanesAfterNetworkChange;
    // The extra lanes of the screen path, made on the "screen" channel with the connection; they carry
    // the codec's parts once the viewer offered lanes and the codec started.
    // Written on the main queue under lanesLock; the coder's hooks read them from its queues.
    std::shared_ptr<ScreenLanesHost> lanes;
    bool codecUsesLanes = false;
    mutable std::mutex lanesLock;
    std::shared_ptr<ScreenLanesHost> lanesForCodec() const {
        std::lock_guard guard(lanesLock);
        return codecUsesLanes ? lanes : nullptr;
    }
    // Starts the lanes with the connection's path (main queue).
    void startCodecLanes();
    // "lane-answer" and "lane-ice" of the technician's side; false when the session has no lanes or
    // the message is neither.
    bool takeLaneSignal(const Json& message);
    // While WebRTC's connection is down and the own link carries, the lanes send what the viewer has
    // not confirmed over the link.
    void ownLinkTakesScreen();
    // The lanes' way over the own link (none: the data channels only).
    void giveLanesOwnLink(const std::shared_ptr<OwnLink>& link);

    // Own screen codec.
    std::shared_ptr<PictureCodec> codec;
    double codecScale = 2;
    CodecOptions codecOptions;
    bool codecStore = false, codecPieces = false, codecHalf = false;
    int codecPiecesFormat = 1;
    std::optional<hostside::TileSummary> tileSummary;
    compress::Bytes summaryBytes;
    std::vector<bool> summaryArrived;  // which bytes of the summary came, each counted once
    std::size_t summaryFilled = 0;
    KeptTiles keptTiles;
    std::set<std::uint64_t> keptUsed;
    std::optional<std::string> ledgerStore;
    bool ledgerLoading = false, ledgerAnswered = false;
    std::optional<std::pair<std::uint32_t, bool>> codecStartWaiting;
    std::optional<std::int64_t> ledgerKnown;
    bool viewerFlushesVideo = false, viewerWantsDiag = false;
    int viewerLanes = 0;
    double viewerLinkBits = 0;
    dispatch::RepeatingTimer diagTimer;
    std::int64_t diagChanges = 0;
    // Video sender.
    bool pictureWanted = true, pauseAfterFlushOffer = false, videoStopped = false;

    // Call pictures. `seen` is when a received frame last arrived (under heardLock).
    std::map<int, std::shared_ptr<webrtc::VideoTransceiver>> slotTransceivers;
    std::shared_ptr<webrtc::VideoTransceiver> technicianCamera, technicianShareTrack;
    std::map<int, std::shared_ptr<webrtc::VideoTransceiver>> groupCameras;
    dispatch::WallTime seen;
    // Tells the controller the call window or the device camera changed.
    std::function<void()> onCallPictures;

    // The technician's voice.
    bool speaking = false;
    std::function<void()> onSpeakingChange;  // the session cards follow `speaking`
    dispatch::WorkItem speakingTimer;
    bool viewerVoiceAdapts = false, viewerTakesVoicePauses = false;
    // The customer's voice as this viewer wants it: kbit/s (8 to 256) and the loss it expects (0 to 30 %).
    int voiceKbpsWanted = 24, voiceLossWanted = 0;
    // The viewer sends the pointer as binary messages.
    bool binaryPointer = false;
    // The session the technician's rating will be about (an upper-case UUID), once asked.
    std::optional<std::string> ratingSession;
    // The viewer's own-transport abilities as "limits" names them.
    struct OwnTransportAbilities {
        bool transport = false, tunnel = false, move = false, hold = false, restricted = false, rollout = false;
    };
    OwnTransportAbilities peerOwn;
    // The own link and what belongs to it (early signals, best outcome); made with the first need.
    std::unique_ptr<OwnSessionLink> ownSession;
    // The engine's device key, pins and address (tests bind it to loopback); the process's by default.
    OwnConnectionOptions ownOptions;
    // The picture codec sends its parts over the own link.
    std::atomic<bool> ownCarriesPicture = false;
    // The current own link for the senders off the main queue (the codec's parts, the screen probe).
    std::shared_ptr<OwnLink> ownLinkForSending() const;
    // The far relay carrying the session ended (the viewer says why); the session leaves it, through
    // the far-relay part when one is joined (it goes every way again), else by forgetting the mark.
    void farRelayEnded(const std::optional<std::string>& why);
    std::function<void(std::optional<std::string> why)> leaveFarRelay;
    // The far relay's host side, made with the peer connection: it answers the technician's far-relay
    // checks and moves the connection (and the lanes) to the far relay and back.
    std::shared_ptr<HostFarRelay> farRelay;
    void makeFarRelay();
    // "far-probe", "far-probe-ice" and "far-probe-end" of the technician.
    void takeFarProbe(const Json& message);
    // Copies what the far-relay part reads of the session (route, lane restarts).
    void shareWithFarRelay();

    // The file transfer on "files" (none: the channel stays unused), attached with the connection.
    std::shared_ptr<SessionFileTransfer> files;
    void attachFiles();
    // A transfer's tag: "up:<id>" adds the transfer to that terminal upload of this session.
    void takeFileTag(const std::string& tag, const std::string& transferID);

    // The accepted file offer (sendOffer) and what came of it, under sendLock.
    std::mutex sendLock;
    TakenItems sendTaken;

    // Connection proofs.
    bool technicianProved = false, authSent = false;
    dispatch::WorkItem authTimer;
    std::optional<std::string> securityCode;
    std::optional<Json> lastInfo;  // the "info" message last sent

    // Quiet sessions (noticeState under noticeLock).
    mutable std::mutex noticeLock;
    std::optional<std::string> updateRun;

    // Hold and call.
    mutable std::mutex holdLock;  // guards held
    mutable std::mutex heardLock;
    dispatch::WallTime heard;

    // Pointer figures, under pointerLock: the library's thread and the own transport's queue both
    // deliver pointer messages.
    mutable std::mutex pointerLock;
    std::int64_t lastPointerNumber = 0;
    struct {
        std::int64_t applied = 0, late = 0;
    } pointerMoves;
    struct {
        std::int64_t all = 0, phased = 0;
    } scrollSteps;

    // Input ordering.
    std::shared_ptr<dispatch::Queue> inputQueue;
    std::unique_ptr<InputOrdering> inputOrder = std::make_unique<SequencerOrdering<InputSequencer>>();
    bool inputFlushScheduled = false;  // touched on inputQueue only

    // Terminal stream packers, under termLock.
    std::mutex termLock;
    std::map<std::string, std::unique_ptr<connect::TerminalPacker>> termPackers;

    // Routing hooks of other parts of the session (voice player, screen lanes or codec, probes).
    BufferSink voicePackets;
    BufferSink screenLanes;
    BufferSink screenCodec;
    std::map<std::string, ProbeHandler, std::less<>> probeHandlers;

    // The time of the technician's last input on this computer, process-wide (the screen coder reads it).
    static std::optional<dispatch::TimePoint> lastTechnicianInput();

private:
    std::shared_ptr<PictureFeed> cameraFeed_, shareFeed_;
    struct TunnelRequest {
        std::string conn, host;
        std::uint16_t port = 0;
        bool web = false, telnet = false, paced = false;
        std::optional<crypto::Bytes> early;
    };
    void tunnelChecked(TunnelRequest request, TunnelSide::Checked checked);
    void addTunnel(std::shared_ptr<webrtc::DataChannel> channel, const TunnelRequest& request, bool login,
                   std::optional<crypto::Bytes> early);
    std::shared_ptr<PictureFeed> swapFeed(std::shared_ptr<PictureFeed>& current, std::shared_ptr<PictureFeed> feed,
                                          std::shared_ptr<webrtc::VideoSource>& source);
    std::optional<crypto::Bytes> unattendedKey();
    PeerVerification verification_ = PeerVerification::checking();

    HostSession(std::string id, TechnicianIdentity technician, Mode mode, bool control,
                std::weak_ptr<HostSessionOwner> host);

    std::shared_ptr<HostSessionOwner> owner() const { return host.lock(); }
    static webrtc::BitrateSettings bitrateSettings(const EstimateBounds& bounds);
    void installPeerConnection(std::shared_ptr<webrtc::PeerConnection> connection, Channels channels,
                               std::shared_ptr<webrtc::VideoTransceiver> transceiver);
    void attachConnectionEvents(const std::shared_ptr<webrtc::PeerConnection>& connection);
    void attachChannel(const std::shared_ptr<webrtc::DataChannel>& channel);
    void offerSet(const std::shared_ptr<webrtc::PeerConnection>& connection, const webrtc::SessionDescription& offer);
    void checkOffer(const std::weak_ptr<webrtc::PeerConnection>& connection, bool first);
    void localCandidate(const std::shared_ptr<webrtc::PeerConnection>& connection, const webrtc::IceCandidate& candidate);
    void sendConnectionReport(double seconds);
    OwnSessionLink& ownSessionLink();
    void setOwnLinkForSending(std::shared_ptr<OwnLink> link);
    mutable std::mutex ownSendLock;
    std::shared_ptr<OwnLink> ownSending;  // under ownSendLock
    void endGate();
    void routeDecoded(Json message, webrtc::DataChannel* channel);
    void deliverInput(std::vector<Json> messages);
    void armInputFlush();
    std::string shortID() const { return id.substr(0, 6); }
    static double mediaNow();
};

}  // namespace kn
