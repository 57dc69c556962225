#pragma once
// The host controller: this computer's long-lived controller for being helped. It keeps the link with
// the server, takes technicians' connection requests, checks them in a fixed order, asks the person at
// the computer or admits unattended access, supporters and returning sessions, and makes the host
// session of every admitted request. One per process, on the main thread.
//
// Services it needs from other owners come in through Services; an empty closure means the service is
// not there. Everything timed runs through platform/dispatch.

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/lifecycle/quit_reason.h"
#include "app/settings/access_settings.h"
#include "connect/peer_verification.h"
#include "connect/signaling_client.h"
#include "host/controller/auth_prompt_watch.h"
#include "host/controller/capture_device.h"
#include "host/controller/permission_gate.h"
#include "host/controller/relay_fetch.h"
#include "host/controller/capture_preset.h"
#include "host/controller/sound_fanout.h"
#include "host/controller/virtual_monitors.h"
#include "host/controller/consent_panels.h"
#include "host/controller/focus_tracker.h"
#include "host/controller/group_calls.h"
#include "host/controller/controlled_session.h"
#include "host/controller/login_limiter.h"
#include "host/controller/pending_figures.h"
#include "host/controller/group_call_hub.h"
#include "host/controller/backup_voice.h"
#include "host/controller/call_window.h"
#include "host/controller/customer_microphone.h"
#include "host/controller/customer_camera.h"
#include "platform/audio/audio_encoder.h"
#include "host/permissions/permission_profile.h"
#include "picture/capture/cursor_tracker.h"
#include "host/permissions/unattended_access.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/windowlist/window_at_point.h"
#include "platform/keychain/keychain.h"
#include "platform/notify/notification_center.h"
#include "tools/help_queue/supporter_store.h"
#include "tools/session_log/session_log.h"

namespace kn {

// One read of the clipboard: its change count, the access behaviour, and — only when it changed since
// the count the reader was given and may be read — what was copied: files, a PNG image, text.
struct ClipboardRead {
    std::int64_t changeCount = 0;
    std::string access = "allow";
    std::vector<std::string> files;
    std::optional<std::string> png;
    std::optional<std::string> text;
    std::vector<std::string> richKinds;
};

// What the customer's banner shows (see HostController::bannerState).
struct BannerState {
    std::string text;
    std::vector<std::string> avatars;
    bool screenHidden = false, viewing = false, highlight = false;
    int count = 0;
    bool operator==(const BannerState&) const = default;
};

// This computer's registered ID and host token, kept after each registration; read by other owners.
struct HostRegistration {
    std::string id, token;
};
std::optional<HostRegistration>& hostRegistration();

// The customer's microphone as the technicians are told of it.
struct MicrophoneState {
    bool processing = false;
    std::optional<std::string> device;  // the input device's name, when known
    bool muted = false;
    std::optional<float> volume;
};

class HostController {
public:
    enum class Status { connecting, online, offline };
    enum class LANMode { off, on, only };

    struct Services {
        UserDefaults* defaults = nullptr;  // none: UserDefaults::standard()
        Keychain* keychain = nullptr;      // none: Keychain::shared()
        SessionLog* sessionLog = nullptr;  // none: a log of this controller's own
        SupporterStore* supporters = nullptr;
        ConsentPanels* consentPanels = nullptr;  // none: nobody can be asked, every question is dismissed
        bool loginWindowAgent = false;
        // Whether screen capture works now (the capture source opens the X display); empty: it does.
        std::function<bool()> screenCaptureWorks;
        // The viewer window on this computer with that number, as a fetcher of its session's files; empty:
        // no viewer windows here, so nothing is fetched from a session below.
        std::function<std::optional<RelayFetch::Fetcher>(std::int64_t window)> relayWindow;
        // Following the caret: where it is and what the technicians see of a display; empty: this X
        // display (the focused window, the displays' bounds).
        std::optional<FocusTracker::Sources> focusSources;
        // Drops: the window under a global point that counts for a drop (empty: this X display's, leaving
        // out this process's windows) and the user's desktop folder (empty: the XDG desktop folder, when
        // it exists).
        std::function<std::optional<windowlist::WindowAtPoint>(int x, int y)> windowAtPoint;
        std::function<std::optional<std::filesystem::path>()> desktopFolder;
        // Whether the screen is locked now (empty: logind's LockedHint, absent meaning not locked).
        std::function<bool()> screenLocked;
        // The customer's microphone: what it is now, switching it, and telling the voice path that the
        // listeners changed; empty: no microphone is handled here (switching is refused with a log line).
        std::function<MicrophoneState()> microphoneState;
        std::function<void(bool on)> switchMicrophone;
        std::function<void()> voiceListenersChanged;
        // Where the password-prompt watch looks; empty: nowhere (no prompt is ever seen).
        std::function<AuthPromptWatch::Sources()> authPromptSources;
        // Whether input can be posted on the display (XTEST); empty: it can.
        std::function<bool()> inputCanBePosted;
        // Asks again whether capture works and answers on the main queue; empty: answers screenCaptureWorks.
        std::function<void(std::function<void(bool)>)> probeScreenAccess;
        // The technician account signed in here, if any.
        std::function<std::optional<std::string>()> signedInAccountID;
        // The hardware addresses of this computer's links.
        std::function<std::vector<std::string>()> readMACs;
        // The LAN server: whether it listens, whether a session id is one of its peers, and sending to it.
        std::function<bool()> lanListening;
        std::function<bool(const std::string& sid)> lanHasPeer;
        std::function<void(const SignalMessage&)> lanSend;
        std::function<void(bool dormant)> lanUpdate;
        // Desktop notifications: post (id, title, body, category) and take back by id.
        std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> postNotification;
        std::function<void(const std::string&)> removeNotification;
        // Makes the host session of an admitted request; empty: admitted requests start no session.
        std::function<std::shared_ptr<ControlledSession>(std::string, TechnicianIdentity, ControlledSession::Mode, bool)> makeSession;
        // The pinned peer keys; none: the process's store.
        PinStore* pins = nullptr;
        // The group calls carried here, for guests with an invitation link; none: no call is carried, so
        // every link is refused as one of a call that isn't here.
        GroupCallDirectory* groupCalls = nullptr;
        // Stops the backup voice that this computer keeps as a group call's successor hub; empty: none runs.
        std::function<void()> stopBackupVoice;
        // Sends the files of a send that was cut off again on a session's file channel; empty: no file
        // channel, so they are dropped.
        std::function<void(const std::shared_ptr<ControlledSession>&, std::vector<Json> files)> resendFiles;
        // Ends a session by every route; empty: the session is taken out of `sessions` and "bye" is sent.
        std::function<void(const std::shared_ptr<ControlledSession>&, bool notify, std::optional<std::string> text,
                           std::optional<std::string> code, bool final)> endSession;
        // The push registration's facts for the hello ("push"); empty or none: no push token, so the
        // link never rests. No push service exists on this system, so the program leaves it empty.
        std::function<std::optional<Json>()> pushRegistration;
        // A window of the program is in use (active and visible, not minimised); empty: none.
        std::function<bool()> appInUse;
        // The computer runs on battery power; empty: on mains.
        std::function<bool()> onBatteryPower;
        // This computer's health values as a JSON object; empty: none to report.
        std::function<Json()> readHealth;
        // Starts the program anew after it quits, with extra arguments; empty: no restart possible.
        std::function<void(const std::string& reason, std::vector<std::string> arguments)> relaunch;
        // Whether the login window's configuration can be written.
        std::function<bool()> loginWindowConfigWritable;
        // Makes the screen capture that feeds the video source; empty: this host captures nothing.
        std::function<std::shared_ptr<CaptureDevice>(std::shared_ptr<webrtc::VideoSource>)> makeCapturer;
        // The displays; empty: the X server's RandR monitors (platform/display).
        std::function<std::vector<std::uint32_t>()> activeDisplays;
        std::function<std::uint32_t()> mainDisplay;
        // The main display's current mode in pixels (width, height).
        std::function<std::pair<int, int>()> mainDisplayPixels;
        // The highest frame rate a display shows; empty: 60 (the X server reports no modes here).
        std::function<int(std::uint32_t)> refreshRate;
        // The "displays" list entries of the active displays; empty: built from platform/display.
        std::function<Json()> displayList;
        // The video encoders can send HEVC.
        std::function<bool()> sendsHEVC;
        // Tells the input injector the shown display.
        std::function<void(std::uint32_t)> setInputDisplay;
        // Whether the program starts at login, and whether the login-window agent is installed.
        std::function<bool()> startsAtLogin;
        std::function<bool()> loginWindowAgentInstalled;
        // Turns the input injector on or off (off lets go of every key and button still held).
        std::function<void(bool)> setInputEnabled;
        // Reads the clipboard on the clipboard queue (see ClipboardRead); empty: no clipboard here.
        std::function<ClipboardRead(std::int64_t knownCount, bool curtain, bool rich)> readClipboard;
        // This program's short version.
        std::function<std::string()> appVersion;

