#include "host/dispatch/host_control.h"

#include <fmt/format.h>
#include <unistd.h>

#include "app/settings/access_settings.h"
#include "app/version.h"
#include "host/controller/host_controller.h"
#include "host/dispatch/controller_call_host.h"
#include "host/dispatch/controller_shells.h"
#include "host/dispatch/viewer_abilities.h"
#include "platform/clipboard/drag_selection.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/desktop/desktop_picture.h"
#include "platform/defaults/user_defaults.h"
#include "platform/display/display.h"
#include "platform/windowlist/input_focus.h"

namespace kn {

ControlFacts controlFacts(const HostSession& session, const HostController* controller) {
    ControlFacts facts;
    facts.mode = session.mode;
    facts.allowControl = session.allowControlSnapshot;
    facts.viewOnly = session.viewOnly;
    const auto& p = session.permissionsSnapshot;
    facts.permissions.files = p.files;
    facts.permissions.clipboard = p.clipboard;
    facts.permissions.terminal = p.terminal;
    facts.permissions.tunnel = p.tunnel;
    facts.permissions.restart = p.restart;
    facts.permissions.annotate = p.annotate;
    if (!controller) return facts;
    facts.screenHidden = controller->screenHiddenSnapshot;
    facts.loginWindowAgent = controller->services().loginWindowAgent;
    // Unattended access is read from settings and the keychain, which belong to the main queue; the
    // one message that needs it never comes numbered, so it arrives there.
    if (dispatch::mainQueue().isCurrent())
        facts.unattendedAvailable = const_cast<HostController*>(controller)->unattended().isAvailable();
    return facts;
}

ControlDispatcher::Services injectorServices(InputInjector* injector) {
    ControlDispatcher::Services services;
    if (!injector) return services;
    services.inject = [injector](Json message) { injector->enqueue(std::move(message)); };
    services.pressKey = [injector](std::uint16_t code, std::uint64_t flags) { injector->pressKey(code, flags); };
    return services;
}

HostControl::HostControl(ControlDispatcher::Services services, Parts all)
    : dispatcher(std::move(services)),
      parts(std::move(all.controller)),
      preferences(std::move(all.preferences)),
      terminals(std::move(all.terminals)),
      auth([this, &all] {
          all.auth.inject = [this](Json message, const ControlledSession& s) { dispatcher.inject(std::move(message), s); };
          return std::move(all.auth);
      }()),
      lock(std::move(all.lock)),
      chat(std::move(all.chat)),
      system(std::move(all.system)),
      tools(std::move(all.tools)),
      colors(std::move(all.colors)),
      chatFiles(std::move(all.chatFiles)),
      passes(std::move(all.passes)),
      pointers(std::move(all.pointers)),
      sound([this, &all] {
          if (!all.sound.askCustomerForMicrophone)
              all.sound.askCustomerForMicrophone = [this](ControlledSession& s) { questions.askCustomerForMicrophone(s); };
          return std::move(all.sound);
      }()),
      shareOffer(std::move(all.shareOffer)),
      loginWindow(std::move(all.loginWindow)),
      questions(std::move(all.questions)),
      calls(all.calls ? std::move(all.calls) : controllerCallHost(std::move(all.callParts))),
      routed(std::move(all.routed)),
      diagnostics(std::move(all.diagnostics)),
      annotations(std::move(all.annotations)),
      tasks(std::move(all.tasks)),
      addToNote(std::move(all.addToNote)),
      runningApps(std::move(all.runningApps)),
      forceQuitApp(std::move(all.forceQuitApp)) {
    if (lock.hasCurtain()) {
        tasks.lockWithMessage = [this](const std::string& text, const std::string& technician,
                                       const std::optional<std::string>& password, bool userUnlock) {
            lock.lockWithMessage(text, technician, password, userUnlock);
        };
        tasks.endScreenLock = [this] { lock.endScreenLock(); };
    }
    dispatcher.on("clipboard", [note = this->parts.noteTechnicianClipboard](const ControlCall& c) {
        if (note) note(*c.values.integer("change"));
    });
    // The technician's own view-only switch: held keys and buttons go up once the session only watches.
    dispatcher.on("viewonly", [release = this->parts.releaseAllInput, apply = this->parts.applyPrivacyState](const ControlCall& c) {
        bool on = c.values.boolean("on").value_or(false);
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) {
            bool was = s->viewOnly.exchange(on);
            if (on && !was && release) release();
        }
        if (apply) apply();
    });
    // Privacy mode and blocking are granted only to sessions that hold the privacy permission; a wish
    // without it is stored as none, and the answer tells the technician so.
    for (bool curtain : {true, false})
        dispatcher.on(curtain ? "privacy-mode" : "block-input", [curtain, apply = this->parts.applyPrivacyState](const ControlCall& c) {
            bool on = c.values.boolean("on").value_or(false) && c.session->permissions.privacy;
            (curtain ? c.session->wantsPrivacy : c.session->wantsBlockInput) = on;
            if (apply) apply();
        });
    // The recording shows in the customer's banner; a start is also announced and noted.
    dispatcher.on("recording", [this](const ControlCall& c) {
        bool on = c.values.boolean("on").value_or(false);
        c.session->recording = on;
        if (on) {
            if (tasks.notify) tasks.notify("Session is being recorded", c.session->technician.displayName() + " records this session.");
            if (addToNote) addToNote(*c.session, "Recorded");
        }
        if (this->parts.sessionsChanged) this->parts.sessionsChanged();
    });
    // The Force Quit sheet: the applications, and one quit by force with the list again 0.6 s later.
    auto sendApps = [this](ControlledSession& session) {
        session.sendControl(RemoteApps::runningAppsMessage(runningApps ? runningApps() : std::vector<apps::RunningApp>{},
                                                           static_cast<int>(::getpid())));
    };
    dispatcher.on("apps-request", [sendApps](const ControlCall& c) { sendApps(*c.session); });
    dispatcher.on("force-quit", [this, sendApps](const ControlCall& c) {
        auto running = runningApps ? runningApps() : std::vector<apps::RunningApp>{};
        auto pid = static_cast<int>(*c.values.integer("pid"));
        if (auto name = RemoteApps::forceQuit(pid, running, static_cast<int>(::getpid()), forceQuitApp); name && addToNote)
            addToNote(*c.session, "Force quit " + *name);
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(600), [session = c.session, sendApps] { sendApps(*session); });
    });
    // What the host offers, again, to a session that counts as connected.
    dispatcher.on("permissions-again", [send = this->parts.sendCapabilities](const ControlCall& c) {
        auto* s = dynamic_cast<HostSession*>(c.session.get());
        if (s && s->connected && send) send(*s);
    });
    // No colour test shows patches on this computer, so there is nothing to sample.
    dispatcher.on("color-test-sample", [](const ControlCall& c) {
        c.session->sendControl(Json{{"t", "color-test-sample"}, {"colors", Json::array()}});
    });
    // The dispatcher let through only a UUID, in upper case.
    dispatcher.on("rating-ask", [](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) s->ratingSession = c.values.string("session");
    });
    // The viewer's window was hidden or shown again: the picture pauses or goes on.
    dispatcher.on("visible", [](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) s->setPictureWanted(c.values.boolean("on").value_or(true));
    });
    // The session's own parts: the viewer's identity proof, its tile summary and a call's picture slots.
    dispatcher.on("auth", [](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) s->handleAuth(*c.message);
    });
    dispatcher.on("codec-store", [](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) s->takeTileSummary(*c.message);
    });
    dispatcher.on("call-slots", [](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get())) s->addPictureSlots(*c.values.integer("count"));
    });
    // No window here lists the applications to force quit: the technician hears that none was shown.
    dispatcher.on("force-quit-window",
                  [](const ControlCall& c) { c.session->sendControl({{"t", "force-quit-window"}, {"shown", false}}); });
    dispatcher.on("print-result", [this](const ControlCall& c) {
        if (!tasks.notify) return;
        const std::string title = c.values.string("title").value_or("");
        const std::string name = c.session->technician.displayName();
        if (c.values.boolean("printed").value_or(false))
            tasks.notify("\u201C" + title + "\u201D printed", "On the printer of " + name + ".");
        else
            tasks.notify("\u201C" + title + "\u201D not printed", name + " did not print it.");
    });
    // A restart the session may ask for: noted, announced, then asked of the session manager.
    dispatcher.on("restart", [this](const ControlCall& c) {
        if (addToNote) addToNote(*c.session, "Restarted the computer");
        if (tasks.notify) tasks.notify("Restarting", c.session->technician.displayName() + " restarts this computer.");
        if (!tasks.sessionAction) return;
        if (auto done = tasks.sessionAction("restart"); !done) log::write("host", "restart failed: " + done.error());
    });
    dispatcher.on("task-run", [this](const ControlCall& c) {
        HostTasks::run(*c.message, std::make_shared<ControlTaskSession>(c.session, c.facts, addToNote), tasks);
    });
    dispatcher.on("virtual-display", [virt = this->parts.handleVirtualDisplay](const ControlCall& c) {
        if (auto* s = dynamic_cast<HostSession*>(c.session.get()); s && virt) virt(*c.message, *s);
    });
    // Another user's session, opened with that user's password: the session is held weakly meanwhile.
    dispatcher.on("user-session", [this](const ControlCall& c) {
        const std::string user = *c.values.string("user");
        std::weak_ptr<ControlledSession> weak = c.session;
        auto answered = [this, weak, user](UserSessionAnswer answer) {
            auto session = weak.lock();
            if (!session) return;
            if (answer.kind == UserSessionAnswer::Kind::granted && addToNote)
                addToNote(*session, "Session of " + answer.user + " on this computer opened with their password (technician)");
            session->sendControl(userSessionReply(user, answer));
        };
        if (!openUserSession) {
            answered({UserSessionAnswer::Kind::failed, {}, {}, {}, false, false, false, false,
                      "Other users' sessions can't be opened here."});
            return;
        }
        openUserSession(user, *c.values.string("password"), c.session->technician, std::move(answered));
    });
    picture.install(dispatcher);
    preferences.install(dispatcher);
    terminals.install(dispatcher);
    auth.install(dispatcher);
    chat.install(dispatcher);
    system.install(dispatcher);
    tools.install(dispatcher);
    colors.install(dispatcher);
    chatFiles.install(dispatcher);
    passes.install(dispatcher);
    pointers.install(dispatcher);
    sound.install(dispatcher);
    shareOffer.install(dispatcher);
    loginWindow.install(dispatcher);
    questions.install(dispatcher);
    calls.install(dispatcher);
    routed.install(dispatcher);
    diagnostics.install(dispatcher);
    annotations.install(dispatcher);
    ViewerAbilities::install(dispatcher, parts);
    // Health values are read on the background queue and sent from the main queue.
    dispatcher.on("health", [read = this->parts.readHealth](const ControlCall& c) {
        if (!read) return;
        Json values = read();
        if (!values.is_object()) return;
        dispatch::mainQueue().async([session = c.session, values = std::move(values)]() mutable {
            values["t"] = "health";
            session->sendControl(values);
        });
    });
}

