// One-shot actions of the session toolbar, the force-quit fallback and the remote software updates.

#include <algorithm>
#include <cstdlib>
#include <set>

#include "host/controller/host_controller.h"
#include "platform/desktop/event_sound.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr auto kForceQuitWait = std::chrono::seconds(5);
constexpr auto kUpdatesWait = std::chrono::seconds(8);

// The first preferred language of this session's user, as a localisation code ("de", "en").
std::string preferredLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string code(value);
        code = code.substr(0, code.find_first_of(":_.@"));
        if (code.empty() || code == "C" || code == "POSIX") continue;
        return code;
    }
    return "en";
}

bool isLinux(const RemoteInfo& info) {
    auto it = info.details.find("platform");
    if (it == info.details.end()) return false;
    auto s = it->second.string();
    return s && *s == "linux";
}

}  // namespace

void ViewerController::requestSystemInfo() { sendToRemote({{"t", "sysinfo"}, {"lang", preferredLanguage()}}); }

void ViewerController::setInputBlocking(bool on) {
    if (on) countFeature("block_input");
    features.customerInputBlocked = features.askedBlock = on;
    changed("customerInputBlocked");
    sendToRemote({{"t", "block-input"}, {"on", on}});
}

void ViewerController::setPrivacyMode(bool on) {
    if (on) countFeature("privacy_mode");
    features.privacyMode = features.askedPrivacy = on;
    changed("privacyMode");
    sendToRemote({{"t", "privacy-mode"}, {"on", on}});
}

void ViewerController::restartRemote(bool safeMode) {
    countFeature(safeMode ? "safe_mode_restart" : "restart_remote");
    addLogAction(safeMode ? "Restarted the remote computer in Safe Mode" : "Restarted the remote computer");
    connect.restarting = true;
    connect.reconnectDeadline = dispatch::now() + std::chrono::seconds(900);
    connect.hostOffline = true;
    Json message{{"t", "restart"}};
    if (safeMode) message["safe"] = true;
    sendToRemote(std::move(message));
}

void ViewerController::allowLoginWindowAccess() {
    features.restartAfterLoginWindow = true;
    setNotice(session.remoteInfo && session.remoteInfo->isWindows()
                  ? "The remote computer asks for administrator rights on its screen to allow access at the sign-in "
                    "screen – the customer confirms it there."
                  : "Type an administrator password on the remote Mac to allow access at the login window.");
    sendToRemote({{"t", "login-window-on"}});
}

void ViewerController::takeLoginWindowResult(bool on, const std::optional<std::string>& error) {
    session.remotePermissions["loginWindow"] = on;
    changed("remotePermissions");
    setNotice(std::nullopt);
    if (!std::exchange(features.restartAfterLoginWindow, false)) return;
    if (on) return restartRemote(false);
    if (!error || error->empty()) return;
    const bool windows = session.remoteInfo && session.remoteInfo->isWindows();
    showNotice(std::string(windows ? "Access at the sign-in screen was not turned on" : "Access at the login window was not turned on") +
                   ": " + *error,
               std::chrono::seconds(8));
}

void ViewerController::askForceQuitWindow(std::function<void()> fallback) {
    countFeature("force_quit");
    features.forceQuitFallback = std::move(fallback);
    // Each request's check belongs to that request: a second request replaces the fallback and starts
    // its own 5 s, so the first request's check must not run the second's fallback early.
    auto run = ++features.forceQuitRun;
    sendToRemote({{"t", "force-quit-window"}});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(kForceQuitWait, [weak, run] {
        auto v = weak.lock();
        if (!v || v->features.forceQuitRun != run || !v->features.forceQuitFallback) return;
        auto fallback = std::exchange(v->features.forceQuitFallback, nullptr);
        fallback();
    });
}

void ViewerController::forceQuitAnswered(bool shown) {
    if (!features.forceQuitFallback) return;
    auto fallback = std::exchange(features.forceQuitFallback, nullptr);
    if (!shown) fallback();
}

std::optional<std::string> ViewerController::passwordNoteText() const {
    if (!security.authNote) return std::nullopt;
    if (*security.authNote == "rejected") {
        if (session.remoteInfo && session.remoteInfo->isWindows())
            return "The password wasn't accepted there. If it signs in with a PIN, type the PIN.";
        return "The password wasn't accepted there.";
    }
    return "Click into the password field there, then try again.";
}