        // --- The end of sessions and what follows them ---
        // Adds a line to the connection events; empty: the process's own log of them.
        std::function<void(const std::string&)> addConnectionEvent;
        // The input injector: a session ended (the buttons it holds go up); every key and button let go.
        std::function<void(const std::string& sid)> inputSessionEnded;
        std::function<void()> releaseAllInput;
        // Seconds since this computer's own keyboard or mouse was used, and since the technician's last
        // input; empty: unknown, which never keeps the computer from being locked after a session.
        std::function<double()> localIdleSeconds;
        std::function<double()> secondsSinceRemoteInput;
        // Locks the screen at once; empty: nothing can lock it here (logged).
        std::function<void()> lockScreen;
        // The clipboard's change count now, and clearing it; empty: no clipboard here.
        std::function<std::int64_t()> clipboardCountNow;
        std::function<void()> clearClipboard;
        // The customer's banner (see BannerState); empty: no banner.
        std::function<void(const BannerState&)> showBanner;
        std::function<void()> hideBanner;
        // Privacy mode: the curtain over every screen with the technician's name; the blocker of this
        // computer's own keyboard and mouse, which answers whether input is blocked now; the output
        // mute, which keeps the former state so that a later start can give it back.
        std::function<void(const std::string& technician)> showCurtain;
        std::function<void()> hideCurtain;
        std::function<bool()> startBlockingInput;
        std::function<void()> stopBlockingInput;
        std::function<void()> muteOutput;
        std::function<void()> restoreOutput;
        // The wallpaper covers (one per monitor, below the desktop's icons); empty: none.
        std::function<void(bool covered)> coverWallpaper;
        // The last session ended; resumable when it may come back (a lock nobody can end then ends).
        std::function<void(bool resumable)> sessionsAllEnded;
        // Makes the cursor tracker that runs while some session watches the screen; empty: none.
        std::function<std::shared_ptr<CursorTracker>()> makeCursorTracker;
        // The file that keeps the sessions' passes across the program's own restart; empty: none kept.
        std::function<std::filesystem::path()> keptPassesFile;
        // The file of session statistics not yet known to be sent; empty: none kept (login-window agent).
        std::function<std::filesystem::path()> pendingFiguresFile;
        // The group call's hub side (successor plan, quiet time, takeover); none: no group call here.
        std::shared_ptr<GroupCallHub> groupCallHub;
        // The technician's virtual monitors; none: none can be added on this display server.
        std::shared_ptr<VirtualMonitors> virtualMonitors;
        // The customer's microphone; none: switching goes to switchMicrophone above (or is refused).
        std::shared_ptr<CustomerMicrophone> customerMicrophone;
        // What the sound decisions read of a session; empty: no session wants sound or has an outlet.
        std::function<SessionSoundFacts(const ControlledSession&)> sessionSound;
        // The video's lip-sync stamps on or off (off also forgets the recent stamps); empty: none kept.
        std::function<void(bool)> setSyncStamping;
        // Makes the group call's backup voice, once; empty: no group calls here.
        std::function<std::shared_ptr<BackupVoice>()> makeBackupVoice;
        // The customer's camera; none: no camera here.
        std::shared_ptr<CustomerCamera> customerCamera;
        // Gives the session's camera sender a track (none: sends nothing); empty: the sessions have no
        // camera sender, so the technicians see no camera.
        std::function<void(const std::shared_ptr<ControlledSession>&, std::shared_ptr<webrtc::VideoSource>)> addCameraTransceiver;
        // Makes the customer's call window; empty: no call window here.
        std::function<std::shared_ptr<CustomerCallWindow>()> makeCallWindow;
        // What the call handlers keep of the calls; none: no call facts beyond the sessions' own.
        std::shared_ptr<CallWindowSource> callWindowSource;
        // Asks whether the server answers at all (1.5-s wait), answering on the main queue; empty: the
        // link's status request.
        std::function<void(std::function<void(bool)>)> serverAnswers;
        // A display's current mode in pixels; empty: platform/display's monitor of that id.
        std::function<std::pair<int, int>(std::uint32_t)> displayPixels;
        // The private network's helper, gateway and question; none: no helper here ("no-helper").
        std::shared_ptr<PrivateNetworkHelper> privateNetwork;
        // What asks before the screen is recorded or input posted; none: X11's rules (everything granted).
        std::shared_ptr<PermissionGate> permissionGate;
    };
    enum class HealthReported { notYet, values, none };

    struct GroupPass {
        std::string caller;
        dispatch::WallTime expires;
        std::weak_ptr<ControlledSession> session;
        std::optional<std::string> callerKey;
    };
    struct ResumeGrant {
        dispatch::WallTime expires;
        TechnicianIdentity technician;
        bool control = false;
        ControlledSession::Mode mode = ControlledSession::Mode::screen;
        // The caller ID of the session that left the grant; only that caller may take it. Empty for a
        // bearer pass (follow-up passes).
        std::string caller;
    };

