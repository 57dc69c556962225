#pragma once
// The host side of one technician's connection, as the host controller sees it: what the controller
// keeps about the session and the few things it asks of it. The host session implements it; the
// controller's tests use a recording stand-in. Sessions are made through Services::makeSession.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/signal_message.h"
#include "platform/dispatch/dispatch.h"
#include "host/controller/capture_preset.h"
#include "host/controller/host_terminal.h"
#include "host/controller/monitor_video.h"
#include "host/controller/private_network.h"
#include "host/controller/technician_identity.h"
#include "host/permissions/permission_profile.h"

namespace kn {

class ControlledSession {
public:
    enum class Mode { screen = 0, files = 1, terminal = 2, call = 3 };
    enum class Notice { shown, held, quietUpdate };

    ControlledSession(std::string id, TechnicianIdentity technician, Mode mode, bool control)
        : id(std::move(id)), technician(std::move(technician)), mode(mode), allowControl(control) {}
    virtual ~ControlledSession() = default;

    // Starts the peer connection with these ICE servers (none over the LAN).
    virtual void setUp(std::vector<IceServerConfig> iceServers, bool videoTrack, bool prefersHEVC) = 0;
    virtual void permissionsChanged() = 0;
    virtual void allowControlChanged() = 0;
    // The description and candidate parts of a signal of the technician.
    virtual void handleSignal(const SignalData& data) = 0;
    virtual void applyRequestedView(const SignalData::View& view) = 0;
    // A control message to the technician over the session's channel.
    virtual void sendControl(const Json& message) = 0;
    // One pointer message (position, shape) to the viewer, by the quickest way it takes (pointer_route.h);
    // without other ways, as a control message.
    virtual void sendPointer(const Json& message) { sendControl(message); }
    virtual void applyDataLimit() = 0;
    // The download limit the viewer stated, in bit/s (0: none).
    virtual double viewerDownLimit() const { return 0; }
    // The session's own "limits" message (its own-link offer included); none: the plain one serves.
    virtual std::optional<Json> sessionLimits() { return std::nullopt; }
    // The controller let the session go: its peer connection and channels close.
    virtual void close() = 0;

    // What the capture decisions read of a session's video; the host session fills it from its state.
    struct VideoFacts {
        bool videoPaused = false, hasCodec = false, hasMonitorVideo = false, viewSizeReported = false;
        bool wantsAudio = false;
        std::optional<std::pair<std::int64_t, std::int64_t>> viewSize;
        std::optional<std::string> negotiatedCodec, route;
        double linkScale = 2, videoScale = 2;
    };
    virtual VideoFacts videoFacts() const { return {}; }
    // The video sender takes the preset (rate, size, bitrate, degradation rule).
    virtual void applyVideoParameters(const CapturePreset&) {}
    // The own screen codec's frame rate and display, when the session has one.
    virtual void setCodecFrameRate(int) {}
    virtual void setCodecDisplay(std::uint32_t displayID, bool hidden) { (void)displayID, (void)hidden; }
    // The customer-visible state and the quiet update's run id, read and written under the session's
    // own lock where it has one (the technician's messages change them off the main queue).
    struct NoticeNow {
        Notice state = Notice::shown;
        std::optional<std::string> updateRun;
    };
    virtual NoticeNow noticeNow() const { return {noticeState, std::nullopt}; }
    virtual void setNoticeState(Notice state) { noticeState = state; }

