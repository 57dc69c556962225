#pragma once
// Every session the technician starts goes through one SessionManager: it refuses this computer's own
// ID, brings an open session of the same computer and mode forward instead of opening a second one,
// seeds the local-network route from the address book, makes the viewer and its window, wires the
// window's hooks back here, joins the window to the session tab container and starts it.
//
// The owners around it (the address book, the host controller's passes, the keychain, the LAN tables,
// the window controllers) are reached through SessionManagerServices, so the manager builds and is
// tested before each of them lands. A missing service is a feature left out: an empty window maker
// means no window is shown, an empty pass maker means no call-back pass.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connect/session/monitor_layout.h"
#include "connect/session/session_group_call.h"
#include "viewer/viewer_controller.h"

namespace kn {

using AccessKey = std::vector<std::uint8_t>;

// What the manager writes into a session when it makes it, kept beside the viewer and handed to the
// window maker.
struct SessionStart {
    bool passwordWasSaved = false;
    bool calling = false;
    std::optional<std::string> requestNote;
    bool startsWithVideo = false;
    bool videoCall = false;
    bool hidesWindow = false;
    std::optional<std::string> resumeToken;
    std::optional<std::string> callbackPass;
    bool rememberAccess = false;
};

// One session window (screen, files, terminal or call). The tab operations stand for the single tabbed
// session container: call windows and hidden sessions never join it.
class SessionWindow {
public:
    enum class Kind { remote, files, terminal, call };
    virtual ~SessionWindow() = default;

    virtual Kind kind() const = 0;
    virtual std::shared_ptr<ViewerController> viewer() const = 0;
    // Shows the window (unless the session hides it) and starts the viewer's signalling.
    virtual void start() = 0;
    virtual bool isVisible() const = 0;
    // Makes the window key and brings it to the front (showing it when it was hidden).
    virtual void bringForward() = 0;
    virtual void close() = 0;
    // Adds this window to the tab container of `host`, as the tab after it.
    virtual void joinTabsOf(SessionWindow& host) = 0;
    // The tabs of this window's container, in tab order; empty when it holds none.
    virtual std::vector<SessionWindow*> tabbedWindows() const = 0;
    // The visible frame of the screen the window is on; none when it is not known.
    virtual std::optional<ScreenRect> screen() const { return std::nullopt; }
    // Centres the window on the visible frame, in full screen when asked.
    virtual void centreOn(const ScreenRect& visible, bool fullScreen) { (void)visible, (void)fullScreen; }

    // Called by the window after it closed.
    std::function<void()> onClose;
    // A password typed while the remote user has not yet accepted.
    std::function<void(const std::string&)> onPasswordEntered;
};

// The address book as far as the manager reads it.
struct AddressBookEntry {
    std::string uuid;  // upper-case UUID text
    std::string remoteID;
    std::string name;
    std::optional<std::string> lanAddress;
    std::optional<std::string> profileID;
};

class SessionAddressBook {
public:
    virtual ~SessionAddressBook() = default;
    virtual std::vector<AddressBookEntry> entries() const = 0;
    // True only when the server is known not to show the computer online (a status request failed, or
    // the last answer does not list it); false when nothing is known yet.
    virtual bool serverShowsOffline(const std::string& id) const = 0;
};

struct SessionManagerServices {
    // This computer's ID as the server last registered it; none before the first registration.
    std::function<std::optional<std::string>()> registeredID;
    // Makes the session (the viewer reads the LAN table when it is made).
    std::function<std::shared_ptr<ViewerController>(const std::string& id, const TechnicianProfile& profile,
                                                    ViewerController::Mode mode, std::optional<AccessKey> accessKey)>
        makeViewer;
    // Makes the window the mode needs; empty or answering none: nothing is shown.
    std::function<std::shared_ptr<SessionWindow>(const std::shared_ptr<ViewerController>&, const SessionStart&)>
        makeWindow;
    // The host controller's short group-call pass for these digits, 12 hours; none (or empty) when no
    // host controller lives.
    std::function<std::optional<std::string>(const std::string& digits)> makeCallbackPass;
    // The saved access key of a computer ("entry-" keychain item of its address-book entry).
    std::function<std::optional<AccessKey>(const std::string& id)> savedEntryPassword;
    std::shared_ptr<SessionAddressBook> book;
    // The LAN route's known endpoints (ID -> endpoint text) and the address parser.
    std::map<std::string, std::string>* knownEndpoints = nullptr;
    std::function<std::optional<std::string>(const std::string& address)> lanEndpoint;
    // The refusal sheet on the key window; the log line is written in any case.
    std::function<void()> showOwnMacRefusal;
    std::function<void(const std::string& feature)> countFeature;
    // The unattended proof of a typed password for this computer's ID.
    std::function<AccessKey(const std::string& password, const std::string& id)> passwordDigest;
    // Where "rememberUnattendedPassword" is read; none: as if absent.
    UserDefaults* defaults = nullptr;
    // The visible frames of this computer's screens, in the system's order.
    std::function<std::vector<ScreenRect>()> screens;
    // The profile store: the profile for an entry's profile id (its default one for none or an unknown
    // id); none: no store.
    std::function<TechnicianProfile(const std::optional<std::string>& profileID)> profile;
    // The user's full name (for the profile made without a store).
    std::function<std::string()> fullName;
    // The saved access key of an address-book entry ("entry-" and the entry's UUID).
    std::function<std::optional<AccessKey>(const AddressBookEntry&)> entryPassword;