    HostController();
    explicit HostController(Services services);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // The process's host controller, when one lives.
    static HostController* current();

    // Published state.
    std::string id;
    Status status = Status::connecting;
    bool lanOnly = false;
    std::vector<std::shared_ptr<ControlledSession>> sessions;
    bool unattendedEnabled = false;
    std::string quickPassword;
    bool screenHidden = false;
    std::atomic<bool> screenHiddenSnapshot = false;  // read where technicians' input arrives
    bool hasScreenPermission = true;
    std::function<void()> onChange;

    // The link.
    SignalingClient signaling;
    std::vector<IceServerConfig> ice;
    double backoff = 1;
    bool dormant = false;
    bool helloPending = false;
    bool serverWakesWithAlert = false;
    dispatch::TimePoint lastActivity;
    LANMode lanMode = LANMode::off;
    bool lanVisible = false;
    std::function<bool()> mayRegister = [] { return true; };

    // Request bookkeeping.
    std::set<std::string> startsWithZovuzIrev, quietSessions, screenWaitRequests, continuedCalls, presentTokens;
    std::map<std::string, std::string> requestAccounts;
    std::map<std::string, GroupPass> groupPasses;
    std::map<std::string, ResumeGrant> resumeGrants;
    std::map<std::string, std::string> accountPasses, resumeLogIDs;
    std::map<std::string, SessionPermissions> resumePermissions;
    std::map<std::string, std::string> unattendedTokens;
    std::set<std::string> lockedTokens;
    std::map<std::string, std::string> extraTokens;  // token -> log id
    std::map<std::string, SendOffer> sendOffers;
    bool lockedWhenSupportBegan = false;
    std::optional<std::string> successorToken;
    // This computer as a group call's successor hub: the plan the hub sent, the hub's session and since
    // when the hub is missing.
    std::optional<Json> successorPlan;
    std::weak_ptr<ControlledSession> successorOf;
    std::optional<dispatch::WallTime> hubLostSince;
    // What a session that may come back had of a group call and of a call, by its resume token.
    struct ResumedGroup {
        bool agreed = false;
        std::optional<std::string> call;
        int epoch = 0;
    };
    std::map<std::string, ResumedGroup> resumeGroups;
    struct ResumedCall {
        bool held = false;
        std::optional<std::string> callBack;
    };
    std::map<std::string, ResumedCall> resumeCalls;
    // Update-only sessions that came back: session id to (the update run, whether it came from before a
    // restart).
    std::map<std::string, std::pair<std::optional<std::string>, bool>> quietUpdateRequests;

    // Consent.
    std::map<std::string, SessionPermissions> consentPermissions;
    std::map<std::string, std::string> consentProfiles;
    std::set<std::string> consentUnattended, acceptedCalls, declinedCalls, pushedSIDs;
    std::map<std::string, std::function<void()>> dismissConsent;
    std::map<std::string, std::function<void(bool)>> notificationHandlers;
    bool consentShowing = false;
    std::optional<std::string> consentShowingSID;

    // Rest, pushes and health values.
    HealthReported healthReported = HealthReported::notYet;
    void restTick();
    void checkinTick();
    void wakeLink(const std::string& reason);
    bool mustStayAwake() const;
    bool hasUnattendedAccess() const;
    void pushTokenChanged();
    void pushArrived(const Json& payload);
    enum class CallAnswer { accept, decline, none };
    void callAnswered(const std::string& sid, CallAnswer answer);
    void reportHealth();
    bool checkinScheduled() const { return checkinTimer_.isRunning(); }

    // Unattended access state.
    void setUnattendedPassword(const std::optional<std::string>& password);
    void setUnattendedEnabled(bool value);
    void scheduleHealthReport();
    void refreshUnattended();

    // Passes.
    static std::string newShortPass();
    std::string makeGroupPass(const std::string& caller, const std::shared_ptr<ControlledSession>& session, bool shortForm,
                              std::optional<std::string> callerKey, std::chrono::seconds lifetime);
    std::string makeScreenPass(const std::string& name, bool present);
    std::string makeAccountPass(const std::string& name, const std::string& company, const std::string& userName);
    std::optional<std::pair<std::string, std::string>> passForOtherUserSession(const std::string& name,
                                                                               const std::string& company,
                                                                               const std::string& userName);
    void keepUnfinishedSend(const std::string& token, Json unfinished);
    std::map<std::string, std::vector<Json>> unfinishedSends;
    void dropSuccessorRole(const std::string& reason);
    // Registers a group call's invitation link in the server's directory; tried at most four times.
    void setInvite(const std::string& code, const std::string& secret, std::int64_t until, const std::string& origin,
                   int attempt);

    // Known technicians ("knownTechnicianAccounts": account ID -> seconds since 1970).
    std::map<std::string, double> knownTechnicians() const;
    void rememberTechnician(const std::string& accountID);

    // Sessions that never start, and changed settings.
    void connectionNeverStarted(const std::shared_ptr<ControlledSession>& session);
    void serverChanged();
    void dataLimitChanged();

    // The link (Part of the controller that drives SignalingClient).
    void setDormant(bool dormant, const std::string& reason);
    void sendSignal(const SignalMessage& message);
    void sendPendingHello();
    void updateLANOnlyStatus();
    void lanModeChanged();
    bool updateHelloFacts();
    void helloFactsChanged();
    void wakeMACsRead(std::vector<std::string> macs);
    void networkChanged();
    void linkOpened();
    void linkClosed();
    void routeChanged();
    void retryHello();
    std::string lanLocalID();

    // Messages from the server.
    void handleServerMessage(const SignalMessage& message);

    // Requests.
    void checkRequest(const SignalMessage& message, const std::optional<std::string>& lanCode);
    void rejectRequest(const std::string& sid, const std::string& code, const std::string& sentence);
    void logRefusal(const std::string& text, const std::string& callerID, const TechnicianIdentity& identity,
                    const std::string& ip, ControlledSession::Mode mode);
    void renewQuickPassword();
    std::vector<std::string> quickPasswordDigests() const;
    LoginLimiter& loginLimiter() { return loginLimiter_; }

    struct Admission {
        std::string sid;
        TechnicianIdentity technician;
        ControlledSession::Mode mode = ControlledSession::Mode::screen;
        bool control = false;
        std::optional<SignalData::View> view;
        std::string remoteID;
        std::string ip;
        std::string kind;
        std::optional<std::string> logID;
        std::optional<std::string> unattendedKey;
        bool screenLocked = false;
        std::shared_ptr<ControlledSession> extraOf;
        std::optional<SessionPermissions> permissions;
        std::optional<PermissionProfile> profile;
        std::optional<std::string> passwordKey;
        bool viaLAN = false;
        bool sharesPicture = false;
        bool browserBinds = false;
    };
    void acceptRequest(Admission admission);

