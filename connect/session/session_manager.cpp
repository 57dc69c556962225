#include "connect/session/session_manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/account_api.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

namespace {

SessionManager* currentManager = nullptr;

bool isLive(const ViewerController& viewer) {
    return viewer.session.phase.kind != ViewerController::Phase::Kind::ended;
}

// The nine digits in groups of three, as the interface shows IDs.
std::string groupedID(const std::string& id) {
    std::string digits = digitsOnly(id);
    if (digits.size() != 9) return id;
    return digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6, 3);
}

}  // namespace

SessionManager::SessionManager(SessionManagerServices services) : services_(std::move(services)) {
    currentManager = this;
}

SessionManager::~SessionManager() {
    *alive_ = false;
    if (currentManager == this) currentManager = nullptr;
}

SessionManager* SessionManager::current() { return currentManager; }

bool SessionManager::isOwnID(const std::string& id) const {
    if (!services_.registeredID) return false;
    auto registered = services_.registeredID();
    if (!registered) return false;
    std::string own = digitsOnly(*registered);
    return !own.empty() && digitsOnly(id) == own;
}

const SessionStart* SessionManager::startOf(const ViewerController& viewer) const {
    for (const auto& t : viewers_)
        if (t.viewer.get() == &viewer) return &t.start;
    return nullptr;
}

SessionManager::Tracked* SessionManager::trackedFor(const ViewerController& viewer) {
    for (auto& t : viewers_)
        if (t.viewer.get() == &viewer) return &t;
    return nullptr;
}

const SessionManager::Tracked* SessionManager::match(const std::string& id, ViewerController::Mode mode,
                                                     SessionWindow** window) const {
    for (const auto& w : windows_) {
        auto viewer = w->viewer();
        if (!viewer || viewer->remoteID() != id || viewer->mode() != mode || !isLive(*viewer)) continue;
        const Tracked* tracked = nullptr;
        for (const auto& t : viewers_)
            if (t.viewer == viewer) tracked = &t;
        // Monitor windows show one display of another session: they never stand for the computer.
        if (tracked && !tracked->monitorOf.expired()) continue;
        if (window) *window = w.get();
        return tracked;
    }
    return nullptr;
}

std::optional<std::shared_ptr<ViewerController>> SessionManager::openViewer(const std::string& id,
                                                                           ViewerController::Mode mode) const {
    SessionWindow* window = nullptr;
    match(id, mode, &window);
    if (!window) return std::nullopt;
    return window->viewer();
}

bool SessionManager::showOpenSession(const std::string& id, ViewerController::Mode mode) {
    SessionWindow* window = nullptr;
    const Tracked* tracked = match(id, mode, &window);
    if (!window) return false;
    if (tracked) const_cast<Tracked*>(tracked)->start.hidesWindow = false;
    window->bringForward();
    return true;
}