    std::string id;
    TechnicianIdentity technician;
    Mode mode;
    bool allowControl;
    SessionPermissions permissions;
    std::string remoteID;
    std::optional<std::string> accountID, supporterID;
    bool viaLAN = false;
    bool connected = false;
    std::optional<std::string> logID;
    std::optional<std::string> resumeToken;
    std::weak_ptr<ControlledSession> extraOf;
    bool resumed = false, cameWithPass = false, unattended = false, browserBinds = false, accountPassword = false;
    // The stored key of the password or unattended access that admitted the session.
    std::optional<std::string> passwordKey;
    std::optional<std::string> profileName;
    std::string lockOnEnd = "default";
    bool screenWasLocked = false;
    bool waitsForScreenPermission = false, holdsVideoUntilCodec = false, quietNotices = false, sharesPicture = false;
    // The session waits for the screen-recording grant, or for the grant to post input.
    bool screenPermissionPending = false, controlPermissionPending = false;
    Notice noticeState = Notice::shown;
    std::optional<SendOffer> sendOffer;
    std::optional<std::string> groupCall, callBack;
    bool groupAgreed = false, held = false;
    int groupEpoch = 0;  // the group call's plan generation this session last agreed to
    bool micBeforeHold = false;  // the customer's microphone when the call went on hold
    // The call's viewer takes the customer's camera, this many pixels wide.
    bool takesCamera = false;
    int cameraWidth = 640;
    // What the viewer told of its picture: its frame rate, the display it watches (0: all), whether it
    // chose it, whether it shows wide colour, how many strips of a frame it reads.
    int viewerFPS = 60;
    std::optional<std::uint32_t> ownDisplay;
    bool ownDisplayChosen = false;
    std::optional<bool> wideVideo;
    int viewerVideoStrips = 0;
    // The shells this session owns or watches, by the technician's terminal id; how long they wait for
    // the technician after the session ended (seconds, 0: not at all); whether the viewer acknowledges
    // terminal output.
    std::map<std::string, std::shared_ptr<HostTerminal>> terminals;
    double terminalKeep = 0;
    bool viewerAcksTerminal = false;
    virtual bool viewOnlyNow() const { return false; }
    // When the session first counted as connected; none before.
    virtual std::optional<dispatch::WallTime> connectedSince() const { return std::nullopt; }
    // The technician listens to the customer's voice; the viewer keeps sound and picture in step.
    bool wantsVoice = false;
    bool wantsSync = false;
    // What the session's viewer takes of this computer's clipboard, and the message or file that
    // carries copied text or an image to it.
    virtual bool takesClipboardImages() const { return false; }
    virtual void sendClipboardImage(const std::string& png) { (void)png; }
    // The "clipboard" message for the text; none when the text goes another way (too long for a message).
    virtual std::optional<Json> clipboardMessage(const std::string& text, const std::vector<std::string>& richKinds) {
        (void)richKinds;
        if (text.size() > 60'000) return std::nullopt;
        return Json{{"t", "clipboard"}, {"text", text}};
    }
    // The technician's wishes for privacy mode and for blocking this computer's own input (main queue;
    // stored false without the privacy permission), a recording, and the wallpaper left out.
    bool wantsPrivacy = false, wantsBlockInput = false, recording = false, hidesWallpaper = false;
    // The viewer's wishes for activity reports and for following the customer's caret.
    bool wantsActivity = false, wantsFocus = false;
    // The own screen codec's figures for an activity report: its wait count and busy share; none
    // without an own screen codec.
    struct CodecActivity {
        long waited = 0;
        double busy = 0;
    };
    virtual std::optional<CodecActivity> codecActivity() { return std::nullopt; }
    // The customer hid the screen: the session's own screen coder sends black.
    virtual void setScreenHidden(bool hidden) { (void)hidden; }
    // What the statistics at the end report of the session: its route, the own transport's outcome,
    // the traffic summary.
    struct EndFacts {
        std::optional<std::string> route, own;
        std::optional<Json> data;
    };
    virtual EndFacts endFacts() const { return {}; }
    // The own video of an extra session's window for another monitor; none: it shares the main capture.
    std::shared_ptr<hostside::MonitorVideo> monitorVideo;
    // The private network with the technician (none up: no link), and the data channels it makes on the
    // session's peer connection; none: the session has no peer connection (the network fails "no channel").
    SessionPrivateNetwork vpn;
    virtual std::shared_ptr<webrtc::DataChannel> makeDataChannel(const std::string& label, bool ordered,
                                                                 std::optional<int> maxRetransmits) {
        (void)label, (void)ordered, (void)maxRetransmits;
        return nullptr;
    }
    // The customer was told about the session; a quiet update it ran has finished.
    bool connectedNoticed = false, updateFinished = false;
};

const char* modeLogName(ControlledSession::Mode mode);  // "Screen", "Files", "Terminal", "Call"

// A display ID written as decimal digits, as the viewer names displays; none for anything else.
std::optional<std::uint32_t> decimalDisplayID(std::string_view text);

}  // namespace kn