    // Consent.
    using ConsentAnswer = ConsentPanels::Answer;
    struct ConsentAsk {
        std::string sid;
        TechnicianIdentity technician;
        std::string remoteID, ip;
        ControlledSession::Mode mode = ControlledSession::Mode::screen;
        std::optional<std::string> lanCode;
        bool offersUnattended = false;
        std::vector<std::string> groupWith;
        std::optional<std::string> callerKey, callBack;
        std::optional<SendOffer> send;
    };
    using ConsentHandler = std::function<void(ConsentAnswer, bool control)>;
    void askConsent(ConsentAsk ask, ConsentHandler handler);
    SessionPermissions startingPermissions() const;

    // File offers.
    struct FileOffer {
        std::string sid;
        SendOffer offer;
        TechnicianIdentity technician;
        std::string callerID, lanFromID, ip;
        std::optional<std::string> account;
        bool viaLAN = false;
        std::optional<std::string> lanCode;
        std::optional<SignalData::View> view;
    };
    void receiveFileOffer(FileOffer offer);
    void fileOfferAnswered(ConsentAnswer answer, const FileOffer& offer);
    static std::string fileOfferText(const SendOffer& offer);
    std::map<std::string, std::string> pendingSends;

    // Sessions.
    void setSessions(std::vector<std::shared_ptr<ControlledSession>> list);
    std::shared_ptr<ControlledSession> sessionWithID(const std::string& sid) const;
    std::shared_ptr<ControlledSession> sessionWithOptionalID(const std::optional<std::string>& sid) const;
    static std::vector<std::shared_ptr<ControlledSession>> connectedSessions(const std::vector<std::shared_ptr<ControlledSession>>& list);
    static bool anotherSessionConnected(const std::vector<std::shared_ptr<ControlledSession>>& list, const ControlledSession& one);
    static bool someSessionNotCall(const std::vector<std::shared_ptr<ControlledSession>>& list);
    static std::vector<std::shared_ptr<ControlledSession>> screenOrCallSessions(const std::vector<std::shared_ptr<ControlledSession>>& list);
    static std::vector<std::string> technicianAvatars(const std::vector<std::shared_ptr<ControlledSession>>& list);
    static std::vector<SignalMessage> byesOfSessions(const std::vector<SignalMessage>& byes, const std::set<std::string>& sids);
    // --- The end of sessions (host_controller_end.cpp) ---
    // The one way a session ends: tells the technician (notify), keeps what a returning session needs
    // unless final, and cleans up what no remaining session needs.
    // Ends every session for the program's quit; true when the quit must wait for `done` (the farewells).
    bool endSessionsForQuit(QuitReason reason, std::function<void()> done);
    void clearTechnicianClipboard();
    // The technician's "bye" came: the statistics go back first (not for sessions of this network).
    void answerByeWithStatistics(const std::shared_ptr<ControlledSession>& session);
    SignalMessage::ByeStats byeStatistics(const ControlledSession& session, std::optional<std::string> endReason,
                                          bool overThere = false);
    // The end reason of the statistics for an end code of endSession.
    static std::string endReasonForCode(const std::optional<std::string>& code);
    // Whether the computer locks after the last session (already decided whether the lock is wanted).
    struct LockFacts {
        std::optional<std::string> setting;  // "lockOnSessionEnd"
        bool settingForced = false;
        std::string profile = "default";      // the session's profile's lockOnEnd
        bool unattended = false, lockedWhenSupportBegan = false;
        double idleSeconds = 0, sinceTechnicianInput = 0;
    };
    enum class LockDecision { none, lock, staysUnlocked };
    static LockDecision decideLock(const LockFacts& facts);
    // The statistics of sent farewells, kept on disk until the link reports them sent, uploaded later otherwise.
    PendingFigures pendingFigures;
    std::optional<std::int64_t> clipboardFromTechnician;
    std::optional<dispatch::WallTime> sessionsEndedAt;

    // --- What follows the sessions (host_controller_sessions.cpp) ---
    void sessionsChanged();
    double secondsSinceLastSession() const;
    // Every capture leaves out the windows kept out of pictures as they are now; then the completion.
    void refreshPictures(std::function<void()> completion);
    // The banner's text and flags for a list of sessions.
    static BannerState bannerState(const std::vector<std::shared_ptr<ControlledSession>>& list, bool inputBlocked,
                                   bool screenHidden);
    std::optional<dispatch::TimePoint> lastSessionEnded;
    bool lastSessionHad = false;
    // True while a screen-watching session asks that the wallpaper stay out of the picture; the covers
    // follow every change (run after a session's "hide-wallpaper" wish changed, and by sessionsChanged).
    bool wallpaperHidden = false;
    void applyWallpaperState();

    // --- Privacy (host_controller_privacy.cpp) ---
    void setScreenHidden(bool hidden);
    void applyPrivacyState();
    // Three Escapes at this computer: every wish for privacy or blocking goes.
    void takeBackControl();
    // The host chat's own name: the user's name, else the account.
    std::string chatName() const;

    // --- The host chat (host_controller_chat.cpp): one chat for all sessions ---
    struct ChatLine {
        std::optional<std::string> id;
        std::string text, name, role;
        dispatch::WallTime time;
        // Sent to one technician, or shown to the customer as a private line ("to" "you").
        std::optional<std::string> recipient;
        bool privateLine = false;
        std::optional<Json> preview;
    };
    std::vector<ChatLine> chatLines;
    int chatUnread = 0;
    // The chat's participants other than the customer: (session id, name).
    std::vector<std::pair<std::string, std::string>> chatPeople;
    // The customer writes a line (to one technician when a recipient is given).
    void sendChat(const std::string& text, const std::optional<std::string>& recipient, const std::optional<std::string>& id);
    void sendChatReaction(const std::string& id, const std::string& emoji, bool on);
    // A technician's line: shown to the customer unless private among technicians, relayed to the others.
    void receiveChat(const std::string& text, const Json& to, const std::shared_ptr<ControlledSession>& session,
                     const Json& message);
    void sendChatHistory(const std::shared_ptr<ControlledSession>& session);
    void sendChatPeople();
    std::string chatTitle() const;
    std::vector<std::shared_ptr<ControlledSession>> chatSessions() const;
    bool privacyActive = false, inputBlocked = false;
    // The cursor tracker (none without one) and where its messages go: the sessions watching a display.
    std::shared_ptr<CursorTracker> cursor;
    void cursorChanged(const Json& message, std::uint32_t display);