void SessionManager::connect(ConnectRequestArgs r) {
    using Mode = ViewerController::Mode;
    const Mode mode = r.call ? Mode::call : r.mode;

    // 1. This computer's own ID.
    if (!r.hidden && isOwnID(r.id)) {
        log::line("Kestrelon: a session to this computer itself – not started");
        if (services_.showOwnMacRefusal) services_.showOwnMacRefusal();
        return;
    }
    // 2. Video for a call that is already open.
    if (r.call && r.video && !r.resumeToken) {
        if (auto open = openViewer(r.id, Mode::call))
            if (auto* t = trackedFor(**open)) t->start.startsWithVideo = t->start.videoCall = true;
    }
    // 3. Reuse.
    if (!r.resumeToken) {
        if (r.hidden) {
            if (auto open = openViewer(r.id, mode)) {
                if (r.onViewer) r.onViewer(*open);
                return;
            }
        }
        if (showOpenSession(r.id, mode)) {
            if (auto open = openViewer(r.id, mode); open && r.onViewer) r.onViewer(*open);
            return;
        }
    }
    // 4. Local network: the first entry with an address, only when the server does not show it online.
    if (!r.resumeToken && services_.knownEndpoints && services_.book && services_.lanEndpoint &&
        !services_.knownEndpoints->contains(r.id) && services_.book->serverShowsOffline(r.id)) {
        for (const auto& entry : services_.book->entries()) {
            if (entry.remoteID != r.id || !entry.lanAddress) continue;
            if (auto endpoint = services_.lanEndpoint(*entry.lanAddress)) {
                (*services_.knownEndpoints)[r.id] = *endpoint;
                log::write("LAN", fmt::format("{} isn't at the server – at {} in this network", r.id,
                                                        *entry.lanAddress));
            }
            break;
        }
    }
    // 5. The viewer.
    if (!services_.makeViewer) return;
    const TechnicianProfile profile = r.profile.value_or(TechnicianProfile{});
    auto viewer = services_.makeViewer(r.id, profile, mode, r.accessKey);
    if (!viewer) return;

    SessionStart start;
    // 6. Whether the given key is the saved one, byte for byte.
    if (r.accessKey && services_.savedEntryPassword) {
        auto saved = services_.savedEntryPassword(r.id);
        start.passwordWasSaved = saved && *saved == *r.accessKey;
    }
    start.calling = r.call;
    start.requestNote = r.note;
    if (r.call && r.video) {
        if (services_.countFeature) services_.countFeature("videoCall");
        start.startsWithVideo = !r.group;
        if (!r.group) start.videoCall = true;
    }
    start.hidesWindow = r.hidden;
    if (r.call && r.group && joiningCall_) {
        auto call = std::exchange(joiningCall_, nullptr);
        keepGroupCall(call);
        call->addLeg(viewer);
    }
    if (r.onViewer) r.onViewer(viewer);
    start.resumeToken = r.resumeToken;
    // 13. A pass the host can call back with, only for a visible one-to-one call.
    if (r.call && !r.resumeToken && !r.group && !r.hidden && services_.makeCallbackPass)
        start.callbackPass = services_.makeCallbackPass(digitsOnly(r.id));
    start.rememberAccess = r.accessKey.has_value() && r.remember;

    // 15. The window.
    std::shared_ptr<SessionWindow> window;
    if (services_.makeWindow) window = services_.makeWindow(viewer, start);
    if (window) {
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<SessionWindow> weakWindow = window;
        std::weak_ptr<ViewerController> weakViewer = viewer;
        window->onClose = [this, alive, weakWindow, weakViewer] {
            auto w = weakWindow.lock();
            if (alive.expired() || !w) return;
            auto v = weakViewer.lock();
            windowClosed(w.get(), v.get());
        };
    }
    if (window) {
        ConnectRequestArgs made{r.id, r.profile, mode, r.accessKey, r.remember, {}, false, false, false, false, {}, {}};
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<SessionWindow> weakWindow = window;
        window->onPasswordEntered = [this, alive, made, weakWindow](const std::string& password) {
            if (!alive.expired()) passwordEntered(password, made, weakWindow);
        };
    }
    // 17. Tracked.
    viewers_.push_back({viewer, start, {}, {}});
    viewersChanged();
    if (!window) return;

    // 21. Tabs: never for a call window or a hidden session.
    if (window->kind() != SessionWindow::Kind::call && !r.hidden) {
        SessionWindow* host = nullptr;
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
            if ((*it)->kind() != SessionWindow::Kind::call && (*it)->isVisible()) {
                host = it->get();
                break;
            }
        if (host) {
            window->joinTabsOf(*host);
            window->bringForward();
            auto tabs = window->tabbedWindows();
            if (tabs.empty()) tabs = {host};
            auto ended = endedSessionTabs(tabs, window.get());
            if (!ended.empty()) {
                log::line(fmt::format("Kestrelon: {} ended session tab(s) closed for the new session", ended.size()));
                // Closing runs each window's onClose, which changes `windows_`: keep them alive meanwhile.
                std::vector<std::shared_ptr<SessionWindow>> keep;
                for (auto* tab : ended)
                    for (const auto& w : windows_)
                        if (w.get() == tab) keep.push_back(w);
                for (auto& tab : keep) tab->close();
            }
        }
    }
    // 22. Started.
    windows_.push_back(window);
    window->start();
}