bool ViewerController::recordingRequired() const {
    auto& r = services.recorder;
    return r && r->isRecording() && (features.recordingRequiredHere || r->teamRequiresRecording());
}

void ViewerController::toggleRecording() {
    auto& r = services.recorder;
    if (!r || recordingRequired()) return;
    if (!r->isRecording()) {
        countFeature("recording_started");
        r->startRecording(*this);
    } else {
        r->stopRecording(*this);
    }
    changed("isRecording");
}

void ViewerController::setOwnWanted(bool on) {
    if (on == own.ownWanted) return;
    if (on && session.defaults && session.defaults->boolean("ownLinkServerOff")) return;
    own.ownWanted = on;
    own.ownTurnedOffHere = !on;
    own.ownTurnedOnHere = on;
    changed("ownWanted");
    log::write("viewer", std::string("the connection is ") + (on ? "KestrelonRTC" : "WebRTC") + " (asked for)");
    if (services.half) services.half->ownTransportSwitched(*this, on);
}

void ViewerController::requestSoftwareUpdates() {
    features.updates = {UpdatesState::Kind::checking};
    features.updatesAnswered = false;
    changed("updates");
    sendToRemote({{"t", "updates"}});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(kUpdatesWait, [weak] {
        auto v = weak.lock();
        if (!v || v->features.updatesAnswered || v->features.updates.kind != UpdatesState::Kind::checking) return;
        v->features.updates = {UpdatesState::Kind::failed, {},
                               "The remote Mac doesn't answer: it needs Kestrelon 0.20.57 or later."};
        v->changed("updates");
    });
}

bool ViewerController::remoteAsksForAdmin() const {
    if (!session.remoteInfo) return true;
    const auto& info = *session.remoteInfo;
    if (info.isWindows()) return info.hasAppVersion("0.20.25");
    if (info.details.contains("app_version")) return info.hasAppVersion("0.20.183");
    return true;
}

std::string ViewerController::installHint() const {
    bool windows = session.remoteInfo && session.remoteInfo->isWindows();
    bool asks = remoteAsksForAdmin();
    if (windows) {
        if (asks)
            return "Install asks on the remote computer for an administrator's approval. Windows shows that request "
                   "only on its own screen – the customer confirms it there.";
        return "Installing needs an administrator on the remote computer: open Windows Update there – or let the "
               "customer do it.";
    }
    bool credentials = services.half && services.half->mayUpdateCredentials(*this);
    if (session.remoteInfo && isLinux(*session.remoteInfo)) {
        if (credentials)
            return "Install asks you for the name and password of an administrator of the remote computer – nothing "
                   "appears on the customer's screen.";
        if (asks)
            return "Install asks for an administrator's password on the remote computer – the customer enters it, or "
                   "you do with control.";
        return "Installing needs an administrator's password on the remote computer: open the system's package "
               "updates there and enter it – or let the customer do it.";
    }
    if (credentials)
        return "Install asks you for the name and password of an administrator of the remote Mac – nothing appears on "
               "the customer's screen. macOS updates on Macs with Apple silicon need one of its owners.";
    if (asks)
        return "Install asks for an administrator's password on the remote Mac – the customer enters it, or you do with "
               "control. macOS updates on Macs with Apple silicon are installed in Software Update there.";
    return "Installing needs an administrator's password on the remote Mac: open Software Update there and enter it – "
           "or let the customer do it.";
}

std::vector<std::pair<std::string, bool>> ViewerController::finishedInstalls() const {
    std::set<std::string> found;
    if (features.updates.kind == UpdatesState::Kind::found)
        for (const auto& item : features.updates.found) found.insert(item.label);
    std::vector<std::pair<std::string, bool>> rows;
    for (const auto& [label, install] : features.updateInstalls) {
        if (found.contains(label) || install.kind == UpdateInstall::Kind::running) continue;
        rows.emplace_back(install.text, install.kind == UpdateInstall::Kind::done && install.restart);
    }
    std::ranges::sort(rows, {}, &std::pair<std::string, bool>::first);
    return rows;
}