    // Activity reports, every 0.5 s while some session wants them (host_controller_follow.cpp).
    static constexpr dispatch::Duration kActivityInterval = std::chrono::milliseconds(500);
    void activityFollowUp();
    void sendActivity();
    bool activityReporting() const { return activityTimer_.isRunning(); }
    // Following the caret while some screen session asks: the tracker looks at the captured display and
    // its messages go to the sessions that asked and show that display.
    FocusTracker focus;
    void updateFocusTracking();
    void sendFocus(const Json& message);
    // Where files dropped at a global point go: the desktop folder over the desktop's window or where
    // no window lies, none (the caller's own folder) over any other window.
    std::optional<std::filesystem::path> dropFolderAt(double x, double y) const;
    // The same for a point in fractions of the session's display, with its log line.
    std::optional<std::filesystem::path> dropFolder(const ControlledSession& session, double fx, double fy) const;
    // The answer to a drag query: "drag-files" with the items; relay paths among them may then be fetched
    // by that session (and only by it).
    struct DragItem {
        std::string path;
        bool dir = false;
    };
    void answerDragQuery(const std::shared_ptr<ControlledSession>& session, const std::vector<DragItem>& items);
    // The bytes when there are at most 65 536 of them, else none.
    static std::optional<std::string> limitedData(const std::optional<std::string>& data);
    // "10.0.0.1/8" for each (IPv4 address as a number, prefix length).
    static std::vector<std::string> networkStrings(const std::vector<std::pair<std::uint32_t, int>>& routes);
    void endSession(const std::shared_ptr<ControlledSession>& session, bool notify, std::optional<std::string> text,
                    std::optional<std::string> code, bool final);

    // --- The screen capture ---
    using Preset = CapturePreset;
    // Waited on by the accept path: finishes once when the capture started or failed.
    class CaptureStart {
    public:
        void await(std::function<void(std::optional<Error>)> handler);
        void finish(std::optional<Error> error);
        bool finished() const { return outcome_.has_value(); }

    private:
        std::optional<std::optional<Error>> outcome_;
        std::vector<std::function<void(std::optional<Error>)>> waiting_;
    };
    static const std::map<std::string, Preset>& presets();
    std::optional<Preset> currentPreset() const;

    std::shared_ptr<webrtc::VideoSource> videoSource;
    std::shared_ptr<CaptureDevice> capturer;
    std::uint32_t displayID = 0;  // set to the main display when the controller is made
    std::string quality = "balanced";
    std::string colorMode = "full";
    std::shared_ptr<CaptureStart> captureStart;
    bool wantsHEVC = false, videoLimited = false, videoIdle = false, captureSettingsPending = false;
    std::optional<CaptureSizeValue> appliedMaxSize;
    int appliedFPS = 60;
    bool displaySwitching = false, captureUpdateWaiting = false, freshPictureWaiting = false;
    std::optional<std::pair<std::uint32_t, bool>> pendingDisplay;
    int captureFailures = 0;
    bool wideFrames = false;
    // True while some session shows the screen as video; the file transfer's pacer reads it.
    static std::atomic<bool> screenVideoActive;

    std::shared_ptr<CaptureStart> startCapturing();
    // A capture start for the session failed: a restart for the capture (at most every 600 s), a wait for
    // the screen-recording grant (a session that asked to wait, with somebody here), else the end with
    // its reason (host_controller_permission_waits.cpp).
    void captureFailed(const std::shared_ptr<ControlledSession>& session, const Error& error);
    void updateCapture();
    CaptureSizeValue captureSize(const Preset& preset) const;
    int captureFrameRate(const Preset& preset) const;
    int presetFrameRate(const ControlledSession& session, const Preset& preset) const;
    int sessionFrameRate(const ControlledSession& session) const;
    void applyVideoQuality();
    void setQuality(const std::string& name);
    void restartCapture();
    void applyCaptureSettings();
    // Size and frame rate for a capture about to start, once the views are reported or at the deadline.
    void captureStartSettings(dispatch::TimePoint deadline, std::function<void(CaptureSizeValue, int)> done);
    void completeCaptureStart(const std::shared_ptr<CaptureDevice>& device, Result<CaptureDevice::Info> result);
    void displayChanged();
    void runWaitingCaptureWork();
    void stopCaptureIfUnused();
    void captureStopped();
    int viewerRateForMonitor(const ControlledSession* session) const;
    void encoderLimitChanged(bool on);
    void wideFramesChanged(bool on);
    void pushFrames(const ControlledSession& session);
    std::int64_t capturedChanges(const ControlledSession& session) const;
    std::int64_t framesHanded(const ControlledSession& session) const;
    // The display a session watches; the refresh rate of a display.
    std::uint32_t sessionDisplay(const ControlledSession& session) const;
    int displayRefreshRate(std::uint32_t display) const;
    std::vector<std::uint32_t> activeDisplayIDs() const;
    std::uint32_t mainDisplayID() const;
    // Switches the capture to a display (0: all combined); nothing when it is shown and not forced.
    void switchDisplay(std::uint32_t display, bool force);
    void displaySwitchEnded(std::uint32_t display, Result<CaptureDevice::Info> result);
    void displaysChanged();
    void sendDisplays(const std::shared_ptr<ControlledSession>& session);
    // The display each session watches, in the list's order.
    std::vector<std::uint32_t> sessionDisplays(const std::vector<std::shared_ptr<ControlledSession>>& list) const;
    // Displays whose mode a technician changed (the mode they had before is kept) and the virtual
    // monitors of this program; the filters keep the given order.
    std::map<std::uint32_t, std::string> originalModes;
    std::vector<std::uint32_t> displaysWithChangedMode(const std::vector<std::uint32_t>& ids) const;
    std::vector<std::uint32_t> virtualMonitorIDs(const std::vector<std::uint32_t>& ids) const;
    // An extra window for another monitor shows an active display of the viewer's choice (0 or a
    // display that is gone changes nothing); answers whether it took it.
    bool extraWindowShows(const std::shared_ptr<ControlledSession>& session, std::uint32_t display);
    // "virtual-display": a technician adds or removes a virtual monitor.
    void handleVirtualDisplay(const Json& message, const std::shared_ptr<ControlledSession>& session);
    // Waits (0.1 s a try) for an added monitor to come up, then shows it.
    void awaitVirtualMonitor(std::uint32_t display, std::weak_ptr<ControlledSession> session, int tries);
    // The cursor tracker follows the captured display and those the extra windows show.
    void followSessionDisplays();
    // The technician's colour mode for the capture; a changed one applies the preset again.
    void setColorMode(const std::string& mode);
    // The capture reads video strips only when every session's viewer takes two or more.
    void updateStripsRead();
    // A viewer's frame rate changed: the codecs and the capture follow.
    void viewerRateChanged() { displayChanged(); }
    // The capabilities message of a session.
    Json capabilities(const ControlledSession& session) const;
    void sendCapabilities(const std::shared_ptr<ControlledSession>& session);
    std::optional<std::string> clipboardAccessSeen;