std::vector<SessionWindow*> endedSessionTabs(const std::vector<SessionWindow*>& tabs, const SessionWindow* added) {
    std::vector<SessionWindow*> ended;
    for (auto* tab : tabs) {
        if (!tab || tab == added) continue;
        auto viewer = tab->viewer();
        if (viewer && !isLive(*viewer)) ended.push_back(tab);
    }
    return ended;
}

namespace {
// Ends a live session the way the technician's own end does.
void endLive(ViewerController& v) {
    if (!isLive(v)) return;
    v.endSession("Disconnected.", "technician-ended");
}
}  // namespace

void SessionManager::reconnect(const ConnectRequestArgs& made, const std::shared_ptr<SessionWindow>& old) {
    ConnectRequestArgs again = made;
    if (!again.accessKey) again.accessKey = savedPassword(made.id);
    again.onViewer = nullptr;
    connect(std::move(again));
    if (old) old->close();
}

void SessionManager::askToAccept(const ConnectRequestArgs& made, std::weak_ptr<SessionWindow> old) {
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().async([this, alive, made, old] {
        if (alive.expired()) return;
        log::line(fmt::format("Kestrelon: {} asked to accept – without a password", made.id));
        // The waiting session is still live: left open, the new request would only bring it forward.
        auto window = old.lock();
        if (window)
            if (auto v = window->viewer()) endLive(*v);
        ConnectRequestArgs again = made;
        again.accessKey.reset();
        again.remember = false;
        connect(std::move(again));
        if (window) window->close();
    });
}

void SessionManager::passwordEntered(const std::string& password, const ConnectRequestArgs& made,
                                     std::weak_ptr<SessionWindow> old) {
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().async([this, alive, password, made, old] {
        if (alive.expired() || !services_.passwordDigest) return;
        auto window = old.lock();
        if (window)
            if (auto v = window->viewer()) endLive(*v);
        bool remember = made.remember && made.accessKey.has_value();
        if (!remember) {
            std::optional<Json> setting;
            if (services_.defaults) setting = services_.defaults->object("rememberUnattendedPassword");
            bool off = setting && setting->is_boolean() && !setting->get<bool>();
            remember = !off || savedPassword(made.id).has_value();
        }
        ConnectRequestArgs again = made;
        again.accessKey = services_.passwordDigest(password, made.id);
        again.remember = remember;
        connect(std::move(again));
        if (window) window->close();
    });
}

SessionWindow* SessionManager::windowOf(const ViewerController& viewer) const {
    for (const auto& w : windows_)
        if (w->viewer().get() == &viewer) return w.get();
    return nullptr;
}

void SessionManager::openMonitorWindows(const std::shared_ptr<ViewerController>& viewer, const Json& displays,
                                        const std::string& currentDisplay,
                                        const std::optional<std::vector<Placement>>& placements) {
    Tracked* main = trackedFor(*viewer);
    if (!main || !main->monitorOf.expired() || !isLive(*viewer) || !services_.makeViewer || !services_.makeWindow) return;
    if (services_.countFeature) services_.countFeature("monitorWindows");
    std::set<std::string> shown{currentDisplay};
    for (const auto& m : monitorWindowsOf(*viewer))
        if (auto* t = trackedFor(*m)) shown.insert(t->ownMonitor);
    std::vector<ScreenRect> screens = services_.screens ? services_.screens() : std::vector<ScreenRect>{};
    std::optional<ScreenRect> own;
    if (auto* w = windowOf(*viewer)) own = w->screen();
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (!own || !(screens[i] == *own)) free.push_back(i);
    // Placed monitors that already have a window move to their screen.
    if (placements)
        for (const auto& p : *placements)
            for (const auto& m : monitorWindowsOf(*viewer))
                if (auto* t = trackedFor(*m); t && t->ownMonitor == p.displayID && p.screen < screens.size())
                    if (auto* w = windowOf(*m)) w->centreOn(screens[p.screen], true);

    const auto profile = viewer->session.profile;
    for (const auto& plan : planMonitorWindows(displays, shown, free, placements)) {
        auto monitor = services_.makeViewer(viewer->remoteID(), profile, ViewerController::Mode::screen,
                                            viewer->session.accessKey);
        if (!monitor) continue;
        monitor->attachMonitorWindow(plan.displayID, viewer);
        auto window = services_.makeWindow(monitor, SessionStart{});
        if (!window) continue;
        if (plan.screen && *plan.screen < screens.size()) window->centreOn(screens[*plan.screen], plan.fullScreen);
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<SessionWindow> weakWindow = window;
        std::weak_ptr<ViewerController> weakMonitor = monitor;
        window->onClose = [this, alive, weakWindow, weakMonitor] {
            auto w = weakWindow.lock();
            if (alive.expired() || !w) return;
            auto m = weakMonitor.lock();
            windowClosed(w.get(), m.get());
        };
        viewers_.push_back({monitor, {}, viewer, plan.displayID});
        viewersChanged();
        windows_.push_back(window);
        window->start();
    }
}