    // Group calls. Makes a new group call; none: group calls are left out.
    std::function<std::shared_ptr<ManagedGroupCall>()> makeGroupCall;
    // The LAN route's known keys (ID -> key bytes).
    std::map<std::string, std::vector<std::uint8_t>>* knownKeys = nullptr;
    // The host controller's remembered call-microphone choice and its customer camera; none without a
    // host controller.
    std::function<std::optional<bool>()> callMicChosen;
    std::function<std::optional<bool>()> customerCameraOn;
    // Hands a one-to-one call's voices to the screen session (none: the call takes them back).
    std::function<void(ViewerController& call, const std::shared_ptr<ViewerController>& carrier)> setCarrier;
    // The host controller's hold of the call it took.
    std::function<void(bool hold)> setCallHold;
    // Ends a session for the quit; `done` runs once it said "bye".
    std::function<void(ViewerController&, std::function<void()> done)> endForQuit;
    // The application: terminate, hide, and raise how long its quit waits (seconds).
    std::function<void()> terminate, hide;
    std::function<void(double seconds)> raiseQuitWait;
};

// A call this computer took as host, as far as a merge into a group call watches it.
class HostCall {
public:
    virtual ~HostCall() = default;
    virtual std::string remoteID() const = 0;
    // Still among the host's sessions: a connected call, not an extra connection of another session.
    virtual bool stillCalling() const = 0;
    virtual void end(const std::string& message, const std::string& reason) = 0;
};

// What a probe of the local network found: the computer's endpoint and ID, or the error's text.
struct LANProbeResult {
    std::string endpoint, id;
    std::optional<std::string> error;
};

struct ConnectRequestArgs {
    std::string id;
    std::optional<TechnicianProfile> profile;
    ViewerController::Mode mode = ViewerController::Mode::screen;
    std::optional<AccessKey> accessKey;
    bool remember = false;
    std::optional<std::string> resumeToken;
    bool call = false;
    bool video = false;
    bool hidden = false;
    bool group = false;  // the session becomes a person of a group call (no call-back pass)
    std::optional<std::string> note;
    std::function<void(const std::shared_ptr<ViewerController>&)> onViewer;
};

class SessionManager {
public:
    struct Connection {
        bool connected = false;
        std::set<ViewerController::Mode> modes;
        bool operator==(const Connection&) const = default;
    };
    struct Tracked {
        std::shared_ptr<ViewerController> viewer;
        SessionStart start;
        std::weak_ptr<ViewerController> monitorOf;  // set only on monitor windows
        std::string ownMonitor;                      // the display a monitor window shows
    };

    explicit SessionManager(SessionManagerServices services);
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // The process's manager, while one lives.
    static SessionManager* current();