    // --- Connected sessions ---
    void sessionConnected(const std::shared_ptr<ControlledSession>& session);
    void noticeConnected(const std::shared_ptr<ControlledSession>& session);
    void sessionBecameShown(const std::shared_ptr<ControlledSession>& session);
    void quietUpdateStarted(const std::shared_ptr<ControlledSession>& session);
    void recheckCapabilities(const std::shared_ptr<ControlledSession>& session);
    void pickExtraSessionDisplay(const std::shared_ptr<ControlledSession>& session);
    void endHeldWait(const std::shared_ptr<ControlledSession>& session);
    void wideColorsLater(const std::shared_ptr<ControlledSession>&) { updateWideColors(); }
    // --- Failed security checks ---
    static std::string securityFailureText(const std::string& name, PeerVerification::Failure reason);
    void failSecurityCheck(const std::shared_ptr<ControlledSession>& session, PeerVerification::Failure reason);

    // --- Wide colour and sound ---
    bool wideVideo = false;
    void updateWideColors();
    // The customer's microphone: on, and the rate of its voice packets.
    bool micOn = false;
    int micKbps = 24;
    std::uint32_t micFrames = 960;
    // Bit/s of the customer's voice that the session carries: the coded rate plus 92 bytes a packet.
    double customerVoiceBitrate(const ControlledSession& session) const;
    // Shared with the capture's sound thread through the encoders' packet hooks.
    std::shared_ptr<SoundFanout> soundFanout = std::make_shared<SoundFanout>();

    // --- This computer's sound and the customer's voice (host_controller_audio.cpp) ---
    // The encoders by kind (kept when no session uses them), the kinds fed now, and the "voice" outlets
    // that get the customer's voice; shared with the capture's and the microphone's threads.
    struct SoundState;
    std::shared_ptr<SoundState> soundState;
    std::vector<AudioKind> audioKindsInUse() const;
    std::vector<AudioKind> audioEncoderKinds() const;
    std::size_t voiceListenerCount() const;
    // The pending stop of the microphone once nobody listens.
    dispatch::WorkItem micOff;
    bool syncStamping = false;
    void updateAudioLater();
    void updateAudio();
    std::shared_ptr<audio::AudioEncoder> makeAudioEncoder(const AudioKind& kind);
    // The capture's sound hook (capture thread): every encoder in use gets the buffer, outside the lock.
    void encodeCapturedSound(const audio::Pcm& pcm);
    void updateCustomerVoice();
    std::vector<std::shared_ptr<ControlledSession>> voiceCandidates() const;
    std::vector<std::shared_ptr<ControlledSession>> voiceListenerSessions() const;
    std::vector<std::shared_ptr<VoicePlayer>> playedVoices() const;
    void micOffIfUnused();
    // Binds the microphone's hooks (made with the controller).
    void setUpSound();
    // The session's sound facts (none without the service).
    SessionSoundFacts sessionSound(const ControlledSession& session) const;
    // The upload limit a session's sending is held to: this computer's and the viewer's, the smaller set.
    double effectiveUploadLimit(const ControlledSession& session) const;

    // --- The clipboard ---
    static constexpr std::int64_t kClipboardReset = std::numeric_limits<std::int64_t>::min();
    std::int64_t clipboardChangeCount = kClipboardReset;
    bool clipboardReading = false;
    std::optional<std::string> sentClipboardAccess;
    int clipboardTicks = 0;
    void clipboardTick();
    void readClipboard();
    void handleClipboardRead(ClipboardRead result);
    // The total size of the copied files and folders, walked; 50,000,001 once it passes 50,000,000
    // bytes or a folder holds more than 20,000 entries.
    static std::int64_t measureClipboardFiles(const std::vector<std::string>& paths);
    void sendClipboardFiles(const std::vector<std::string>& paths, std::int64_t size);

    // --- Session permissions ---
    // The record with every feature the organisation forbids turned off.
    static SessionPermissions clampPermissions(const UserDefaults& defaults, SessionPermissions permissions);
    // Control is forbidden for a screen session when the organisation forbids remote control.
    static bool controlForbidden(const UserDefaults& defaults, ControlledSession::Mode mode);
    void applyControlPermission();
    void applyPermissions(const std::shared_ptr<ControlledSession>& session);
    // --- Terminals ---
    // The shells of a session that ended, waiting for the technician to come back.
    struct ParkedTerminals {
        std::map<std::string, std::shared_ptr<HostTerminal>> terminals;
        double keep = 0;
        dispatch::WorkItem expiry;
    };
    std::map<std::string, ParkedTerminals> parkedTerminals;
    // A session may see and join other shells: connected, no extra window, not a files session,
    // control allowed, not view-only, the terminal allowed.
    static bool terminalEligible(const ControlledSession& session);
    std::vector<std::shared_ptr<HostTerminal>> allTerminals() const;
    void sendTerminalList();
    HostTerminal::Receiver terminalOutput(const std::shared_ptr<ControlledSession>& session, const std::string& tid,
                                          const std::shared_ptr<HostTerminal>& terminal);
    void customerTyping(bool on, const std::weak_ptr<ControlledSession>& session);
    HostTerminal::Receiver parkedTerminalOutput(const std::string& key, const std::string& tid,
                                                const std::shared_ptr<HostTerminal>& terminal);
    void endParkedTerminals(const std::string& key, const std::string& reason);
    bool takeParkedTerminal(const std::shared_ptr<HostTerminal>& terminal, const std::shared_ptr<ControlledSession>& session,
                            const std::string& tid);
    // A session ended: its own shells wait under its resume key when it asked for that, else they close.
    // Answers how long they wait in seconds (0: they closed).
    double parkTerminals(const std::shared_ptr<ControlledSession>& session);
    // The technician came back under the key: the whole group is the session's again.
    void handBackTerminals(const std::string& key, const std::shared_ptr<ControlledSession>& session);
    // Ends the shells the session owns and leaves those it watches.
    void closeTerminals(const std::shared_ptr<ControlledSession>& session);

    // Quiet-update run id (none once it finished) by resume token.
    std::map<std::string, std::optional<std::string>> quietPasses;
    // Quiet passes that came back from before a restart with their update run.
    std::set<std::string> updatedPasses;

    // --- The customer's microphone and call hold (host_controller_mic.cpp) ---
    std::optional<bool> callMicChosen;
    bool mutedHere = false;
    Json customerMicMessage(const std::optional<std::string>& by, const std::optional<std::string>& error) const;
    // After the microphone was switched (by a technician's name, or the customer) or failed to switch.
    void setCustomerMicrophone(const std::optional<std::string>& by, const std::optional<std::string>& error);
    // A call goes on hold or comes back; a silent hold tells the technician nothing.
    void setCallHold(const std::shared_ptr<ControlledSession>& session, bool held, bool silent);
    // Switches the microphone (through the customer's microphone, else the service); an error text
    // when it did not start. Does not tell anybody: setCustomerMicrophone does.
    std::optional<std::string> switchMicrophone(bool on);
    // The microphone's voice processing changed: the listening technicians learn it.
    void reportMicrophoneProcessing();
    // The group call's backup voice, made on first use (none without a maker), its hooks bound here.
    std::shared_ptr<BackupVoice> backupVoice();
    std::weak_ptr<ControlledSession> backupVia;
    // The state of the microphone as the technicians are told of it.
    MicrophoneState microphoneNow() const;
    // Switches the microphone for the customer's own choice (taking a call back): no question is asked
    // on this system, so it switches and tells at once.
    void requestMicrophoneAccess(bool on);
    // The customer's camera: on for the call sessions that take it; a held session gets no track.
    bool customerCameraOn = false;
    void setCustomerCamera(bool on);
    void giveCameraTrack(const std::shared_ptr<ControlledSession>& session);