std::vector<std::shared_ptr<ViewerController>> SessionManager::monitorWindowsOf(const ViewerController& main) const {
    std::vector<std::shared_ptr<ViewerController>> monitors;
    for (const auto& t : viewers_)
        if (t.monitorOf.lock().get() == &main) monitors.push_back(t.viewer);
    return monitors;
}

void SessionManager::monitorsFollowEnd(ViewerController& main) {
    if (isLive(main)) return;
    auto monitors = monitorWindowsOf(main);
    if (monitors.empty()) return;
    log::line(fmt::format("Kestrelon viewer: session ended – closing {} windows for other monitors", monitors.size()));
    for (const auto& m : monitors) {
        endLive(*m);
        for (const auto& w : windows_)
            if (w->viewer() == m) {
                auto keep = w;
                keep->close();
                break;
            }
    }
}

void SessionManager::windowClosed(SessionWindow* window, ViewerController* viewer) {
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
    if (viewer) std::erase_if(viewers_, [&](const Tracked& t) { return t.viewer.get() == viewer; });
    viewersChanged();
}

void SessionManager::viewersChanged() {
    std::set<const ViewerController*> present;
    for (const auto& t : viewers_) present.insert(t.viewer.get());
    std::erase_if(watched_, [&](const ViewerController* v) { return !present.contains(v); });
    for (const auto& t : viewers_) {
        if (watched_.contains(t.viewer.get())) continue;
        watched_.insert(t.viewer.get());
        // The window's own subscription stays first; every change of the phase, the remote permissions
        // or the call's start schedules one republication.
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<ViewerController> weakViewer = t.viewer;
        t.viewer->onChange = [this, alive, weakViewer, before = std::move(t.viewer->onChange)](const std::string& property) {
            if (before) before(property);
            if (property != "phase" && property != "remotePermissions" && property != "callSince") return;
            dispatch::mainQueue().async([this, alive, weakViewer, phase = property == "phase"] {
                if (alive.expired()) return;
                if (auto v = weakViewer.lock(); v && phase) monitorsFollowEnd(*v);
                publishConnections();
            });
        };
    }
    publishConnections();
}

void SessionManager::publishConnections() {
    std::map<std::string, Connection> next;
    for (const auto& t : viewers_) {
        const auto& v = *t.viewer;
        if (!isLive(v)) continue;
        auto& c = next[v.remoteID()];
        auto kind = v.session.phase.kind;
        if (kind == ViewerController::Phase::Kind::connected || kind == ViewerController::Phase::Kind::reconnecting)
            c.connected = true;
        c.modes.insert(v.mode());
    }
    balanceVoices();
    if (next == connections_) return;
    connections_ = std::move(next);
    if (onConnectionsChanged) onConnectionsChanged();
}

bool SessionManager::noLiveSession() const {
    return std::none_of(viewers_.begin(), viewers_.end(), [](const Tracked& t) { return isLive(*t.viewer); });
}