    void connect(ConnectRequestArgs request);
    std::optional<std::shared_ptr<ViewerController>> openViewer(const std::string& id, ViewerController::Mode mode) const;
    bool showOpenSession(const std::string& id, ViewerController::Mode mode);
    std::optional<AccessKey> savedPassword(const std::string& id) const;
    void connectInLAN(const std::string& endpoint, const std::string& id, std::optional<TechnicianProfile> profile,
                      ViewerController::Mode mode, std::optional<AccessKey> accessKey, bool remember, bool call,
                      bool video);
    bool isOwnID(const std::string& id) const;
    // A saved computer in the mode, with its chosen profile and its saved access key.
    void connectSaved(const AddressBookEntry& entry, ViewerController::Mode mode);
    // The screen of a call's computer.
    void viewScreen(const ViewerController& call);
    // A probe of the local network finished: a failure goes to `failed`; a computer found is connected
    // to there, with the typed password's proof when one was typed.
    void lanProbeFinished(const LANProbeResult& result, const std::optional<std::string>& password,
                          std::optional<TechnicianProfile> profile, ViewerController::Mode mode, bool remember,
                          bool call, bool video, const std::function<void(const std::string&)>& failed);
    // The store's default profile; without a store one made of the user's full name.
    TechnicianProfile defaultProfile() const;

    // The names of computers with a connected (or reconnecting) session, in ascending order of ID.
    std::vector<std::string> connectedNames() const;
    void viewersChanged();
    void publishConnections();
    // A window closed: it and its viewer leave the lists.
    void windowClosed(SessionWindow* window, ViewerController* viewer);
    // Windows for the viewer's other monitors (`displays` as the host described them, `currentDisplay`
    // the one the session shows); with placements, existing ones move and placed ones open in full screen.
    void openMonitorWindows(const std::shared_ptr<ViewerController>& viewer, const Json& displays,
                            const std::string& currentDisplay, const std::optional<std::vector<Placement>>& placements);
    // The main session ended: its monitor windows end and close.
    void monitorsFollowEnd(ViewerController& main);
    // The window hooks. Each starts the session again in its own way and closes the old window; the
    // password and ask-to-accept hooks run on the next turn of the main queue (views call them).
    void reconnect(const ConnectRequestArgs& made, const std::shared_ptr<SessionWindow>& old);
    void askToAccept(const ConnectRequestArgs& made, std::weak_ptr<SessionWindow> old);
    void passwordEntered(const std::string& password, const ConnectRequestArgs& made, std::weak_ptr<SessionWindow> old);
    // Whether no session is live (the app-on-disk check waits for this).
    bool noLiveSession() const;
    // The computer is about to sleep: the completion runs, on the main queue, once the work before
    // sleep is done: every carried group call went to its successor, or 5 s passed.
    void willSleep(std::function<void()> completion);

    // ---- Group calls ----
    void startGroupCall(const std::vector<AddressBookEntry>& computers, bool video);
    void callComputer(const std::shared_ptr<ManagedGroupCall>& call, const std::string& id,
                      const std::optional<std::string>& resumeToken);
    std::shared_ptr<ManagedGroupCall> keepGroupCall(const std::shared_ptr<ManagedGroupCall>& call);
    std::vector<std::shared_ptr<ManagedGroupCall>> runningGroupCalls() const;
    TechnicianProfile profileForCall(const std::optional<AddressBookEntry>& entry, const ManagedGroupCall& call) const;
    void inviteMoved(const std::string& code, const std::string& callID, const std::string& hub, dispatch::WallTime expires);
    std::optional<std::string> movedInviteHub(const std::string& code) const;
    void inviteHubChanged(const std::string& callID, const std::string& hub);
    std::shared_ptr<ManagedGroupCall> groupCallForInvite(const std::string& code) const;
    void takeOverAsHub(const CallHubPlan& plan, int epoch, bool oldHubGone, std::function<void()> takenOver);
    std::shared_ptr<ManagedGroupCall> startMeetingHere(const std::string& key, const std::string& code,
                                                       const std::string& origin, dispatch::WallTime expires,
                                                       const std::string& title);
    const std::vector<std::shared_ptr<ManagedGroupCall>>& groups() const { return groups_; }
    static constexpr int kMostCalled = 15;
    static constexpr auto kOverRemoval = std::chrono::seconds(10);