    // --- The customer's call window (host_controller_call_window.cpp) ---
    // Open exactly while a live call session exists (call mode, connected, no extra window); it shows the
    // current call session: the first one not on hold, else the first one.
    std::shared_ptr<CustomerCallWindow> callWindow;
    void refreshCallWindow();
    std::shared_ptr<ControlledSession> currentCallSession() const;
    std::vector<std::shared_ptr<ControlledSession>> liveCallSessions() const;
    CustomerCallWindow::State callWindowState(const ControlledSession& session) const;
    // The call window's window numbers (none while it is closed).
    std::set<std::uint64_t> callWindowNumbers() const;
    // The window's microphone button: the customer switches the microphone.
    void toggleCustomerMicrophone();

    // --- Files fetched from the session below (relay paths) ---
    RelayFetch& relayFetch();
    // The session's file channel asks for a relay path this computer named to it; answers once.
    void fetchFromSessionBelow(const std::shared_ptr<ControlledSession>& session, const std::string& relayPath,
                               std::function<void(std::shared_ptr<FetchedItem>)> done);

    // --- The password-prompt watch: runs while a session watches the screen ---
    std::unique_ptr<AuthPromptWatch> authPrompts;
    void reportAuthPrompt(const std::optional<std::string>& kind);

    // --- Group-call follow-ups (host_controller_group.cpp) ---
    // The facts of this computer's link for the choice of the hub.
    struct HubFacts {
        double up = 0, rtt = 0;
        bool relayed = false, battery = false;
        int cores = 1;
        bool capable = true;
    };
    static Json callLinkMessage(const HubFacts& facts);
    // Once per session: the call became a group call; a connected member of one reports its link.
    void callBecameGroup(const std::shared_ptr<ControlledSession>& session);
    // The passes without those the session gave (passes of no session always stay).
    static std::map<std::string, GroupPass> dropSessionPasses(std::map<std::string, GroupPass> passes,
                                                             const ControlledSession& session);
    // The passes without the one the session gave to that caller (the caller's ID in digits).
    static std::map<std::string, GroupPass> dropCallerPass(std::map<std::string, GroupPass> passes,
                                                          const ControlledSession& session, const std::string& caller);
    // The server's answer to the probe started when the hub went quiet: take over when it answered and
    // the hub is still quiet, as a successor only.
    bool hubProbing = false;
    void hubQuietResult(bool serverAnswered);
    // The hub has been quiet 2 s or more: asks the server (one probe at a time, 2 s apart, 1.5-s wait).
    std::optional<dispatch::TimePoint> hubProbedAt;
    void probeQuietHub();
    // Looks at the hub every second while a group call's hub side is here.
    void watchHub();
    // Takes the hub over, leaving the named member out of the plan first.
    void takeOver(const std::string& reason, const std::optional<std::string>& without);

    // --- What this computer lets the program do (host_controller_system.cpp) ---
    // screen: the display can be read; accessibility: input can be posted; fullDisk: always here.
    enum class Permission { screen, accessibility, fullDisk };
    bool hasAccessibilityPermission = true, hasFullDiskAccess = true;
    bool screenCheckFailed = false, checkingPermissions = false, recheckOnReturn = false, inBackground = false;
    std::optional<dispatch::TimePoint> lastLiveScreenCheck;
    double permissionPeriod = 2;
    // 30 s with both given, 2 s otherwise, 60 s without a window of the program.
    static double permissionPollPeriod(bool screen, bool accessibility, bool background);
    void startPermissionPoll(double period);
    void checkPermissions(double period);
    void probeScreenLive(std::function<void(bool)> answer);
    // The only way the screen flag changes; allowed again restarts the capture on its display.
    void setHasScreenPermission(bool allowed);
    void screenRecordingAllowed();
    void askPermission(Permission permission);
    void appBecameActive();
    void recheckAllPermissions();
    void setInBackground(bool background);
    // Sessions waiting for a grant (host_controller_permission_waits.cpp). The screen watch looks every
    // 2 s, the control watch every 1 s, while some session waits; what was opened to ask the person here
    // is closed once nobody waits (5 s after a session ended).
    PermissionGate& permissionGate();
    bool settingsOpenedForPermission = false, askedAccessibilityForPermission = false;
    void waitForScreenPermission(const std::shared_ptr<ControlledSession>& session);
    void showPermissionQuestion(Permission permission);
    void askControlPermission(const std::shared_ptr<ControlledSession>& session);
    void closeOpenedForPermission();
    void screenPermissionTick();
    void controlPermissionTick();
    bool screenPermissionWatched() const { return screenPermissionWatch_.isRunning(); }
    bool controlPermissionWatched() const { return controlPermissionWatch_.isRunning(); }

    // --- Videos of windows for another monitor (host_controller_monitor_video.cpp) ---
    // Gives the session its own video with the controller's hooks and brings it in line.
    void attachMonitorVideo(const std::shared_ptr<ControlledSession>& session, std::shared_ptr<hostside::MonitorVideo> video);
    std::optional<hostside::MonitorVideo::Settings> monitorSettings(const ControlledSession& session) const;
    std::uint32_t monitorFallbackDisplay(const ControlledSession& session) const { return sessionDisplay(session); }
    void monitorStarted(ControlledSession& session);
    void monitorEncoderLimitChanged(ControlledSession& session, bool on);
    void monitorWideFramesChanged(ControlledSession& session, bool on);
    // Runs the session's own video while it chose its display, has no own screen codec and holds no video
    // for the viewer's codec; stops it otherwise.
    void updateMonitorVideo(const std::shared_ptr<ControlledSession>& session);
    void refreshMonitorVideos();
    // A display's current mode in pixels (width, height); (0, 0) when unknown.
    std::pair<int, int> displayPixels(std::uint32_t display) const;