std::vector<std::string> SessionManager::connectedNames() const {
    std::vector<AddressBookEntry> entries;
    if (services_.book) entries = services_.book->entries();
    std::vector<std::string> names;
    for (const auto& [id, c] : connections_) {  // a std::map walks its keys in ascending order
        if (!c.connected) continue;
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.remoteID == id; });
        names.push_back(entry != entries.end() && !entry->name.empty() ? entry->name : groupedID(id));
    }
    return names;
}

std::optional<AccessKey> SessionManager::savedPassword(const std::string& id) const {
    if (!services_.savedEntryPassword) return std::nullopt;
    return services_.savedEntryPassword(id);
}

void SessionManager::connectInLAN(const std::string& endpoint, const std::string& id,
                                  std::optional<TechnicianProfile> profile, ViewerController::Mode mode,
                                  std::optional<AccessKey> accessKey, bool remember, bool call, bool video) {
    if (services_.knownEndpoints) (*services_.knownEndpoints)[id] = endpoint;
    log::write("LAN", fmt::format("connecting to {} at {}", id, endpoint));
    if (!accessKey) accessKey = savedPassword(id);
    connect({.id = id, .profile = std::move(profile), .mode = mode, .accessKey = std::move(accessKey),
             .remember = remember, .resumeToken = {}, .call = call, .video = video, .hidden = false, .group = false,
             .note = {}, .onViewer = {}});
}

TechnicianProfile SessionManager::defaultProfile() const {
    if (services_.profile) return services_.profile(std::nullopt);
    TechnicianProfile p;
    if (services_.fullName) p.name = services_.fullName();
    return p;
}

void SessionManager::connectSaved(const AddressBookEntry& entry, ViewerController::Mode mode) {
    TechnicianProfile profile = services_.profile ? services_.profile(entry.profileID) : defaultProfile();
    std::optional<AccessKey> key = services_.entryPassword ? services_.entryPassword(entry) : std::nullopt;
    ConnectRequestArgs request;
    request.id = entry.remoteID;
    request.profile = std::move(profile);
    request.mode = mode;
    request.accessKey = std::move(key);
    connect(std::move(request));
}

void SessionManager::viewScreen(const ViewerController& call) {
    std::optional<AddressBookEntry> entry;
    if (services_.book)
        for (const auto& e : services_.book->entries())
            if (e.remoteID == call.remoteID()) {
                entry = e;
                break;
            }
    TechnicianProfile profile = entry && services_.profile ? services_.profile(entry->profileID) : call.session.profile;
    ConnectRequestArgs request;
    request.id = call.remoteID();
    request.profile = std::move(profile);
    request.accessKey = savedPassword(call.remoteID());
    connect(std::move(request));
}

void SessionManager::lanProbeFinished(const LANProbeResult& result, const std::optional<std::string>& password,
                                      std::optional<TechnicianProfile> profile, ViewerController::Mode mode,
                                      bool remember, bool call, bool video,
                                      const std::function<void(const std::string&)>& failed) {
    if (result.error) {
        if (failed) failed(*result.error);
        return;
    }
    std::optional<AccessKey> key;
    if (password && services_.passwordDigest) key = services_.passwordDigest(*password, result.id);
    connectInLAN(result.endpoint, result.id, std::move(profile), mode, std::move(key), remember, call, video);
}

TabKeyResult tabShortcut(const TabKey& key) {
    if (!key.onlyCtrl || key.digit < 1 || key.digit > 9 || key.tabCount < 2) return {};
    // In a screen session the key belongs to the remote computer unless the local-shortcut key is held.
    if (key.remoteScreen && key.transmitShortcuts && !key.localKeyHeld) return {};
    int target = (key.digit == 9 || key.digit > key.tabCount) ? key.tabCount - 1 : key.digit - 1;
    TabKeyResult result{TabKeyAnswer::consume, std::nullopt};
    if (target != key.current) result.select = target;
    return result;
}

}  // namespace kn