    // ---- Hand-overs ----
    void balanceVoices();
    void mergeCall(const std::shared_ptr<HostCall>& host, const std::string& callbackPass, const std::string& addedID,
                   const std::optional<std::string>& addedToken);
    // Hands every carried group call to its successor; the completion runs once each confirmed or after
    // the time-out.
    bool prepareQuit(std::function<void()> completion);
    enum class QuitAnswer { keepCallRunning = 1000, endAndQuit = 1001, cancel = 0 };
    void quitAlertAnswered(QuitAnswer answer, const std::vector<std::shared_ptr<ManagedGroupCall>>& calls);
    bool quitConfirmed() const { return quitConfirmed_; }
    static constexpr auto kSleepHandover = std::chrono::seconds(5);
    static constexpr auto kQuitHandover = std::chrono::seconds(6);
    static constexpr auto kMergeTick = std::chrono::milliseconds(500);
    static constexpr double kMergeWait = 30;

    const std::vector<std::shared_ptr<SessionWindow>>& windows() const { return windows_; }
    const std::vector<Tracked>& viewers() const { return viewers_; }
    const std::map<std::string, Connection>& connections() const { return connections_; }
    const SessionStart* startOf(const ViewerController& viewer) const;

    // Called after `connections` changed.
    std::function<void()> onConnectionsChanged;

private:
    Tracked* trackedFor(const ViewerController& viewer);
    SessionWindow* windowOf(const ViewerController& viewer) const;
    // The monitor windows' sessions opened from `main`, in opening order (also after main's own window
    // closed: they follow its end).
    std::vector<std::shared_ptr<ViewerController>> monitorWindowsOf(const ViewerController& main) const;
    const Tracked* match(const std::string& id, ViewerController::Mode mode, SessionWindow** window) const;

    SessionManagerServices services_;
    std::vector<std::shared_ptr<SessionWindow>> windows_;
    std::vector<Tracked> viewers_;
    std::map<std::string, Connection> connections_;
    std::set<const ViewerController*> watched_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<ManagedGroupCall>> groups_;
    // A connect with `call` and `group` makes a person of this call (connectToGroup sets it).
    std::shared_ptr<ManagedGroupCall> joiningCall_;
    void connectToGroup(ConnectRequestArgs request, const std::shared_ptr<ManagedGroupCall>& call);
    struct MovedInvite {
        std::string callID, hub;
        dispatch::WallTime expires;
    };
    std::map<std::string, MovedInvite> movedInvites_;
    bool quitConfirmed_ = false;
    std::vector<std::shared_ptr<dispatch::RepeatingTimer>> mergeWatches_;
    // Hands the calls to their successors; the completion runs when each confirmed or after `wait`.
    bool handOverCalls(dispatch::Duration wait, std::function<void()> completion,
                       std::vector<std::shared_ptr<ManagedGroupCall>>* handed);
};

// The session windows among `tabs` that are not `added` and whose session ended, in tab order.
std::vector<SessionWindow*> endedSessionTabs(const std::vector<SessionWindow*>& tabs, const SessionWindow* added);

// Ctrl+1 to Ctrl+9 between session tabs. Answers the 0-based tab to select, or none when the key passes
// on. `digit` is 1 to 9; `onlyCtrl` holds when Ctrl is the only modifier; `current` is the key window's
// tab; `remoteScreen` holds when that window shows a screen session.
struct TabKey {
    int digit = 0;
    bool onlyCtrl = false;
    int tabCount = 0;
    int current = 0;
    bool remoteScreen = false;
    bool transmitShortcuts = false;
    bool localKeyHeld = false;
};
enum class TabKeyAnswer { passOn, consume };
struct TabKeyResult {
    TabKeyAnswer answer = TabKeyAnswer::passOn;
    std::optional<int> select;  // set when another tab is to be selected
};
TabKeyResult tabShortcut(const TabKey& key);

}  // namespace kn