    // --- The private network (host_controller_private_network.cpp) ---
    // The ids of the sessions whose network is up, in list order (the tray and the main window read it).
    std::vector<std::string> vpnSessions;
    PrivateNetworkHelper* privateNetworkHelper() const { return services_.privateNetwork.get(); }
    // "vpn" "on": the decision (the session's permission, or the customer's answer), then the link.
    void startPrivateNetwork(const std::shared_ptr<ControlledSession>& session, bool withNetwork,
                             std::optional<std::vector<std::int64_t>> free);
    void openPrivateNetwork(const std::shared_ptr<ControlledSession>& session, const std::string& name,
                            const std::vector<HostVPNNetwork>& networks);
    void privateNetworkAnswered(PrivateNetworkHelper::Answer answer, bool withNetwork, const std::vector<HostVPNNetwork>& offered,
                                const std::weak_ptr<ControlledSession>& session, const std::string& name);
    void vpnHelperInstalled(const std::optional<Error>& error, const std::weak_ptr<ControlledSession>& session,
                            const std::string& name, const std::vector<HostVPNNetwork>& networks);
    void privateNetworkStateChanged(Result<std::shared_ptr<HostVPNLink>> result, const std::weak_ptr<ControlledSession>& session,
                                    const std::vector<HostVPNNetwork>& networks, const std::string& you, const std::string& peer,
                                    const std::string& name);
    // Ends the session's network from this side; tell: the technician hears "vpn-state" "off" "ended".
    void stopPrivateNetwork(const std::shared_ptr<ControlledSession>& session, bool tell);
    void refreshPrivateNetworkSessions();
    // The session lost the tunnel permission or control: a network its permission opened ends.
    void endPrivateNetworkWithPermission(const std::shared_ptr<ControlledSession>& session);
    // The session's side: the link on its "vpn" channel, the gateway, the technician's TCP connections
    // ("vpn-open"), what the technician reached, and the end.
    static bool attachPrivateNetwork(ControlledSession& session, std::shared_ptr<HostVPNLink> link);
    void startPrivateNetworkGateway(const std::shared_ptr<ControlledSession>& session, const std::vector<HostVPNNetwork>& networks,
                                    const std::string& technician);
    void openPrivateNetworkFlow(const std::shared_ptr<ControlledSession>& session, const std::string& conn,
                                const std::string& host, std::int64_t port);
    void noteReached(ControlledSession& session, const std::string& destination);
    static void endPrivateNetwork(ControlledSession& session);

    // --- Passes kept across the program's own restart (host_controller_kept.cpp) ---
    std::optional<std::filesystem::path> keptPassesURL() const;
    // Writes the live passes (each capped at 300 s) and the extra windows' entries; the unattended keys
    // go to the keyring. Called at the quit for an update or a restart.
    void keepPassesForUpdate();
    // Reads the file back and deletes it; called while the controller is made.
    void resumePassesAfterUpdate();
    void showUpdateNotice();

    UserDefaults& defaults() { return *defaults_; }
    SessionLog& sessionLog() { return *sessionLog_; }
    UnattendedPasswords& unattended() { return unattended_; }
    AccessSettings& access() { return access_; }
    const Services& services() const { return services_; }

private:
    void sayHello();
    void setStatus(Status status);
    void statusChanged(Status old);
    void closeWhenDormant();
    void takeIce(const std::vector<IceServerConfig>& list);
    void registered(const SignalMessage& message);
    void inviteAccepted(const SignalMessage& message);
    void bye(const SignalMessage& message);
    bool atLoginWindow() const { return services_.loginWindowAgent; }
    void plainRefusal(const std::string& sid, const std::string& code);
    void waitForScreenRecording(SignalMessage message, std::optional<std::string> lanCode);
    bool extraWindowOrJoin(const SignalMessage& m, const struct RequestFacts& facts);
    bool groupCallPass(const SignalMessage& m, const struct RequestFacts& facts);
    bool resumedSession(const SignalMessage& m, const struct RequestFacts& facts);
    void consentAnswered(ConsentAnswer answer, bool control, const ConsentAsk& ask, const SignalMessage& request);
    void showNextConsent();
    void answerConsent(const std::shared_ptr<struct ConsentState>& state, ConsentAnswer answer, SessionPermissions permissions);
    void withdrawConsent(const std::shared_ptr<struct ConsentState>& state);
    void changed() {
        if (onChange) onChange();
    }
    std::vector<std::shared_ptr<ControlledSession>> watchingSessions() const;
    std::vector<std::shared_ptr<ControlledSession>> decidingSessions() const;
    bool someScreenSession() const;
    bool isKept(const ControlledSession& session) const;
    void afterDelay(const std::shared_ptr<ControlledSession>& session, std::chrono::milliseconds delay,
                    void (HostController::*step)(const std::shared_ptr<ControlledSession>&));

    Services services_;
    std::shared_ptr<BackupVoice> backupVoice_;
    UserDefaults* defaults_;
    Keychain* keychain_;
    std::unique_ptr<SessionLog> ownLog_;
    SessionLog* sessionLog_;
    std::unique_ptr<SupporterStore> ownSupporters_;
    SupporterStore* supporters_;
    UnattendedPasswords unattended_;
    AccessSettings access_;
    TwoFactorCode twoFactor_;
    LoginLimiter loginLimiter_;
    int wrongQuickProofs_ = 0;
    std::vector<std::shared_ptr<struct ConsentState>> consentQueue_;
    std::shared_ptr<struct ConsentState> consentShown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    UserDefaults::Observation helloFactsObserver_, onlineStatusObserver_, lanModeObserver_;
    std::shared_ptr<dispatch::Queue> background_;
    std::shared_ptr<dispatch::Queue> clipboardQueue_, measureQueue_;
    dispatch::RepeatingTimer clipboardTimer_, permissionTimer_, activityTimer_, hubWatch_;
    std::unique_ptr<RelayFetch> relayFetch_;
    bool screenReadable() const;
    bool inputPostable() const;
    dispatch::WorkItem retryWork_;
    dispatch::RepeatingTimer restTimer_, healthTimer_, checkinTimer_;
    dispatch::WorkItem firstHealth_, healthSoon_;
    NotificationCenter::Observation dataLimitObserver_;
    // Sessions endSession is taking apart: setSessions leaves their terminals and closing to it.
    std::set<const ControlledSession*> ending_;
    bool blockWanted_ = false;
    dispatch::RepeatingTimer screenPermissionWatch_, controlPermissionWatch_;
    std::shared_ptr<PermissionGate> ownGate_;
    void endExtraWindow(const std::shared_ptr<ControlledSession>& session, bool notify, const std::optional<std::string>& text,
                        const std::optional<std::string>& code, bool final);
    void sendBye(const ControlledSession& session, const std::optional<std::string>& text,
                 const std::optional<std::string>& code, bool final, std::optional<SignalMessage::ByeStats> stats);
    void keepByeStatistics(const SignalMessage& message);
    void lockAfterSession(const ControlledSession& session);
    void watchGroupCallLoss(const std::string& call);
public:
    // Counts the group call as lost unless another connected call session of it is still here.
    void countLostCall(const std::string& call);
    // Answers a guest's invitation link: "reject" with the code, and the sentence (or the code) as reason.
    void rejectJoin(const std::string& sid, const std::string& code, const std::optional<std::string>& sentence);
private:
    void updateBanner();
    void addConnectionEvent(const std::string& line);
};

}  // namespace kn
