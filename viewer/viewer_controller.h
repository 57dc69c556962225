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
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"
#include "connect/far_relay.h"
#include "connect/own/own_connection.h"
#include "connect/rtc/connection_stats.h"
#include "media/voice/voice_rate_control.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video.h"
#include "tools/session_recorder/screenshot.h"
#include "viewer/annotation_model.h"
#include "viewer/automatic_picture.h"
#include "viewer/codec_watchdog.h"
#include "viewer/color_measure.h"
#include "viewer/private_network.h"
#include "viewer/remote_displays.h"
#include "viewer/remote_state.h"
#include "viewer/viewer_channel.h"
#include "viewer/viewer_published.h"
#include "viewer/viewer_screen_codec.h"
#include "viewer/viewer_services.h"

namespace kn {

class CandidateHold;
class OwnSessionLink;
struct OwnReplies;
// The own link as the screen codec's senders read it off the main queue.
struct OwnScreenRoute {
    std::mutex lock;
    std::shared_ptr<ViewerOwnLink> link;
};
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

class RemoteClipFiles;
class SyncClock;
namespace tools {
class SessionRecorder;
}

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
        std::string version{};
        bool restart = false, recommended = false;
        // An item of the host's "updates" list: none without a text "label" and "title".
        static std::optional<UpdateItem> fromMessage(const Json& item);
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
        // This connection was asked for with our resume token: the host admits it by the token, not
        // by the password, and may no longer hold the password to prove back.
        bool resumeAsked = false;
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
        // The current link as the senders see it; none without one. Set through setOwnLink, which keeps
        // the screen route's copy in step.
        std::shared_ptr<ViewerOwnLink> ownLink;
        // The link as the screen codec's answers see it, from the decoder's threads.
        std::shared_ptr<OwnScreenRoute> screenRoute = std::make_shared<OwnScreenRoute>();
        // The link of the session with its early signals and best outcome (made with the first need).
        std::shared_ptr<OwnSessionLink> keeper;
        // Where the host's messages over the link are answered: this connection's channels.
        std::shared_ptr<OwnReplies> replies;
        // The engine's device key, pins and address (tests bind it to loopback); the process's by default.
        OwnConnectionOptions options;
        double ownRetryDelay = 4.0;
        dispatch::WorkItem ownRetryWork;
        bool ownCarryAsked = false;
        std::string ownOutcome;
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
        std::optional<std::string> pendingPasteID;  // the paste that waits for its clipboard
        struct FilePaste {
            std::string id;
            std::map<std::string, bool> mods;
            std::int64_t clipboard = -1;  // the clipboard's change count the files came from
        };
        std::optional<FilePaste> filePaste;
    };
    // The clipboard both ways: what was sent, what was looked at, the offer of the remote files.
    struct ClipboardSync {
        dispatch::RepeatingTimer clipboardTimer;
        std::int64_t clipboardSent = -1;
        std::int64_t clipboardChecked = -1;
        std::int64_t clipboardAtStart = -1;
        std::shared_ptr<RemoteClipFiles> remoteClip;
        std::shared_ptr<dispatch::Queue> queue;  // the process's clipboard queue, held while this viewer lives
        bool viewOnly = false;  // the session only observes: nothing is sent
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
        // The voice bitrates: the technician's voice to the host and the customer's voice from it.
        VoiceRateControl voiceOut, voiceIn;
        int voiceKbps = 32;                                 // observable
        std::optional<std::pair<int, int>> voiceKbpsAsked;  // (kbps, loss) last asked of the host
        struct VoiceLogged {
            std::string rates, why;
            std::optional<dispatch::TimePoint> at;
        };
        VoiceLogged voiceLogged;  // the last voice-rate line, against repeats
    };
    // Read by the router on the delivering thread.
    struct Sound {
        std::atomic<bool> customerMicOn{false};
        std::atomic<bool> voiceParked{false};
        std::atomic<bool> feedsDeviceMic{false};  // mirrors voice.deviceMicOn for the microphone's thread
        // The host's "audio" channel (unordered, no retransmissions), which carries the technician's voice.
        mutable std::mutex audioLock;
        std::shared_ptr<ViewerChannel> audioChannel;  // under audioLock
    };
    struct Features {
        std::function<void()> forceQuitFallback;
        std::uint64_t forceQuitRun = 0;
        bool privacyMode = false, askedPrivacy = false;
        bool customerInputBlocked = false, askedBlock = false;
        bool recordingRequiredHere = false;
        bool restartAfterLoginWindow = false;
        bool soundSwitched = false, soundQualityPicked = false;
        std::function<void(const std::filesystem::path&, const std::string&)> onPrintJob;
        std::map<std::string, std::function<void(const Json&)>> terminalMessages;
        std::optional<std::string> tunnelRouter;
        std::optional<std::vector<RemoteInfoSection>> systemInfo;  // published
        UpdatesState updates{};
        bool updatesAnswered = false;
        std::map<std::string, UpdateInstall> updateInstalls;
        std::map<std::string, std::string> updateTitles;  // of each install asked for, by label
        std::set<std::string> updatesWithCredentials;     // installs asked for with an administrator's login
        // The session window is hidden because only tools use the session.
        bool hidesWindow = false;
    };

    // The remote computer's sound and the clock that holds it to the picture.
    struct RemoteSound {
        bool hearsRemoteSound = false;              // observable
        std::string remoteSoundQuality = "medium";  // an AudioQuality step, observable
        std::shared_ptr<SyncClock> syncClock;
        std::function<void(const std::shared_ptr<SyncClock>&)> onSyncClock;
        bool syncAnswered = false, syncHeard = false;  // observable
        double syncOutputDelay = 0;                    // seconds, observable
        // The controllers of the session's other monitor windows.
        std::vector<std::weak_ptr<ViewerController>> monitorWindows;
    };
    // The technician's microphone, push-to-talk and the remote computer's virtual devices.
    struct Voice {
        bool micOn = false, micProcessing = false;  // observable
        std::optional<std::string> micError;        // observable
        bool pushToTalkHeld = false;
        bool micForDevice = false;
        bool deviceMicOn = false, deviceCameraOn = false;                // observable
        std::optional<std::string> deviceMicState, deviceCameraState;  // observable
        bool cameraStarting = false;
        bool customerMicAsking = false;   // observable
        bool remoteProcessingSync = false;  // the host takes "customer-mic-processing"
        bool carriesCall = false;           // a call is carried by this session
        bool inGroupCall = false;           // this screen session belongs to a group call
    };
    // A call inside the session: hold, mute, speaker and the camera switch.
    struct Call {
        bool onHold = false, callMuted = false, callSpeakerOff = false;  // observable
        bool cameraOn = false, cameraBeforeHold = false;
        std::optional<dispatch::WallTime> callSince;                     // observable
        std::weak_ptr<GroupCall> group;          // the group call this session is a leg of
        std::weak_ptr<ViewerController> carrier;  // the screen session that carries this call's voice
    };
    // Recording and the latest picture: the renderer thread and the main thread meet under frameLock.
    struct Recording {
        mutable std::mutex frameLock;
        std::shared_ptr<tools::SessionRecorder> recorder;               // under frameLock
        std::shared_ptr<const webrtc::VideoFrame> latestFrame;          // under frameLock
        std::int64_t videoFrames = 0;                                   // under frameLock
        // Draws the drawings over a picture (set by the session window); any thread.
        std::function<std::optional<tools::RgbaImage>(const webrtc::VideoFrame&)> drawnUp;
        std::shared_ptr<dispatch::Queue> screenshotQueue;  // made with the first screenshot
        bool isRecording = false;                                       // observable
    };
    // The remote picture: the own screen codec (Zovuz Irev) or video, the automatic choice between them,
    // the codec's watchdog and the window's hooks (viewer_controller_picture.cpp).
    struct CodecFrame {
        std::shared_ptr<SharedSurface> surface;
        std::int64_t width = 0, height = 0;
        bool complete = false;
        std::optional<std::vector<ScreenCodec::Rect>> changed;  // none: all of it
    };
    struct Picture {
        // The own screen codec's receiving end; made with a screen session unless the services bring
        // their own lanes. Never changes after start (the router reads it).
        std::shared_ptr<ViewerScreenCodec> codec;
        bool screenCodec = false;
        bool codecPieces = false, piecesQuiet = false;
        bool showTileUpdates = false;
        std::uint8_t codecReduction = 0;
        bool codecStreamOff = false;
        bool linkMeasured = false;
        std::optional<ScreenCodecDecoder::Arrival> linkProbe;
        CodecWatchdog watch;
        AutomaticPicture automatic;
        HostActivity hostActivity;
        bool hostLoginScreen = false;
        dispatch::RepeatingTimer automaticTimer;
        std::optional<double> videoMovingKbps;
        std::string colorMode;  // "full" or a number of bits; empty until chosen
        struct DiagShown {
            std::int64_t frames = 0, moves = 0, scrolls = 0;
            double at = 0;
        };
        std::optional<DiagShown> diagShown;
        dispatch::RepeatingTimer watchTimer;  // the watchdog's second, while the codec is on
        // Video.
        std::shared_ptr<webrtc::VideoTransceiver> videoTransceiver;
        std::vector<std::shared_ptr<webrtc::VideoRenderer>> videoRenderers;
        std::shared_ptr<webrtc::VideoRenderer> frameCounter;
        std::shared_ptr<std::atomic<std::int64_t>> videoFrames = std::make_shared<std::atomic<std::int64_t>>(0);
    };
    // The tile store's summary for the host, per "input" channel.
    struct TileSummaryState {
        std::shared_ptr<TileClient> storeClient;
        bool summarySent = false, codecAsked = false;
        struct Rest {
            TileClient::Summary summary;
            std::int64_t at = 0;
        };
        std::optional<Rest> rest;
        std::optional<bool> ledgerAnswer;
        double holdUntil = 0;  // monotonic seconds
        bool holdTimer = false;
        std::uint64_t channelRun = 0;  // a pacing retry of an earlier channel does nothing
    };

    // What the host is told about the picture view, the resolution factor and the remote displays
    // (viewer_controller_resolution.cpp, viewer_controller_displays.cpp).
    enum class ViewMode { fit, fill, original };
    struct View {
        ViewMode viewMode = ViewMode::fit;
        double zoom = 1.0;
        std::pair<double, double> viewPixels{0, 0};
        std::optional<std::pair<double, double>> viewHint;        // the window's size before it shows
        std::optional<std::pair<double, double>> sentViewPixels;  // last told to the host
        bool windowFitted = false;
        struct Points {
            double width = 0, height = 0, scale = 0;
        };
        Points viewPoints;
        std::int64_t displayFPS = 60;
        std::string quality = "quality";
        bool hideWallpaper = false;
        std::string lastSentSettings;
        dispatch::WorkItem viewSizeWork, fitCheckWork;
        // The resolution factor.
        double resolution = 2.0;
        std::optional<double> resolutionPicked;
        bool resolutionWaits = false;
        std::string resolutionSettings;
        std::optional<std::string> relayNow, webrtcRelay;
        std::int64_t relayBytes = 0;
        std::optional<double> relayCountedTo;
        std::pair<double, double> dataTotals{0, 0};  // bytes sent, received
        // The remote displays.
        Json displays = Json::array();
        std::string currentDisplay;
        bool fittingResolution = false, fittingByItself = false, pictureArrived = false;
        std::set<std::string> autoFitted;
        dispatch::WorkItem autoFitWork, resolutionWork;
        std::optional<NotificationCenter::Observation> fitSwitchWatch;
        std::optional<std::set<std::string>> virtualMonitorsBefore;
        // The display choice and the monitor of last time.
        bool monitorRestored = false, displayChosen = false;
        std::optional<std::pair<std::string, dispatch::TimePoint>> displayPicked;  // monotonic: a clock step changes nothing
        std::optional<std::string> pointerDisplay, ownMonitor;
        bool watchesPresentation = false;
    };

    // What the host says about the session's talk: the customer's camera and microphone, hold, how the
    // host plays the technician's voice and what the call part of its permissions offers
    // (viewer_messages_talk.cpp).
    struct Talk {
        bool remoteCameraOn = false;  // observable
        bool heldThere = false;       // observable: the other side put the call on hold
        std::optional<dispatch::TimePoint> holdChangedAt;
        bool customerMicProcessing = false;  // observable: echo cancellation runs on the customer's microphone
        bool customerProcessingSet = false;  // the technician's echo setting went out for this microphone run
        bool customerSpeaking = false;       // observable: set by the speaking watch of the customer's voice
        struct VoiceReport {
            std::int64_t got = 0, lost = 0, late = 0, ranOut = 0;
        };
        std::optional<VoiceReport> voiceReport;  // summed; read and reset by the statistics
        bool callCameraAvailable = false, callShareAvailable = false;  // observable
        bool startsWithVideo = false;
        std::optional<std::string> cameraProblem;  // observable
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
    ClipboardSync clip;
    RemoteSound remoteSound;
    Voice voice;
    Call call;
    Recording recording;
    Sound sound;
    Features features;
    ViewerPublished shown;  // read by the toolbar and the status card
    Picture picture;
    TileSummaryState tiles;
    View view;
    RemoteState remote;
    RemoteTools remoteTools;
    PrivateNetwork vpn;
    Talk talk;
    ViewerServices services;

    // ---- The private network (viewer_controller_vpn.cpp) ----
    // On: asks the host (installing the helper first when it is not ready); off: ends it on both sides.
    void startPrivateNetwork(bool on);
    // Ends it on this side; failed with the text when one is given, else off.
    void stopPrivateNetwork(std::optional<std::string> text = std::nullopt);
    void takeVPNState(const Json& message);
    void vpnChannelOpened(const std::shared_ptr<webrtc::DataChannel>& channel);
    std::string vpnRefusalText(const std::string& code, const std::optional<std::string>& detail) const;
    // The other side's name: the computer's, else its ID grouped in threes.
    std::string vpnPeerName() const;
    // Whether the running private network routes this IPv4 address under its own address.
    bool vpnRoutes(const std::string& ip) const;
    void vpnHelperResult(std::optional<std::string> error);
    void vpnAnswerTimedOut();
    void privateNetworkOpened(VPNService::Opened opened, const std::string& local, const std::string& remote,
                              std::vector<VPNNetwork> kept, std::size_t sent, const std::vector<int>& free);
    void vpnRoutesAdded(std::optional<std::string> error, const std::shared_ptr<VPNLink>& link,
                        const std::string& local, const std::string& remote, const std::vector<VPNNetwork>& kept);
    void classifyVPNNetworks(const std::shared_ptr<VPNLink>& link, const std::string& local, const std::string& remote,
                             std::vector<VPNNetwork> networks, const std::vector<std::uint32_t>& sessionAddresses);
    static bool vpnStackWrite(const std::weak_ptr<VPNLink>& link, const std::string& packet);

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
        bool pictureTaken = false;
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
    // The own transport (viewer_controller_own.cpp).
    void startOwnLink(const std::vector<IceServerConfig>& ice);
    void takeOwnSignal(const Json& message);
    // The link failed (its own failure, or the host's "own-lost"): what it had not delivered goes over
    // "input", and it is asked for again later.
    void ownLinkFailed();
    // Sets (or with none, forgets) the current own link for every sender.
    void setOwnLink(std::shared_ptr<ViewerOwnLink> link);
    void scheduleOwnRetry();
    void restartOwnLink();
    void moveToOwnLink();
    void ownCarryConfirmed();
    void stopOwnLink();
    // This network lets no UDP out: the own transport may be switched on and the session moved onto it.
    void networkRestrictionChanged();
    // The server switched the own transport off: the session goes on over WebRTC.
    void ownSwitchChanged();
    // The session goes on over WebRTC (the log line says why): the link drained, the host told.
    void switchOwnOff(const std::string& why);
    // The technician chose WebRTC: the link sends what it has (up to 3 s), what it never had
    // acknowledged goes over "input", and it is gone.
    void drainOwnLink();
    void makeOwnKeeper();
    static constexpr double kOwnRetryStart = 4.0, kOwnRetryMost = 60.0;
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

    // ---- The speed test's and the management window's hooks, the session log, the saved remote
    // password, the new pass and the remote LAN address (viewer_controller_hooks.cpp) ----
    struct Bookkeeping {
        std::optional<std::string> logID;  // this session's entry in the session log
        bool hidesWindow = false;          // the session has no visible window
        // The own link last counted into the traffic, and its counters (sent, received) then.
        std::weak_ptr<ViewerOwnLink> ownCountedLink;
        std::pair<double, double> ownCounted{0, 0};
        // A screen session whose voices a group call's leg to the same computer carries, and the
        // microphone's state before.
        std::weak_ptr<ViewerController> groupCallLeg;
        bool micBeforeGroup = false;
        // A screen session carrying a one-to-one call's voices: the call, the microphone's state before.
        std::weak_ptr<ViewerController> carriedCall;
        bool micBeforeCall = false;
        std::uint64_t carriedOnConnection = 0;  // the connection number when the call was carried over
    };
    Bookkeeping book;
    struct WireSources {
        std::vector<std::shared_ptr<webrtc::PeerConnection>> connections;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> own;  // sent, received per own link
    };
    // Received and sent bytes per session, by the session's controller.
    using CarriedBytes = std::map<const ViewerController*, std::pair<std::int64_t, std::int64_t>>;
    // The closures the speed test reaches the session through; each holds the controller weakly.
    struct SpeedTestHooks {
        std::string remoteID;
        std::function<std::string()> computer;
        std::function<bool()> remoteIsWindows;
        std::function<void(Json)> sendSignal, sendPing;
        std::function<void(std::function<void(webrtc::StatsReport)>)> statistics;
        std::function<WireSources()> wireSources;
        std::function<void(std::function<void(CarriedBytes)>)> carried;
    };
    struct ManageHooks {
        std::function<void(Json)> send;
        std::function<void(std::string)> noted;
    };
    static SpeedTestHooks speedTestHooks(const std::shared_ptr<ViewerController>& viewer);
    static ManageHooks manageHooks(const std::shared_ptr<ViewerController>& viewer);
    // The live sessions of this computer (the manager's, not ended), this one added when missing.
    std::vector<std::shared_ptr<ViewerController>> liveSessions();
    std::string speedTestComputer() const;
    bool speedTestRemoteIsWindows() const;
    void speedTestPing(const Json& message);
    void speedTestStatistics(std::function<void(webrtc::StatsReport)> completion);
    WireSources speedTestWireSources();
    // Answers for this session and the live sessions to the same computer; a statistics report that has
    // not come within kCarriedWait is answered without it.
    void speedTestCarried(std::function<void(CarriedBytes)> completion);
    static constexpr auto kCarriedWait = std::chrono::seconds(5);
    void manageNoted(const std::string& text);
    void addLogAction(const std::string& action);
    // The session-log entry: made when the session first connects, finished when it ends.
    void beginLogEntry();
    void finishLogEntry(const std::string& endText);
    // The end reason a log entry keeps: the technician's own end reads "Ended by me".
    static std::string logEndReason(const std::string& endText);
    void askCustomerRating();
    // Process-wide: the clipboard change count a session left on this computer, per remote computer.
    std::optional<std::int64_t> rememberedPasteboardCount() const;
    void rememberPasteboardCount(std::int64_t count, bool forget);
    std::string printerName() const;
    std::optional<std::string> remoteLANAddress() const;
    void typeRemotePassword();
    void chooseRemotePassword();
    void connectWithNewPass(const std::string& pass);
    void countOwnTraffic();
    // The bytes sent and received of every transport in a report.
    static std::pair<double, double> transportBytes(const webrtc::StatsReport& report);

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
    // The most voice bitrate allowed now, in kbit/s, and why; the group call's own ceiling counts while
    // this session is one of its legs.
    std::pair<int, std::string> voiceCeiling() const;

    // ---- Voice bitrates (viewer_controller_voice_rates.cpp) ----
    // After each statistics pass: both directions' rate controls take the last second, then the rates apply.
    void updateVoiceRates();
    // The microphone's Opus settings and expected loss, the rate shown, the log line, and the rate asked of
    // the host (only while connected with "input" open, and only when it changed).
    void applyVoiceRates(int ceiling, const std::string& reason);
    // Both directions drop to the most allowed when above it, then the rates apply.
    void applyVoiceLimit();
    void logVoiceRates(int request, int ceiling, const std::string& reason);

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
    // Restarts the remote computer (in Safe Mode when asked); the session expects it to go and come back.
    void restartRemote(bool safeMode);
    // Asks the host to allow access at its login window; a restart follows once the host says it is on.
    void allowLoginWindowAccess();
    // The host's "login-window" answer: whether access there is on now and, if not, why.
    void takeLoginWindowResult(bool on, const std::optional<std::string>& error);
    void askForceQuitWindow(std::function<void()> fallback);
    void forceQuitAnswered(bool shown);
    std::optional<std::string> passwordNoteText() const;
    bool recordingRequired() const;
    void toggleRecording();
    void setOwnWanted(bool on);
    // The customer's computer connects to this one and watches its screen.
    void switchSides();
    // The latest picture (with the drawings) as a PNG in the pictures folder and on the clipboard.
    void takeScreenshot();
    void setRemoteSoundOn(bool on);
    void setRemoteSoundQuality(const std::string& quality);
    void requestSoftwareUpdates();
    bool remoteAsksForAdmin() const;
    std::string installHint() const;
    std::vector<std::pair<std::string, bool>> finishedInstalls() const;
    void installSoftwareUpdate(const UpdateItem& item);
    // The remote updates' own bookkeeping (viewer_controller_updates.cpp): the install request (with an
    // administrator's name and password, or none), and the host's "updates", "updates-progress" and
    // "updates-installed".
    void installSoftwareUpdate(const UpdateItem& item, const std::optional<std::string>& user,
                               const std::optional<std::string>& password);
    void takeSoftwareUpdates(const Json& message);
    void takeUpdateProgress(const Json& message);
    void takeUpdateInstalled(const Json& message);
    // The text of a failed install's error code.
    static std::string updateFailureText(const std::optional<std::string>& error, bool withCredentials);
    std::optional<std::string> remoteSystemSummary(
        const std::function<std::optional<std::string>(const std::string&)>& marketingName = {}) const;
    std::optional<std::string> remoteRouter() const;
    bool remoteAllows(const std::string& name) const;

    // ---- Password prompts on the remote computer and the idle end (viewer_controller_idle.cpp) ----
    // The host's prompt state: "lock", "dialog", or none when nothing asks for a password.
    void setAuthPrompt(std::optional<std::string> prompt);
    // The host's "auth-answer": whether typing the password worked and, if not, why.
    void authResult(const Json& message);
    // Sends the remote user's password for the prompt showing there (held until the host proved itself).
    void sendAuthAnswer(const std::string& password);
    // Every 30 s while the session lives: ends a connected session idle for longer than the setting.
    void checkIdle();
    void startIdleWatch();
    static constexpr auto kIdleCheck = std::chrono::seconds(30);

    // ---- The clipboard both ways (viewer_controller_clipboard.cpp) ----
    // The watch while the session window is the key window: one look now, then every 0.5 s.
    void setClipboardWatch(bool on);
    // Sends this computer's clipboard when it may go; true when a send started. `forced` for a paste.
    bool syncClipboard(bool forced);
    // What the clipboard queue read (text with the rich kinds the host takes, else an image), applied on
    // the main thread.
    void applyClipboard(std::int64_t count, std::optional<std::string> text, std::optional<std::string> png,
                        bool forced, Json rich = Json::object());
    // A paste of copied files: true when they are being pasted (or already are).
    bool pasteFiles(const std::vector<std::filesystem::path>& urls, const std::map<std::string, bool>& mods);
    // Holds the paste keys until the clipboard reached the host, at most 5 s.
    void holdPaste(const std::map<std::string, bool>& mods);
    void typeClipboardText();
    // The file channel's hooks.
    void clipboardImageSent(std::int64_t count);
    void sendPendingPaste();
    void pasteDelivered(const std::string& id);
    void pasteFailed(const std::string& id, const std::string& reason);
    // The host's copied files offered on this computer's clipboard.
    void offerRemoteClipFiles(const std::vector<std::string>& paths, std::optional<std::int64_t> size, bool keeps);
    // The host's clipboard may be used: a screen session whose host allows "clipboard" or did not say.
    bool clipboardAllowed() const;
    // This computer's clipboard took the host's content with this change count.
    void clipboardWritten(std::int64_t count);
    // The host's "clipboard" and "clipfiles" messages, for the in-session handler. A message with a
    // missing or wrong-typed field is refused with one log line and changes nothing.
    void takeRemoteClipboard(const Json& message);
    void takeRemoteClipFiles(const Json& message);
    struct ClipFilesOffer {
        std::vector<std::string> paths;
        std::optional<std::int64_t> size;
    };
    static std::optional<ClipFilesOffer> readClipFiles(const Json& message);
    // Process-wide: the clipboard's change count last sent to each computer (main thread).
    static std::map<std::string, std::int64_t>& clipboardSentTo();
    // Process-wide: what the sessions put on this computer's clipboard, per computer (cleared at the end).
    static std::map<std::string, std::int64_t>& clipboardWrittenFor();
    static constexpr std::size_t kMaxClipboardMessageBytes = 60'000;
    static constexpr std::size_t kMaxClipboardCharacters = 99'999;
    static constexpr std::size_t kMaxTypedCharacters = 10'000;
    static constexpr std::size_t kMaxClipFiles = 10'000;
    static constexpr std::size_t kMaxRemotePath = 4'096;
    static constexpr auto kClipboardTick = std::chrono::milliseconds(500);
    static constexpr auto kPasteWait = std::chrono::seconds(5);
    static constexpr auto kPasteFailedNotice = std::chrono::seconds(8);

    // ---- Session sound message and sync clock (viewer_controller_sound.cpp) ----
    void sendSoundSettings();
    Json soundSettingsMessage() const;
    bool remoteSoundWanted() const;
    // None keeps the current value; a quality that is not one of the twelve steps counts as none.
    void setRemoteSound(std::optional<bool> on, std::optional<std::string> quality);
    void setSyncClock(bool on);
    void syncSoundHeard();
    void syncOutputDelayMeasured(double seconds);
    // The kbit/s of an AudioQuality step ("k8" … "k320"); none for another name.
    static std::optional<int> soundKbps(std::string_view quality);

    // ---- Microphone, push-to-talk and remote devices (viewer_controller_microphone.cpp) ----
    void pushToTalk(bool pressed);
    bool twoWayTalkOffered() const;
    void setMicrophone(bool on);
    // The start's result: the error text or none.
    void microphoneStarted(std::optional<std::string> error);
    bool deviceMicOffered() const;
    bool deviceCameraOffered() const;
    void setDeviceMic(bool on);
    // Off only here: the camera feed itself starts with the technician's camera.
    void setDeviceCameraOff();
    std::optional<std::string> deviceWaitText() const;
    void setCustomerProcessing(bool on);
    void setOwnProcessing(bool on);
    void askCustomerMic(bool on);
    // The host's "device-mic" (camera false) and "device-camera" (camera true) reports. A report whose
    // "state", "on" or "error" is of the wrong kind is refused with one log line.
    void remoteDeviceState(const Json& message, bool camera);
    // The text shown for a device problem code.
    static std::string deviceProblemText(const std::string& code);

    // ---- Calls inside a session (viewer_controller_calls.cpp) ----
    void setCallHold(bool on);
    void setCallMuted(bool muted);
    // The call's speaker switch: the customer's voice silent (off) or at the set gain.
    void applyCustomerVoiceGain(bool off);
    // The camera switch of a call; here only the hand-over to a group call and the switch itself.
    // Starts the call's camera (none: the default one) or stops it; this system asks no permission, so
    // the start goes straight to cameraAccessAnswered.
    void setCallCamera(bool on, const std::optional<std::string>& device = std::nullopt);
    // Shares the candidate in the call (none: stops sharing), through the share made on first use.
    void startCallShare(const std::optional<ShareCandidate>& candidate);
    // The technician's own windows a share of the screen leaves out.
    std::set<std::uint64_t> windowsExcludedFromShare() const { return shareExcludedWindows(); }
    void sendShareInfo(const ShareCandidate& candidate);
    // The "share" message of a running share: its kind and the title shown ("Entire Screen" for a screen).
    static Json shareInfoMessage(const ShareCandidate& candidate);
    // The transceivers of the current connection: the service's, else those of the peer connection.
    std::shared_ptr<CallMedia> callMediaNow();
    bool isLive() const;
    // The customer's voice gain from "customerVoiceGain", 1 to 4.
    float customerVoiceGain() const;
    // The system's microphone mode: none here (this system has no such modes).
    std::optional<std::string> microphoneModeText() const { return std::nullopt; }

    // ---- Recording and the latest picture (viewer_controller_recording.cpp) ----
    void startRecording();
    void stopRecording();
    // The renderer thread's every remote video frame.
    void videoFrameArrived(std::shared_ptr<const webrtc::VideoFrame> frame);
    // The latest remote frame; none before the first.
    std::shared_ptr<const webrtc::VideoFrame> snapshotPicture() const;

    // ---- The remote picture (viewer_controller_picture.cpp) ----
    // The window's hooks: every picture the screen codec presents, and the codec's end (the view drops
    // the codec picture and shows video again). Main thread.
    std::function<void(const CodecFrame&)> onCodecFrame;
    std::function<void()> onCodecOff;
    // The window's video sinks (its VideoView's model): each gets every decoded frame of the host's
    // video on the library's rendering thread, from the transceiver the other half hands over.
    void addVideoRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer);
    void removeVideoRenderer(const std::shared_ptr<webrtc::VideoRenderer>& renderer);
    // The other half found the transceiver that receives the host's video.
    void videoTransceiverArrived(std::shared_ptr<webrtc::VideoTransceiver> transceiver);
    // The session's "screen" channel (the codec's answers go back on it).
    void screenChannelArrived(std::shared_ptr<ViewerChannel> screen);
    // Lane signalling of the host ("lane-offer", "lane-ice", "lane-go"); false when it is not one. For
    // the other half's message handler.
    bool takeLaneSignal(const Json& message);

    // Zovuz Irev on and off: every change of `screenCodec` goes through here.
    void setScreenCodec(bool on);
    void screenCodecChanged(bool old);
    void setCodecPieces(bool on);
    void codecPiecesChanged(bool old);
    void setShowTileUpdates(bool on);
    // The "codec" options message with "on".
    Json codecOptions(bool on) const;
    // The viewer's intra picture formats ("intra" of the options).
    std::vector<std::string> pictureFormats() const;
    bool pieceCodecAllowed() const;
    bool remoteOffers(const std::string& name) const;
    void watchZovuzIrev();
    void measureFirstPicture(ScreenCodecDecoder::Arrival probe);
    // The first picture's bytes and seconds since the codec came on: remembered per computer above the
    // thresholds.
    void firstPictureMeasured(std::int64_t bytes, double seconds);
    void logRemoteCodecDiag(const Json& message);
    // The decoder's hooks.
    void codecPicturePresented(CodecFrame frame);
    void codecStreamBroken();
    void codecReduced(std::uint8_t flags);
    void tileStoreClientReady(std::shared_ptr<TileClient> client);

    // The automatic choice.
    // The session's picture kind once the host's first permissions are in: the kind remembered for this
    // computer, Zovuz Irev at once for Automatic over a slow link.
    void takePictureChoice();
    // The kind the connect request names.
    std::string requestedPicture() const;
    void choosePicture(const std::string& name, bool remember);
    void applyPictureChoice(const std::string& kind);
    void startAutomaticPicture();
    void stopAutomaticPicture();
    void automaticPictureTick();
    void switchAutomaticPicture(bool toZovuzIrev);
    // A host "activity" report; a report with a wrong-typed field is refused with one log line.
    void noteHostActivity(const Json& message);
    AutomaticPicture::Counters codecCounters() const;
    std::pair<std::int64_t, std::int64_t> remotePictureSize() const;
    bool startsWithZovuzIrev() const;
    bool monitorNeedsZovuzIrev() const;
    std::int64_t videoFrames() const { return picture.videoFrames->load(); }
    // The video's rate of the last statistics interval, while video carries the picture: a quiet video
    // lets the automatic choice go back to the codec; a moving one sets the rate the codec must beat.
    void videoRateMeasured(double kbps, std::int64_t fps);
    // Whether the picture moved in the last second, from the host's activity reports; none without them.
    std::optional<bool> pictureMoving() const;

    // The tile store's summary.
    static constexpr std::size_t kSummaryChunk = 12'000;
    static constexpr std::uint64_t kSummaryBufferCap = 47'999;
    void sendTileStoreSummary();
    void sendTileStoreRest();
    // The host's "store-ledger" answer; a wrong-typed "n" is refused with one log line.
    void storeLedgerAnswered(const Json& message);
    // A new "input" channel: the summary starts over on it (and goes once the channel is open).
    void summaryChannelArrived();
    void summaryChannelOpened();
    // One chunk message of a summary.
    static Json summaryChunk(const TileClient::Summary& summary, std::int64_t at);

    // ---- Quality, colour and the resolution factor (viewer_controller_resolution.cpp) ----
    static constexpr std::int64_t kRelayBytesForRelayFactor = 4'999'999;
    void setQuality(const std::string& quality);
    void setColorMode(const std::string& mode);
    void setHideWallpaper(bool on);
    void sendModeMessage(const std::string& type);
    void sendHideWallpaper();
    std::vector<std::pair<std::string, double>> scaleChoices() const;
    // The settings' factor for the route the session takes now.
    double routeResolution() const;
    bool pictureReducedByRelay() const;
    std::string pictureKindName() const;
    // The facts of the remote computer arrived or changed.
    void setRemoteInfo(std::optional<RemoteInfo> info);
    void remoteInfoChanged(const std::optional<RemoteInfo>& old);
    void sendPictureScale();
    void setPictureScale(double factor);
    double resolutionForPicturePath(double factor) const;
    // With each reading of the connection's statistics.
    void routeChanged();
    // A setting the session reads changed.
    void settingsChanged();

    // ---- The view and the remote displays (viewer_controller_displays.cpp) ----
    void setViewMode(ViewMode mode);
    void viewModeChanged();
    void sendPictureOptions();
    void sendViewSize();
    // The window's picture view: its size in points and the backing scale (Qt's devicePixelRatio).
    void viewSizeChanged(double width, double height, double scale);
    // The first codec or video picture arrived.
    void firstPictureShown();
    // The host's display list ("displays" of its message); a list that is not an array of objects is
    // refused with one log line and changes nothing. For the other half's message handler.
    bool takeDisplays(const Json& list, const std::optional<std::string>& current = std::nullopt);
    std::vector<displays::RemoteMode> currentModes() const;
    bool currentDisplayChanged() const;
    std::optional<std::string> currentModeKey() const;
    std::pair<double, double> currentDisplaySize() const;
    void setResolution(const displays::RemoteMode& mode);
    void restoreResolution();
    void addVirtualMonitor();
    std::optional<std::string> virtualMonitorToRemove() const;
    void removeVirtualMonitor();
    bool canOpenMonitorWindows() const;
    void scheduleAutoFit();
    void autoFitNow();
    void fitResolutionToWindow();
    void fitSwitchChanged();
    // Shows a display ("0": all of them); `chosen` when the technician picked it.
    void selectDisplay(const std::string& id, bool chosen);
    // Once per controller, after the first display list: the monitor shown last time on this computer.
    void restoreMonitorOfLastTime();
    void rememberShownMonitor(const std::string& id);
    // After a display list: shows the virtual monitor the technician just added.
    void selectNewVirtualMonitor();
    std::optional<SignalData::View> viewSizeHint() const;
    void sendViewSizeHint();
    void checkFittedResolution();

    // A message straight onto the "input" channel (not numbered, not through the own link); nothing
    // when the channel is missing or closed.
    void sendStraight(const Json& message);
    bool operatorLogs() const;

    // ---- Picture visibility, the small session checks, status questions, reconnect rounds, traffic
    // totals and the farewell at quit (viewer_controller_visibility.cpp) ----
    struct WindowPicture {
        bool windowShows = true;  // the session window is on screen
        bool pictureOn = true;    // the host was last told to send the picture
        dispatch::WorkItem pictureOff;
    };
    WindowPicture windowPicture;
    // The body of the clipboard watch: the clipboard goes when it changed, without a waiting paste.
    void clipboardTick();
    // 5 s after a paste was held: the paste keys go unless that paste was sent or replaced meanwhile.
    static void pasteFallback(const std::weak_ptr<ViewerController>& weak, const std::string& id);
    // Tells the host to send the picture or not ("visible"); nothing before "input" is open.
    void setPictureOn(bool on);
    void pictureOffLater();
    // The session window was shown or hidden (`windowPicture.windowShows`), or recording started or
    // stopped: the picture comes on at once, or goes off 2 s after the window stays hidden.
    void windowVisibilityChanged();
    static constexpr auto kPictureOffWait = std::chrono::seconds(2);
    // The technician's display choice is fresh for 3 s; an older one is forgotten.
    bool displayPickedRecently();
    static constexpr auto kDisplayPickFresh = std::chrono::seconds(3);
    // The server's status question for this computer: true online, false not, none unknown. The
    // completion runs on the main queue; without a way to ask it never runs.
    void askStatus(std::function<void(std::optional<bool>)> completion);
    bool canAskStatus() const;
    // The same question while waiting for a woken computer: the answer goes to remoteWokeUp.
    void askStatusAfterWake();
    // The reconnect round while reconnecting to a computer that was offline: ask, then reconnect 0.5 s
    // after an online answer, or ask again 3 s after any other (until the reconnect deadline).
    void tryReconnect();
    void takeStatusAnswer(std::optional<bool> online);
    void reconnectIfOnline(bool online);
    // Bytes received (plus `add`) and sent in a statistics report: the media with their headers and the
    // data channels, without the speed test's lanes and without what the "screen" channel received.
    static std::pair<double, double> trafficTotals(const webrtc::StatsReport& report, double add = 0);
    // The image of a decoded frame: the drawings' renderer first, else the frame's own pixels.
    static std::optional<tools::RgbaImage> frameImage(
        const std::function<std::optional<tools::RgbaImage>(const webrtc::VideoFrame&)>& renderer,
        const webrtc::VideoFrame& frame);
    // The quit: a live session says goodbye ("bye" with "technician-quit" and its figures) and ends;
    // `leave` runs once, when the goodbye went (at once for a session that had already ended).
    void endForQuit(bool final, std::function<void()> leave);
    // Every live session of the list says goodbye; `done` runs once all goodbyes went. False when no
    // session was live (nothing to wait for, and `done` is not called).
    static bool endAllForQuit(const std::vector<std::shared_ptr<ViewerController>>& viewers, std::function<void()> done);

    // ---- Drawing on the remote screen, measuring colour, the colour test, small prompts and the
    // monitor and browser links (viewer_controller_drawing.cpp) ----
    enum class ColorTestState { idle, waiting, measuring, done, failed };
    struct Drawing {
        AnnotationModel annotations;                // published through "annotations"
        std::optional<std::string> strokeID;        // the pen stroke under way
        std::uint64_t pointRun = 0;                 // the current measurement
        std::optional<PointColors> pointColors;     // published
        std::function<void()> onPointColors;
        std::shared_ptr<SharedSurface> codecSurface;  // the own codec's last picture
        std::uint64_t colorTestRun = 0;
        ColorTestState colorTest = ColorTestState::idle;  // published
        std::string colorTestFailure;
        std::optional<std::string> linkedMonitor, linkedBrowse;
        dispatch::RepeatingTimer browseTimer;
        std::function<void()> openMonitorWindows;   // the session window's hook
    };
    Drawing drawing;
    static constexpr char kMeasureHint[] = "Click a point in the picture to measure its color – Esc cancels.";
    // A pen point: phase 0 starts a stroke, 1 continues it, 2 ends it.
    void drawPoint(int phase, double x, double y);
    void drawShape(const std::vector<std::pair<double, double>>& points);
    void removeStrokes(const std::vector<std::string>& ids);
    void undoStroke();
    void clearDrawing();
    void measureColor(double x, double y);
    // The colours this side shows at the point, sampled 0.25 s after the click, for that run.
    void sampleShownColors(std::uint64_t run);
    // The host's colours of a measurement ("color-measure" with "id", "srgb" and "p3"); older runs are
    // dropped, a wrong-typed answer is refused with one log line.
    void takeRemoteColors(const Json& message);
    // Coordinates rounded to 5 decimals, halves away from zero.
    static double roundPoint(double value);
    void setViewOnly(bool on);
    void askFileAccess();
    // The two-factor prompt's answer: the code (digits only) and the request again, or none: the end.
    void twoFactorAnswered(const std::optional<std::string>& code);
    void startColorTest();
    void colorTestTimedOut(std::uint64_t run);
    static constexpr auto kColorTestWait = std::chrono::seconds(6);
    // What a link that opened the session asked for: a monitor ("all", "each" or a number from 1) and
    // browsing through this computer (an address, possibly empty).
    void followLink(std::optional<std::string> monitor, std::optional<std::string> browse);
    void followMonitorLink();
    void followBrowseLink();
    void openRemoteBrowser(const std::string& address);

    // ---- The technician's camera, screen sharing and group-call slots (viewer_controller_camera.cpp,
    // viewer_controller_share.cpp) ----
    struct CallMediaState {
        std::shared_ptr<CallCamera> camera;
        std::shared_ptr<CallSender> cameraSender;   // the "camera" section's, of the last answer
        std::optional<std::string> cameraProblem;   // observable
        bool callCameraAvailable = false, callShareAvailable = false;  // observable
        bool videoCall = false;
        std::optional<int> cameraShownWidth;        // how wide the host shows the camera
        std::optional<int> remotePictureWidth;      // the customer's camera in the call window
        bool remoteWindowVisible = true;
        std::optional<int> remoteWantSent;
        dispatch::WorkItem remoteWantWork;
        // Slots: under slotLock (the senders' queue reads them).
        std::mutex slotLock;
        std::map<int, std::shared_ptr<OutgoingVideo>> slotTracks;
        std::map<int, std::shared_ptr<CallSender>> slotSenders;
        std::map<int, std::optional<std::int64_t>> slotBits;
        int slotsAsked = 0;
        std::weak_ptr<CallSender> groupCameraOn;
        std::weak_ptr<OutgoingVideo> groupCameraTrack;
        std::optional<std::int64_t> groupCameraBits;
        bool groupCameraSent = false;
        // Sharing: the share's sender and picture under shareLock.
        std::mutex shareLock;
        std::shared_ptr<CallSender> shareSender;
        std::shared_ptr<OutgoingVideo> sharePicture;
        std::optional<ShareCandidate> share;        // observable: what the technician shares
        struct RemoteShare {
            std::string kind, title, name;
            bool operator==(const RemoteShare&) const = default;
        };
        std::optional<RemoteShare> remoteShare;     // observable: what the customer shares
        std::optional<std::string> shareProblem;    // observable
        std::shared_ptr<CallShare> callShare;
        bool shareCounted = false, cameraCounted = false;
    };
    CallMediaState media;
    static constexpr char kCameraRefused[] =
        "Kestrelon may not use the camera. Allow it in System Settings → Privacy & Security → Camera.";
    void sendCameraWish();
    void cameraAccessAnswered(bool granted, const std::optional<std::string>& device);
    void cameraStarted(const std::optional<std::string>& error);
    void deviceCameraAccessAnswered(bool granted, const std::optional<std::string>& device);
    void deviceCameraStarted(const std::optional<std::string>& error);
    std::shared_ptr<OutgoingVideo> cameraTrackToSend();
    // "camera-" and the first 8 characters of a new UUID (upper case).
    static std::string newCameraTrackID();
    // Bit/s and frames per second for the camera shown at that width.
    std::pair<std::int64_t, int> cameraSendLimits(std::optional<int> width) const;
    void applyCameraLimits();
    // While the answer to the host's offer is made: the camera's, the share's and the slots' senders.
    void attachCallSenders(const std::string& offer);
    void attachCameraTransceiver(const std::string& offer);
    void setCameraTransceiver(std::shared_ptr<CallSender> sender);
    // Once the answer is set: the camera's and the share's limits go on their senders again.
    void callSendersNegotiated();
    void scheduleCameraWant();
    void sendCameraWant();
    // The host's "call-view": the width it shows the technician's camera at (tile "0"); 0 without it.
    static int readCallView(const Json& message);
    void callViewReceived(const Json& message);
    void attachSlotTransceivers(const std::string& offer);
    void applySlotSender(int slot, bool skipTrack, const std::shared_ptr<CallSender>& sender, bool skipLimits,
                         std::optional<int> fps);
    static void applySenderChange(bool setTrack, const std::shared_ptr<CallSender>& sender,
                                  const std::shared_ptr<OutgoingVideo>& track, bool setLimits,
                                  std::optional<std::int64_t> bits, std::optional<int> fps);
    static constexpr int kCallSlots = 15;
    // Group-call legs.
    void attachGroupVoice(const std::shared_ptr<GroupCall>& group);
    void detachGroupVoice();
    void setLegSpeakerOff(bool off);
    void setSlotTrack(int slot, std::shared_ptr<OutgoingVideo> track, std::optional<std::int64_t> bits,
                      std::optional<int> fps);
    void setShareTrack(std::shared_ptr<OutgoingVideo> track);
    void setGroupCamera(std::shared_ptr<CallCamera> camera, bool on, std::shared_ptr<OutgoingVideo> track,
                        std::optional<std::int64_t> bits, std::optional<int> fps);
    void askCallSlots(int count);
    // Sharing.
    void setScreenShare(bool tell);
    void shareStarted(const std::optional<std::string>& error, std::shared_ptr<CallShare> capture,
                      const ShareCandidate& candidate);
    void shareEnded(const std::optional<std::string>& error);
    std::set<std::uint64_t> shareExcludedWindows() const;
    void showSharingNote(const ShareCandidate& candidate);
    void sharingNoteStopped();
    void attachShareTransceiver(const std::string& offer);
    // The host's "share": what the customer shares; none when "on" is not true. A message with a
    // wrong-typed field reads as none of it and is refused with one log line.
    static std::optional<CallMediaState::RemoteShare> readShareInfo(const Json& message, bool* refused = nullptr);
    void remoteShareReceived(const Json& message);

    // ---- Sound taps, the video-session count and the link to the shown display
    // (viewer_controller_taps.cpp) ----
    // Every buffer the remote-sound ("remote") and customer-voice ("customer") players play: mixed to
    // one channel and handed to the recording. Players' threads.
    void recordSound(const std::vector<std::vector<float>>& channels, int sampleRate, const std::string& label);
    // The customer-voice player's level (0 to 1). Players' threads.
    void customerVoiceLevel(float level);
    struct VoiceLevels {
        mutable std::mutex lock;
        float theirsPeak = 0;                         // under lock
        float ownPeak = 0;                            // the technician's microphone, under lock
        std::optional<dispatch::TimePoint> heardAt;   // the echo gate's and the controller's, under lock
    };
    std::shared_ptr<VoiceLevels> voiceLevels = std::make_shared<VoiceLevels>();
    // The session counts as a video session while connected in screen mode without the own codec.
    void updateVideoCount();
    bool countsAsVideo = false;
    static std::atomic<int>& videoSessions();
    // The monitor a connect link names for the shown display: "all", its place from 1, or none.
    std::optional<std::string> linkMonitor() const;
    // The connect link for this computer and the shown display (none without a link maker).
    std::optional<std::string> linkToCurrentDisplay() const;
    // Once per viewer (each window that shows it calls it): when the team's policy starts asking for
    // recordings, a connected screen session starts recording.
    void observeTeamPolicy();
    std::optional<NotificationCenter::Observation> policyObserver;

    // ---- The call's microphone, the customer's speaking, carried calls and monitor windows
    // (viewer_controller_voice.cpp) ----
    // The microphone's hooks (setMicrophone gives them before each start); the first five may run on the
    // microphone's thread.
    Microphone::Hooks microphoneHooks();
    // Sends one packet on the "audio" channel; dropped (not queued) when the channel is missing, closed
    // or holds 64,000 bytes or more.
    void sendVoicePacket(const std::string& packet);
    bool holdsMicrophone() const;
    void recordMicrophone(const std::vector<float>& samples, int sampleRate);
    void microphoneLevel(float level);
    void microphoneProcessingChanged(bool on);
    void microphoneStopped(const std::optional<std::string>& error);
    // A group call's voice mix for this member, encoded and sent like the technician's own voice.
    void groupVoiceMixed(const std::vector<float>& samples, int sampleRate);
    // Whether the customer's voice played within the last 0.3 s, without headphones (the echo gate).
    bool echoGateHolds() const;
    void watchCustomerSpeaking(bool on);
    // There is no microphone mode to choose on this system: nothing to offer.
    void offerVoiceIsolation() {}
    void callStarted();
    void carryCall(const std::shared_ptr<ViewerController>& callViewer);
    // On a call viewer: the screen session that carries the call's voice from now on, or none.
    void setCarrier(const std::shared_ptr<ViewerController>& carrier);
    // On a screen session that carried a call: the microphone as it was before, its own sound again.
    void releaseCarriedCall();
    // Assigning the start-with-video flag, which makes the call a video call too.
    void setStartsWithVideo(bool on);
    void attachMonitorWindow(const std::string& displayID, const std::shared_ptr<ViewerController>& parent);
    void setAudioChannel(std::shared_ptr<ViewerChannel> channel);
    static constexpr std::uint64_t kMaxVoiceBuffered = 64'000;
    dispatch::RepeatingTimer speakingTimer;

private:
    ViewerController() = default;
    void wirePictureCodec();
    void pictureLog(const std::string& line, bool always = false) const;
    void changed(const std::string& property);
    void setVPNState(VPNState state);
    void clearVPNAsking();
    void countFeature(const std::string& name);
    bool ownLinkTakesMessages() const;
    void deliverToMain(Json message, std::string type);

    std::vector<NotificationCenter::Observation> observations_;
    std::vector<UserDefaults::Observation> settingsObservations_;
    // Kept so that the router's channels stay alive for as long as the controller holds them.
    std::vector<std::shared_ptr<WebRtcViewerChannel>> adopted_;
};

std::string toString(ViewerController::SpaceAction action);
// The signature of the three resolution settings (direct, the Kestrelon relay, the team's relay).
std::string resolutionSettingsKey(const UserDefaults* defaults);
// The notice shown while typing waits for the host's proof.
const std::string& checkingSecurityNotice();

}  // namespace kn
