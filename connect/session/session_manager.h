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
    // sleep is done. No group calls are carried yet, so that is the next turn of the queue.
    void willSleep(std::function<void()> completion);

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