std::shared_ptr<HostControl> makeHostControl(
    InputInjector* injector, std::function<std::optional<std::int64_t>(const std::string&, const Json&)> writeClipboard,
    std::shared_ptr<LocalCover> cover, CallHostParts callParts) {
    HostControl::Parts all;
    all.callParts = std::move(callParts);
    auto& parts = all.controller;
    parts.applyPrivacyState = [] {
        if (auto* c = HostController::current()) c->applyPrivacyState();
    };
    // The lock with a message covers the screens and holds the keyboard with privacy mode's parts.
    if (cover) cover->fillLockParts(all.lock);
    parts.displayID = [] { return static_cast<std::uint32_t>(display::mainDisplayID()); };
    parts.activeDisplayIDs = [] {
        std::vector<std::uint32_t> ids;
        for (auto id : display::activeDisplayIDs()) ids.push_back(static_cast<std::uint32_t>(id));
        return ids;
    };
    parts.readHealth = []() -> Json {
        auto* c = HostController::current();
        if (c && c->services().readHealth) return c->services().readHealth();
        return hostside::DeviceHealth::current(system::SystemInfo()).message();
    };
    all.system.computerID = [] {
        auto* c = HostController::current();
        return c ? c->id : std::string();
    };
    all.system.unattendedEnabled = [] {
        auto* c = HostController::current();
        return c && c->unattendedEnabled;
    };
    all.system.displays = [] {
        std::vector<DisplayFact> out;
        auto ids = display::activeDisplayIDs();
        auto names = display::displayNames(ids);
        for (auto id : ids) {
            auto bounds = display::displayBounds(id);
            out.push_back({static_cast<std::uint32_t>(id), names[id], static_cast<int>(bounds.width),
                           static_cast<int>(bounds.height)});
        }
        return out;
    };
    all.system.displayID = [] {
        auto* c = HostController::current();
        return c ? c->displayID : static_cast<std::uint32_t>(display::mainDisplayID());
    };
    // The display's place is read here; the picture is read and coded off the main queue.
    all.system.desktopPicture = [queue = dispatch::makeSerialQueue("kestrelon.host.wallpaper")](
                                    std::uint32_t id, std::function<void(std::optional<crypto::Bytes>)> done) {
        auto bounds = display::displayBounds(id);
        if (bounds.null || bounds.width <= 0) bounds = display::displayBounds(display::mainDisplayID());
        desktop::PictureArea area{static_cast<int>(bounds.x), static_cast<int>(bounds.y), static_cast<int>(bounds.width),
                                  static_cast<int>(bounds.height)};
        queue->async([area, done = std::move(done)] {
            auto jpeg = desktop::desktopPictureJPEG(std::nullopt, area);
            dispatch::mainQueue().async([done, jpeg = std::move(jpeg)] { done(jpeg); });
        });
    };
    parts.screenHidden = [] {
        auto* c = HostController::current();
        return c && c->screenHidden;
    };
    // Switching the captured display waits for the capture: until then the technician keeps the main one.
    all.preferences.sessions = [] {
        auto* c = HostController::current();
        return c ? c->sessions : std::vector<std::shared_ptr<ControlledSession>>{};
    };
    // The capture and display operations are the current controller's.
    parts.sessionDisplay = [](const HostSession& session) {
        auto* c = HostController::current();
        return c ? c->sessionDisplay(session) : static_cast<std::uint32_t>(display::mainDisplayID());
    };
    parts.extraWindowShows = [](HostSession& session, std::uint32_t display) {
        auto* c = HostController::current();
        if (!c) return false;
        for (auto& s : c->sessions)
            if (s.get() == &session) return c->extraWindowShows(s, display);
        return false;
    };
    parts.sendCapabilities = [](HostSession& session) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s.get() == &session) return c->sendCapabilities(s);
    };
    parts.sessionsChanged = [] {
        if (auto* c = HostController::current()) c->sessionsChanged();
    };
    parts.handleVirtualDisplay = [](const Json& message, HostSession& session) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s.get() == &session) return c->handleVirtualDisplay(message, s);
    };
    parts.setColorMode = [](const std::string& mode) {
        if (auto* c = HostController::current()) c->setColorMode(mode);
    };
    parts.updateStripsRead = [] {
        if (auto* c = HostController::current()) c->updateStripsRead();
    };
    parts.viewerRateChanged = [] {
        if (auto* c = HostController::current()) c->viewerRateChanged();
    };
    parts.switchDisplay = [](std::uint32_t display, bool force) {
        if (auto* c = HostController::current()) c->switchDisplay(display, force);
    };
    parts.sendDisplays = [](HostSession& session) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s.get() == &session) c->sendDisplays(s);
    };
    parts.applyCaptureSettings = [] {
        if (auto* c = HostController::current()) c->applyCaptureSettings();
    };
    parts.restartCapturePreset = [] {
        if (auto* c = HostController::current()) c->restartCapture();
    };
    parts.othersWatchMainPicture = [](const HostSession& session) {
        auto* c = HostController::current();
        if (!c) return false;
        for (auto& s : c->sessions)
            if (s.get() != &session && s->mode == ControlledSession::Mode::screen && s->connected) return true;
        return false;
    };
    all.preferences.applyQualityMode = [](const std::string& mode) {
        if (auto* c = HostController::current()) c->setQuality(mode);
    };
    all.routed.hasPeerConnection = [](const ControlledSession& session) {
        auto* s = dynamic_cast<const HostSession*>(&session);
        return s && s->pc != nullptr;
    };
    // The session's speed test and far-relay checks answer from the host session itself.
    all.routed.speedTest = [](const Json& message, ControlledSession& session) {
        if (auto* s = dynamic_cast<HostSession*>(&session)) s->takeSpeedTest(message);
    };
    all.routed.farProbe = [](const Json& message, ControlledSession& session) {
        if (auto* s = dynamic_cast<HostSession*>(&session)) s->takeFarProbe(message);
    };
    // Drawings cover the display the controller captures.
    all.annotations.capturedBounds = [] {
        auto* c = HostController::current();
        auto id = c ? c->displayID : static_cast<std::uint32_t>(display::mainDisplayID());
        return display::displayBounds(id);
    };
    // The report goes to the server's "/diag.php" with this computer's registration.
    all.diagnostics.sources = systemDiagnosticsSources();
    all.diagnostics.send = [](const std::string& kind, const std::string& report, std::function<void(DiagnosticsRequest::Sent)> done) {
        auto* c = HostController::current();
        if (!c || c->id.empty() || !c->signaling.hostToken) return done(std::unexpected(std::string(DiagnosticsRequest::kNotRegistered)));
        auto url = diagnosticsURL();
        if (!url) return done(std::unexpected(std::string(DiagnosticsRequest::kNotRegistered)));
        DiagnosticsRequest::post(*url, diagnosticsBody(c->id, *c->signaling.hostToken, kind, report), std::move(done));
    };
    all.terminals = controllerTerminalParts();
    // A new stream for a terminal's output starts with a fresh packer.
    all.terminals.restartPacker = [](ControlledSession& session, const std::string& key) {
        auto* s = dynamic_cast<HostSession*>(&session);
        if (!s) return;
        std::lock_guard lock(s->termLock);
        if (auto it = s->termPackers.find(key); it != s->termPackers.end())
            it->second = std::make_unique<connect::TerminalPacker>();
    };
    all.runningApps = [] { return apps::runningApps(); };
    all.forceQuitApp = [](const apps::RunningApp& app) { apps::forceQuit(app); };
    all.tasks = HostTasks::standardServices();
    all.tasks.lockScreenNow = [] { lockScreenNow(); };
    if (injector) parts.releaseAllInput = [injector] { injector->releaseAll(); };
    all.addToNote = [](const ControlledSession& session, const std::string& text) {
        if (auto* c = HostController::current()) c->sessionLog().addNote(session.logID, text);
    };
    {
        // Installing an update can take minutes: it has a queue of its own, apart from the lists.
        auto updates = dispatch::makeSerialQueue("kestrelon.host.updates");
        auto lists = dispatch::makeSerialQueue("kestrelon.host.lists");
        auto& tools = all.tools;
        tools.listUpdates = [lists](std::function<void(HostTools::UpdateList)> done) {
            lists->async([done = std::move(done)] {
                auto list = system::listSoftwareUpdates();
                dispatch::mainQueue().async([done, list = std::move(list)] { done(list); });
            });
        };
        tools.installUpdate = [updates](const std::string& label, const std::optional<std::string>& user,
                                        const std::optional<std::string>& password, std::function<void(std::string)> progress,
                                        std::function<void(system::InstallResult)> done) {
            updates->async([=] {
                auto result = system::installSoftwareUpdate(label, user, password, [progress](const std::string& line) {
                    dispatch::mainQueue().async([progress, line] { progress(line); });
                });
                dispatch::mainQueue().async([done, result] { done(result); });
            });
        };
        tools.openUpdateSettings = [] {
            if (!system::openSoftwareUpdateSettings()) log::write("host", "no software update window to open on this computer");
        };
        tools.addToNote = all.addToNote;
        tools.tunnelsReachThisComputerOnly = [] { return UserDefaults::standard().string("tunnelScope") == "mac"; };
        tools.router = [] { return netwatch::defaultRouter(); };
        tools.ownNetworks = [](const std::vector<int>& blocks) {
            return netwatch::ownNetworks(netwatch::interfaceAddresses(), blocks);
        };
        tools.listDevices = [lists](std::vector<netwatch::LocalNetwork> networks,
                                    std::function<void(std::vector<netwatch::Device>)> done) {
            lists->async([networks = std::move(networks), done = std::move(done)] {
                auto devices = netwatch::listDevices(networks);
                dispatch::mainQueue().async([done, devices = std::move(devices)] { done(devices); });
            });
        };
    }
    // The picture a session sees is the controller's capture (the screen codec's own encoder and a second
    // monitor's capture do not measure colours here).
    all.colors.lastPicture = [](const ControlledSession&, std::function<void(std::shared_ptr<const PixelBuffer>)> take) {
        auto* c = HostController::current();
        if (!c || !c->capturer) return take(nullptr);
        c->capturer->withLastPicture(std::move(take));
    };
    all.colors.wideFrames = [] {
        auto* c = HostController::current();
        return c && c->wideFrames;
    };
    all.colors.applyWideColor = [] {
        if (auto* c = HostController::current()) c->updateWideColors();
    };
    // No patch window is drawn here: the colour test answers its facts with no patches.
    all.colors.displayID = all.system.displayID;
    all.colors.activeDisplayIDs = parts.activeDisplayIDs;
    all.colors.displayName = [](std::uint32_t id) {
        if (id == 0) id = static_cast<std::uint32_t>(display::mainDisplayID());
        auto names = display::displayNames({id});
        return names.count(id) ? names[id] : std::string();
    };
    all.colors.displayICC = [](std::uint32_t id) {
        return display::iccProfile(id == 0 ? display::mainDisplayID() : id);
    };
    all.colors.version = kVersion;
    {
        system::SystemInfo info;
        auto os = info.osPrettyName();
        all.colors.os = os.empty() ? "Linux " + info.kernelRelease() : os;
    }
    all.colors.screenHidden = parts.screenHidden;
    all.colors.captureInfo = [](const ControlledSession&) {
        auto* c = HostController::current();
        return c && c->capturer ? c->capturer->captureInfo() : std::string();
    };
    // Files of a call's chat: kept in Downloads, shown in the customer's chat as a line with the file's name.
    all.chatFiles.sessions = all.preferences.sessions;
    all.chatFiles.intake = std::make_shared<ChatFileIntake>(paths::downloads() / "Kestrelon Chat");
    all.chatFiles.hasMessage = [](const std::string& id) {
        auto* c = HostController::current();
        if (!c) return false;
        return std::any_of(c->chatLines.begin(), c->chatLines.end(), [&](const auto& line) { return line.id == id; });
    };
    all.chatFiles.addIncomingFile = [](const std::string& id, const std::string& name, std::int64_t, const std::string& sender,
                                       const std::string& role) {
        auto* c = HostController::current();
        if (!c) return;
        c->chatLines.push_back({id, "\U0001F4CE " + name, sender, role, dispatch::wallNow(), std::nullopt, false, std::nullopt});
        // The chat keeps its last 2000 lines, as it does for typed ones.
        if (c->chatLines.size() > 2000) c->chatLines.erase(c->chatLines.begin());
        ++c->chatUnread;
    };
    all.chatFiles.updateFile = [](const std::string&, const std::optional<std::filesystem::path>& saved, bool failed, double) {
        if (saved) log::write("host", "a chat file of the call was saved in Downloads");
        else if (failed) log::write("host", "a chat file of the call did not arrive whole and was not kept");
    };
    // A group call's passes are the controller's.
    all.passes.passes = []() -> GroupPassMap* {
        auto* c = HostController::current();
        return c ? &c->groupPasses : nullptr;
    };
    all.passes.makePass = [](const std::string& caller, const std::shared_ptr<ControlledSession>& session,
                             std::optional<std::string> key) {
        auto* c = HostController::current();
        return c ? c->makeGroupPass(caller, session, false, std::move(key), kGroupPassLifetime) : std::string();
    };
    // A watching technician's pointer stands on the captured display (its zoomed part when zoomed). A drag
    // question reads the X drag selection (XdndSelection) on a connection of its own, made at first use.
    {
        auto drag = std::make_shared<std::unique_ptr<clipboard::DragSelection>>();
        auto selection = [drag]() -> clipboard::DragSelection& {
            if (!*drag) *drag = std::make_unique<clipboard::DragSelection>();
            return **drag;
        };
        all.pointers.dragChangeCount = [selection] { return selection().changeCount(); };
        all.pointers.draggedFiles = [selection] {
            std::vector<DraggedFile> files;
            for (auto& item : selection().files(TechnicianPointers::kMaxDraggedFiles, std::chrono::milliseconds(300)))
                files.push_back({std::move(item.path), item.folder});
            return files;
        };
    }
    all.pointers.pictureArea = [] {
        auto* c = HostController::current();
        const auto id = c ? static_cast<display::DisplayID>(c->displayID) : display::mainDisplayID();
        if (auto zoomed = display::zoomedDisplayRect(id)) return *zoomed;
        return display::displayBounds(id);
    };
    all.pointers.mayDragFiles = [](const ControlledSession& session) { return session.allowControl && session.permissions.files; };
    // The customer's microphone as the controller keeps it. This computer's microphone permission counts as
    // given; the device is switched through the controller's microphone service, and without one the
    // technician is told there is none.
    {
        auto& sound = all.sound;
        sound.micOn = [] {
            auto* c = HostController::current();
            return c && c->micOn;
        };
        sound.callMicChosen = []() -> std::optional<bool> {
            auto* c = HostController::current();
            return c ? c->callMicChosen : std::nullopt;
        };
        sound.setCallMicChosen = [](std::optional<bool> chosen) {
            if (auto* c = HostController::current()) c->callMicChosen = chosen;
        };
        sound.mutedHere = [] {
            auto* c = HostController::current();
            return c && c->mutedHere;
        };
        sound.microphoneAllowed = [] {
            auto* c = HostController::current();
            return !c || ManagedSettings::managedValue(c->defaults(), ManagedSettings::microphone);
        };
        sound.requestMicrophoneOn = [](ControlledSession& session) {
            auto* c = HostController::current();
            if (!c) return;
            const std::string by = session.technician.name;
            if (c->micOn) return c->setCustomerMicrophone(by, std::nullopt);
            if (!c->services().switchMicrophone) return c->setCustomerMicrophone(by, "No microphone available.");
            c->services().switchMicrophone(true);
            c->micOn = true;
            c->setCustomerMicrophone(by, std::nullopt);
        };
        sound.switchMicrophoneOff = [](const std::string& by) {
            auto* c = HostController::current();
            if (!c) return;
            if (c->micOn && c->services().switchMicrophone) c->services().switchMicrophone(false);
            c->micOn = false;
            c->setCustomerMicrophone(by, std::nullopt);
        };
        // Changed sound wishes take effect at once: this computer's sound and the customer's voice follow.
        sound.updateAudio = [] {
            if (auto* c = HostController::current()) c->updateAudio();
        };
        sound.updateCustomerVoice = [] {
            if (auto* c = HostController::current()) c->updateCustomerVoice();
        };
        all.preferences.updateAudio = sound.updateAudio;
        sound.isVoiceListener = [](const ControlledSession& s) {
            return s.connected && (s.mode == ControlledSession::Mode::screen || s.mode == ControlledSession::Mode::call) &&
                   s.wantsVoice && !s.held && s.permissions.microphone;
        };
    }
    // The login-window agent's set-up is not part of this program: a request is noted and answered with
    // what is installed.
    all.loginWindow.installed = [] {
        auto* c = HostController::current();
        return c && c->services().loginWindowAgentInstalled && c->services().loginWindowAgentInstalled();
    };
    // The questions to the person here for a technician's microphone and file wishes.
    {
        auto& q = all.questions;
        q.sessions = all.preferences.sessions;
        q.fileTransferAllowed = [] {
            auto* c = HostController::current();
            return !c || ManagedSettings::managedValue(c->defaults(), ManagedSettings::fileTransfer);
        };
        q.micOn = all.sound.micOn;
        q.sendCapabilities = [send = parts.sendCapabilities](ControlledSession& session) {
            if (auto* s = dynamic_cast<HostSession*>(&session); s && send) send(*s);
        };
        q.updateCustomerVoice = parts.updateCustomerVoice ? parts.updateCustomerVoice : all.sound.updateCustomerVoice;
        q.requestMicrophoneOn = all.sound.requestMicrophoneOn;
        q.noteOnce = all.addToNote;
    }
    all.loginWindow.addToNote = all.addToNote;
    all.loginWindow.sendCapabilities = all.questions.sendCapabilities;
    all.preferences.controllerWallpaper = [](const ControlledSession& session, bool hides) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s.get() == &session) {
                s->hidesWallpaper = hides;
                return c->applyWallpaperState();
            }
    };
    // Activity reports and following the caret are the controller's: the wish goes on its session.
    all.preferences.controllerWish = [](const ControlledSession& session, bool ViewerPreferences::Wishes::*flag, bool on) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions) {
            if (s.get() != &session) continue;
            if (flag == &ViewerPreferences::Wishes::activity) {
                s->wantsActivity = on;
                return c->activityFollowUp();
            }
            if (flag == &ViewerPreferences::Wishes::focus) {
                s->wantsFocus = on;
                return c->updateFocusTracking();
            }
        }
    };
    all.lock.sessions = all.preferences.sessions;
    all.chat.sessions = all.preferences.sessions;
    all.chat.noticeShown = [](const ControlledSession& session) {
        auto* s = dynamic_cast<const HostSession*>(&session);
        if (!s) return session.noticeState == ControlledSession::Notice::shown;
        std::lock_guard lock(s->noticeLock);
        return s->noticeState == ControlledSession::Notice::shown;
    };
    all.lock.addToNote = all.addToNote;
    all.chat.receiveChat = [](const std::string& text, const Json& to, const Json& message, ControlledSession& session) {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s.get() == &session) return c->receiveChat(text, to, s, message);
    };
    // The prompt is what the controller's watch saw last, or one fresh look; the focus check is this display's.
    all.auth.current = []() -> std::optional<std::string> {
        auto* c = HostController::current();
        return c && c->authPrompts ? c->authPrompts->current : std::nullopt;
    };
    all.auth.dialogPID = []() -> std::optional<int> {
        auto* c = HostController::current();
        return c && c->authPrompts ? c->authPrompts->dialogPID : std::nullopt;
    };
    all.auth.poll = []() -> std::optional<std::string> {
        auto* c = HostController::current();
        return c && c->authPrompts ? c->authPrompts->poll().kind : std::nullopt;
    };
    // The agent's dialog is brought to the keyboard within 2.5 s; its own focus is in the password field.
    all.auth.focusPasswordField = [](int pid) {
        switch (AuthPromptWatch::preparePasswordField(pid, std::chrono::milliseconds(2500))) {
        case AuthPromptWatch::FieldOutcome::ready: return AuthAnswers::Outcome::ready;
        case AuthPromptWatch::FieldOutcome::notFocused: return AuthAnswers::Outcome::notFocused;
        case AuthPromptWatch::FieldOutcome::noField: break;
        }
        return AuthAnswers::Outcome::noField;
    };
    all.auth.promptHasFocus = [](const std::string& kind, std::optional<int> pid) {
        if (kind == "lock") return windowlist::keyboardGrabbed() == true;
        return pid && windowlist::focusedWindowPID() == pid;
    };
    all.auth.mayType = [](const ControlledSession& session) {
        auto* s = dynamic_cast<const HostSession*>(&session);
        auto* c = HostController::current();
        return s && c && s->allowControlSnapshot && !s->viewOnly && !c->screenHidden;
    };
    if (injector) all.auth.injectorQueue = &injector->queue();
    // The technician's text goes on the clipboard marked, and its change count is the controller's known
    // one, so the watch does not send it back; a text over the clipboard's cap is refused.
    parts.noteTechnicianClipboard = [](std::int64_t change) {
        auto* c = HostController::current();
        if (!c) return;
        if (c->clipboardChangeCount != HostController::kClipboardReset) c->clipboardChangeCount = change;
        // Kept to clear it when the sessions end; with none left it goes at once.
        c->clipboardFromTechnician = change;
        if (c->sessions.empty()) c->clearTechnicianClipboard();
    };
    auto services = injectorServices(injector);
    if (writeClipboard)
        services.writeClipboard = [write = std::move(writeClipboard)](const std::string& text, const Json& message) {
            auto change = write(text, message);
            if (!change) log::write("host", fmt::format("a technician's clipboard text of {} bytes refused", text.size()));
            return change;
        };
    return std::make_shared<HostControl>(std::move(services), std::move(all));
}

ControlMessageRoute controlRoute(std::shared_ptr<HostControl> control) {
    return [control](const Json& message, HostSession& session) {
        control->dispatcher.handleControlMessage(message, session.shared_from_this(),
                                                 controlFacts(session, HostController::current()));
    };
}

InputOpenedRoute inputOpenedRoute(std::weak_ptr<HostControl> control) {
    return [control](HostSession&) {
        if (auto c = control.lock()) c->calls.sendCallView();
    };
}

}  // namespace kn