void ViewerController::installSoftwareUpdate(const UpdateItem& item) {
    countFeature("software_update_install");
    if (std::ranges::any_of(features.updateInstalls,
                            [](const auto& entry) { return entry.second.kind == UpdateInstall::Kind::running; }))
        return;
    // The credentials sheet comes first where the technician may give an administrator's login; it
    // installs through the three-argument form when it closes.
    if (services.half && services.half->mayUpdateCredentials(*this)) {
        features.updateTitles[item.label] = item.title;
        return services.half->installUpdate(*this, item.label, true);
    }
    installSoftwareUpdate(item, std::nullopt, std::nullopt);
}

}  // namespace kn

// ---- Switching sides, the screenshot, the private network and the sound switches ----

namespace kn {

namespace {

constexpr auto kSwitchSidesLifetime = std::chrono::seconds(120);

// The process's host controller as the switch of sides needs it.
class ProcessHostSide final : public HostSide {
public:
    std::optional<std::string> registeredID() const override {
        auto* host = HostController::current();
        if (!host || host->id.empty()) return std::nullopt;
        return host->id;
    }
    void grantWatching(const std::string& token, const std::string& name, const std::string& caller,
                       std::chrono::seconds lifetime) override {
        auto* host = HostController::current();
        if (!host) return;
        TechnicianIdentity who;
        who.name = name;
        host->resumeGrants[token] =
            HostController::ResumeGrant{dispatch::wallNow() + lifetime, who, false, ControlledSession::Mode::screen, caller};
    }
};

}  // namespace

void ViewerController::switchSides() {
    static ProcessHostSide processHost;
    HostSide& host = services.hostSide ? *services.hostSide : processHost;
    auto myID = host.registeredID();
    if (!myID) return;
    countFeature("switch_sides");
    std::string name = session.remoteInfo && !session.remoteInfo->user.empty() ? session.remoteInfo->user : "Customer";
    auto token = text::newUuidText();
    // Only the computer of this session may use the grant: anyone else who learned the token is refused.
    host.grantWatching(token, name, session.remoteID, kSwitchSidesLifetime);
    sendToRemote({{"t", "switch-sides"}, {"id", *myID}, {"token", token}, {"name", session.profileName}});
    showNotice("Asking the customer to watch your screen…", std::chrono::seconds(6));
}

void ViewerController::takeScreenshot() {
    countFeature("screenshot_remote");
    auto frame = snapshotPicture();
    if (!frame) return;
    if (services.eventSound) services.eventSound("screen-capture");
    else desktop::playEventSound("screen-capture", "Screenshot");
    auto drawnUp = recording.drawnUp;
    auto title = remoteTitle();
    auto folder = services.screenshotFolder.value_or(tools::screenshotFolder());
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto& queue = recording.screenshotQueue;
    if (!queue) queue = dispatch::makeSerialQueue("kestrelon.viewer.screenshot");
    queue->async([frame, drawnUp, title, folder, weak] {
        auto image = frameImage(drawnUp, *frame);
        auto png = image ? tools::encodePng(*image) : std::nullopt;
        auto file = png ? tools::saveScreenshot(*png, title, folder, dispatch::wallNow()) : std::nullopt;
        if (!file) {
            log::write("viewer", "the screenshot could not be saved in " + folder.string());
            return;
        }
        dispatch::mainQueue().async([weak, png = std::move(*png), file = *file] {
            auto v = weak.lock();
            if (!v) return;
            if (v->services.clipboard) {
                if (auto count = v->services.clipboard->writeImage(png)) v->clip.clipboardSent = *count;
            }
            if (v->services.notifier) v->services.notifier->screenshotSaved(file);
        });
    });
}

void ViewerController::setRemoteSoundOn(bool on) {
    if (auto main = connect.monitorOf.lock()) return main->setRemoteSoundOn(on);
    features.soundSwitched = true;
    setRemoteSound(on, std::nullopt);
}

void ViewerController::setRemoteSoundQuality(const std::string& quality) {
    if (auto main = connect.monitorOf.lock()) return main->setRemoteSoundQuality(quality);
    features.soundQualityPicked = true;
    setRemoteSound(std::nullopt, quality);
}

}  // namespace kn
