// Where the application object meets its views: the hook slots that only views can serve, the menu
// bar's commands, the settings window, the tray icon, and the delegate's steps of the start-up items.

#include "app/wiring.h"
#include "app/host_calls.h"
#include "app/host_parts.h"
#include "app/wire_call_host.h"
#include "host/controller/host_controller.h"
#include "host/controller/screen_capture_device.h"
#include "connect/peer_verification.h"
#include "host/dispatch/host_control.h"
#include "host/permissions/keychain_store.h"
#include "host/permissions/ui/consent_panels_view.h"
#include "host/ui/message_panel.h"
#include "host/ui/annotation_overlay_view.h"
#include "host/ui/pointer_overlay_view.h"
#include "host/ui/question_alert.h"
#include "platform/text/uuid.h"
#include "host/permissions/ui/permission_settings_view.h"
#include "host/permissions/ui/permission_setup_window.h"
#include "host/permissions/ui/question_panels.h"
#include "host/session/controller_session_owner.h"
#include "platform/netwatch/hardware_addresses.h"
#include "platform/netwatch/path_monitor.h"

#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "account/account_prompt.h"
#include "account/account_services.h"
#include "host/controller/clipboard_reader.h"
#include "account/account_store.h"
#include "account/ui/account_prompt_window.h"
#include "account/ui/account_settings_view.h"
#include "account/ui/team_settings_view.h"
#include "app/lifecycle/kestrelon_app.h"
#include "app/lifecycle/quit_reason.h"
#include "app/foundation/process_arguments.h"
#include "app/lifecycle/user_sessions.h"
#include "app/notices/help_links.h"
#include "app/notices/user_text.h"
#include "app/startup/crash_watcher.h"
#include "app/startup/login_item.h"
#include "app/ui/about_panel.h"
#include "app/ui/app_menus.h"
#include "app/ui/app_windows.h"
#include "app/ui/dock_menu.h"
#include "app/ui/general_settings.h"
#include "app/ui/main_view.h"
#include "app/mainwindow/host_status_facts.h"
#include "app/mainwindow/notifier.h"
#include "app/mainwindow/push_calls.h"
#include "app/mainwindow/recordings_retention.h"
#include "app/mainwindow/session_cards.h"
#include "app/ui/settings_window.h"
#include "app/computer_memory.h"
#include "app/settings/session_cost.h"
#include "app/settings/session_settings.h"
#include "app/foundation/feature_usage.h"
#include "app/foundation/process_arguments.h"
#include "picture/capture/screen_capturer.h"
#include "platform/notify/notification_center.h"
#include "app/ui/config_section.h"
#include "app/ui/access_settings_view.h"
#include "app/ui/keyboard_settings_view.h"
#include "app/ui/security_settings_view.h"
#include "app/ui/billing_settings_view.h"
#include "app/ui/form_helpers.h"
#include "app/ui/session_settings_view.h"
#include "app/session_pane_services.h"
#include "app/version.h"
#include "app/wire_viewer_parts.h"
#include "platform/system/system_info.h"
#include <QUrl>
#include "app/ui/tray_icon.h"
#include "connect/network_reach.h"
#include "connect/rtc/bridge_server.h"
#include "connect/server_addresses.h"
#include "connect/own/own_switches.h"
#include "connect/session/connect_link_open.h"
#include "connect/session/session_manager.h"
#include "connect/session/server_links.h"
#include "connect/session/call_invite_flow.h"
#include "connect/session/ui/meeting_wait_window.h"
#include "connect/session/ui/remote_window_controller.h"
#include "connect/session/ui/session_tabs.h"
#include "platform/net/http_client.h"
#include "viewer/call_devices.h"
#include "viewer/ui/session_window.h"
#include "host/permissions/unattended_access.h"
#include "picture/ui/video_view.h"
#include "platform/log/log.h"
#include "connect/turn_bridge.h"
#include "platform/desktop/open_url.h"
#include "platform/desktop/notifications.h"
#include "platform/desktop/trash.h"
#include "platform/paths/paths.h"
#include "platform/power/power_events.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_messages.h"

namespace kn {

namespace {

// The views that live as long as the process. They are never destroyed: the widgets application ends
// before the process does, and widgets must not be touched after it. A second wiring (only a benchmark
// wires twice) replaces them.
struct Views {
    std::unique_ptr<ui::SettingsWindow> settings;
    std::shared_ptr<ui::ConfigActions> config;  // export and import of settings files
    std::unique_ptr<ui::TrayIcon> tray;
    std::shared_ptr<void> adminObservation;
    dispatch::RepeatingTimer trayClock;
};
Views* current = nullptr;

// The recent computers and "New Connection…", built from the sources at each request.
std::vector<DockMenuItem> dockMenuFrom(const ui::DockMenuSources& sources) {
    std::vector<ui::DockEntry> entries;
    if (sources.entries) entries = sources.entries();
    std::vector<DockMenuItem> items;
    for (auto& item : ui::dockMenuItems(entries, sources.hasOpenSession)) {
        using Kind = ui::DockMenuItem::Kind;
        DockMenuItem entry{item.kind == Kind::separator ? std::string() : item.title, {}, item.checked};
        if (item.kind != Kind::heading && item.kind != Kind::separator)
            entry.action = [sources, item] { ui::runDockMenuItem(sources, item); };
        items.push_back(std::move(entry));
    }
    return items;
}

void fillTrayActions(StatusActions& a, KestrelonApp& app, ui::TrayIcon* tray) {
    a.showMain = [] { ui::AppWindows::shared().showMain(); };
    a.openApp = [tray] {
        tray->becomeRegular();
        ui::AppWindows::shared().showMain();
    };
    a.showLog = [] { ui::AppWindows::shared().showLog(); };
    a.openSettings = [&app] {
        if (app.hooks().openSettingsWindow) app.hooks().openSettingsWindow();
    };
    a.quit = [&app] { app.delegate().terminate(); };
    a.copyID = [](const std::string& id) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(QString::fromStdString(id));
    };
    a.setScreenHidden = [](bool hidden) {
        if (auto* h = HostController::current()) h->setScreenHidden(hidden);
    };
    a.endHostSession = [](std::size_t i) {
        auto* h = HostController::current();
        if (!h) return;
        auto listed = noticedSessions(h->sessions);
        if (i < listed.size()) h->endSession(listed[i], true, std::nullopt, std::nullopt, true);
    };
    a.openConnectLink = [&app](const std::string& link) {
        if (app.hooks().handleConnectLink) app.hooks().handleConnectLink(link);
    };
}

// The technician session whose window was last made key.
std::weak_ptr<ViewerController> frontSession;

void watchFrontSession() {
    static bool watching = false;
    if (std::exchange(watching, true)) return;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [](QWindow* focused) {
        auto* manager = SessionManager::current();
        if (!focused || !manager) return;
        for (const auto& window : manager->windows()) {
            auto* remote = dynamic_cast<RemoteWindowController*>(window.get());
            if (remote && remote->window() && remote->window()->windowHandle() == focused) frontSession = remote->viewer();
        }
    });
}

StatusFacts trayFacts(const UserDefaults& defaults, std::vector<std::weak_ptr<ViewerController>>* listed) {
    StatusFacts facts = hostStatusFacts(HostController::current(), defaults);
    addTechnicianSessions(facts, SessionManager::current(), defaults, frontSession.lock().get(), dispatch::now(), listed);
    return facts;
}

std::string fileAddress(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

// The notifications go to the desktop's notification server; the answers come back to the Notifier,
// which sends each where the notification says.
void wireNotifications(UserDefaults& defaults, ui::TrayIcon* tray) {
    static desktop::Notifications* server = desktop::Notifications::open().release();
    app::Notifier::Services s;
    s.defaults = &defaults;
    s.appActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    if (server) {
        s.show = [](const app::NotificationRequest& r) { server->show({r.id, r.title, r.body, r.actions, r.category, r.sound}); };
        s.close = [](const std::string& id) { server->close(id); };
        server->onAction = [](const std::string& id, const std::string& action) { app::Notifier::shared().respond(id, action); };
    }
    s.openSystemSettings = [] { (void)desktop::openNotificationSettings(); };
    s.answerCall = [](const Json& userInfo, std::optional<bool> accepted) { PushCalls::shared().answer(userInfo, accepted); };
    s.requestHandler = [](const std::string& id) -> std::function<void(bool)> {
        auto* host = HostController::current();
        if (!host) return nullptr;
        auto it = host->notificationHandlers.find(id);
        return it == host->notificationHandlers.end() ? nullptr : it->second;
    };
    s.activate = [tray] {
        tray->becomeRegular();
        if (QWidget* window = ui::AppWindows::shared().mainWindow(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    };
    s.showMain = [] { ui::AppWindows::shared().showMain(); };
    s.connectOnline = [](const std::string& id) {
        if (auto* manager = SessionManager::current()) {
            ConnectRequestArgs request;
            request.id = id;
            manager->connect(std::move(request));
        }
    };
    // A received file opens only when it cannot run; otherwise, and for "Show in Folder", its folder opens.
    s.revealFile = [](const std::string& path) {
        (void)desktop::openURL(fileAddress(std::filesystem::path(path).parent_path().string()));
    };
    s.openFile = [reveal = s.revealFile](const std::string& path) {
        if (app::mayOpenReceivedFile(path)) (void)desktop::openURL(fileAddress(path));
        else reveal(path);
    };
    app::Notifier::shared().setUp(std::move(s));
}

void openHelp(const std::string& address) { (void)desktop::openURL(address); }

ui::AppCommands appCommands(KestrelonApp& app) {
    AppHooks& hooks = app.hooks();
    ui::AppCommands c;
    c.about = [] { ui::AboutPresenter::shared().show({}); };
    c.openSettings = [&hooks] {
        if (hooks.openSettingsWindow) hooks.openSettingsWindow();
    };
    c.quit = [&app] { app.delegate().terminate(); };
    c.closeWindow = [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    };
    c.showMain = [] { ui::AppWindows::shared().showMain(); };
    c.newConnectionTab = [] { ui::programSessionStarter().showNewConnection(); };
    c.showLog = [] { ui::AppWindows::shared().showLog(); };
    c.helpIndex = [] { openHelp(HelpLinks::url()); };
    for (HelpLinks::Page page : HelpLinks::allCases)
        c.helpPages.push_back({HelpLinks::title(page), [page] { openHelp(HelpLinks::url(page)); }});
    return c;
}

ui::SettingsServices settingsServices(UserDefaults& defaults) {
    ui::SettingsServices services;
    services.defaults = &defaults;
    services.loginItem = {
        .setLoginItem = [](bool on) { return setLoginItem(on); },
        .isLoginItemEnabled = [] { return isLoginItemEnabled(); },
        .refreshLoginItemState = [] { refreshLoginItemState(); },
    };
    services.applyAppearance = [&defaults] { ui::applyAppearance(defaults); };
    return services;
}

// Settings files: this program's version and computer name, the tray's regular policy for the import
// window, the restart after an import. No technician profiles or script library exist yet: those parts
// of a file are left out.
ui::ConfigServices configServices(KestrelonApp& app, ui::TrayIcon* tray) {
    ui::ConfigServices config;
    config.defaults = &app.defaults();
    config.appVersion = [] { return std::string(kVersion); };
    config.computerName = [] { return system::SystemInfo().computerName(); };
    config.becomeRegular = [tray] { tray->becomeRegular(); };
    config.relaunch = [&app] { (void)app.relauncher().relaunchAfterExit("relaunch", {}); };
    config.countExport = [] { countFeature(Feature::settingsExported); };
    config.countManagedExport = [] { countFeature(Feature::mdmProfileExported); };
    config.countImport = [] { countFeature(Feature::settingsImported); };
    config.applyAppearance = [&defaults = app.defaults()] { ui::applyAppearance(defaults); };
    return config;
}

bool adminSignedIn(const AccountStore& store) { return store.user() && store.user()->admin; }

// The store refreshes after a night's sleep, so the computer's wake is passed on to it. Only logind is
// asked: the displays' sleep does not matter here.
void refreshOnWake(const std::shared_ptr<AccountStore>& store) {
    static auto* power = new PowerEvents(
        PowerEvents::Sources{.busAddress = std::nullopt, .display = std::string(), .displaysAsleep = {}});
    power->onDidWake = [weak = std::weak_ptr<AccountStore>(store)] {
        if (auto alive = weak.lock()) alive->systemDidWake();
    };
    power->start();
}

}  // namespace

void wireAccount(KestrelonApp& app) {
    UserDefaults& defaults = app.defaults();
    AccountServices& services = accountServices();
    services.defaults = &defaults;
    services.serverURL = [&defaults] { return serverURL(defaults); };
    services.webURL = [&defaults] { return webURL(defaults); };
    services.userText = [](const Error& error) { return userText(error); };
    // `ride` stays empty until the host's server link has an owner: account requests go out alone.

    app.steps.configureAccountPrompt = [&app] {
        ui::installAccountPrompt([] { return static_cast<QWidget*>(ui::AppWindows::shared().mainWindow()); },
                                 [&app] { app.router().openSettings("account"); });
    };
    app.steps.makeAccountStore = [] {
        auto store = AccountStore::make(true);
        refreshOnWake(store);
        return store;
    };
}

// This computer's clipboard, one for the host and every viewer: made on first use (the application
// object exists by then) and never released, as the host controller that reads it on its own queue is
// not. None without a display.
static std::shared_ptr<clipboard::Clipboard> systemClipboard() {
    static auto* board = new std::shared_ptr<clipboard::Clipboard>(clipboard::makeSystemClipboard());
    return *board;
}

// The session manager, made at its place in the start-up order and kept for the process. Screen
// sessions get their window here; the address book and the LAN tables join its services as they land.
static void wireSessions(KestrelonApp& app) {
    app.steps.makeSessionManager = [&app] {
        static SessionManager* manager = nullptr;
        if (manager) return;
        SessionManagerServices services;
        services.registeredID = []() -> std::optional<std::string> {
            if (auto& registration = hostRegistration()) return registration->id;
            return std::nullopt;
        };
        services.makeViewer = [&app](const std::string& id, const TechnicianProfile& profile, ViewerController::Mode mode,
                                     std::optional<AccessKey> key) {
            ViewerServices viewerServices;
            viewerServices.half = std::make_shared<ViewerFeatures>();  // the connection and the host's messages
            viewerServices.links = std::make_shared<ServerLinks>();
            viewerServices.memory = std::make_shared<SettingsComputerMemory>(app.defaults());
            // A typed password travels only as proofs over a fresh nonce, made from its digest.
            static auto* passwords = new UnattendedPasswords(app.defaults(), KeychainStore::shared());
            viewerServices.prepareAccessKey = [](const std::string& remoteID, const std::vector<std::uint8_t>& key) {
                passwords->prepareKeys(remoteID, {std::string(key.begin(), key.end())});
            };
            viewerServices.requestProof = [](const std::vector<std::uint8_t>& key,
                                             const std::string& remoteID) -> std::optional<UnattendedAccess::Proof> {
                return passwords->requestProof(std::string(key.begin(), key.end()), remoteID);
            };
            // The remote state, prompts and tools, with the call half and the colour test.
            viewerServices.otherMessages = std::make_shared<ViewerMessages>(viewerMessageParts());
            viewerServices.ownTransportWanted = [](bool restricted, bool rollout, bool takesOver) {
                return OwnSwitches::shared().ownTransportWanted(restricted, rollout, takesOver);
            };
            viewerServices.clipboard = systemClipboard();
            fillCallDevices(viewerServices);  // the call's camera and screen share
            viewerServices.askStatus = serverStatusQuestion(app.defaults());  // is the computer online?
            viewerServices.connectLink = [&app](const std::vector<std::string>& ids, const std::optional<std::string>& monitor) {
                return ConnectLink::make(ids, ConnectLink::Kind::screen, monitor, webURL(app.defaults()));
            };
            viewerServices.operatorLogging = [] { return operatorLogging(); };  // the detailed lines, as the host's
            // The other sessions, for the speed test's counts.
            viewerServices.liveViewers = [] {
                std::vector<std::shared_ptr<ViewerController>> all;
                if (auto* current = SessionManager::current())
                    for (const auto& t : current->viewers()) all.push_back(t.viewer);
                return all;
            };
            return ViewerController::make(id, profile, mode, std::move(key), std::move(viewerServices), app.defaults());
        };
        // Screen sessions get their window. The files, terminal and call windows do not exist yet: such a
        // session ends before it starts, so that it never counts as live.
        services.makeWindow = [&app](const std::shared_ptr<ViewerController>& viewer,
                                     const SessionStart& start) -> std::shared_ptr<SessionWindow> {
            if (viewer->mode() != ViewerController::Mode::screen) {
                log::write("viewer", "this kind of session has no window yet, so it was not started.");
                viewer->endSession("This kind of session can't be opened yet.", "technician-ended");
                return nullptr;
            }
            return std::make_shared<RemoteWindowController>(viewer, start, VideoView::wantsGpuRenderer(app.defaults()));
        };
        services.screens = [] { return visibleScreenFrames(); };
        services.passwordDigest = [](const std::string& password, const std::string& id) {
            const std::string digest = UnattendedPasswords::passwordDigest(id, password);
            return AccessKey(digest.begin(), digest.end());
        };
        services.defaults = &app.defaults();
        services.showOwnMacRefusal = [] {
            QWidget* window = QApplication::activeWindow();
            if (!window) window = ui::AppWindows::shared().mainWindow();
            if (!window || !window->isVisible()) return;
            for (auto* sheet : window->findChildren<QDialog*>())
                if (sheet->isVisible()) return;  // one sheet at a time: the log line stands alone
            auto* box = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("That's this computer"),
                                        QMessageBox::Ok, window);
            box->setInformativeText(QStringLiteral("It can't connect to itself. Connect to it from another computer."));
            box->setWindowModality(Qt::WindowModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
        services.makeCallbackPass = [](const std::string& digits) -> std::optional<std::string> {
            auto* host = HostController::current();
            if (!host) return std::nullopt;
            return host->makeGroupPass(digits, nullptr, true, std::nullopt, std::chrono::hours(12));
        };
        services.fullName = [] {
            system::SystemInfo info;
            auto name = info.fullName(info.processUserName());
            return name.empty() ? info.processUserName() : name;
        };
        manager = new SessionManager(std::move(services));
        // At quit every live session says goodbye to its host; the quit waits until the goodbyes went.
        auto before = app.hooks().waitBeforeQuit;
        app.hooks().waitBeforeQuit = [before](QuitReason reason, std::function<void()> done) {
            auto farewells = [](std::function<void()> then) {
                std::vector<std::shared_ptr<ViewerController>> live;
                for (const auto& tracked : manager->viewers()) live.push_back(tracked.viewer);
                return ViewerController::endAllForQuit(live, std::move(then));
            };
            if (before && before(reason, [farewells, done] {
                    if (!farewells(done)) done();
                }))
                return true;
            return farewells(std::move(done));
        };
        // The manager's sleep hook: sleep waits for its work before sleep (a gone manager lets it go at
        // once). The same watch makes a shutdown, restart or log-out the quit's reason.
        static auto* power = new PowerEvents(
            PowerEvents::Sources{.busAddress = std::nullopt, .display = std::string(), .displaysAsleep = {}});
        power->beforeSleep = [](std::function<void()> done) {
            if (auto* current = SessionManager::current()) current->willSleep(std::move(done));
            else done();
        };
        power->onWillPowerOff = [] { setQuitReason(QuitReason::systemPowerOff); };
        power->start();

        // Connect links and call invitations from the URL scheme and the connect field.
        ConnectLink::OpenServices links;
        links.manager = manager;
        links.webBase = webURL(app.defaults());
        links.showMain = [&app] {
            if (app.hooks().showMain) app.hooks().showMain();
        };
        links.confirm = [](const std::string& message, const std::string& information, std::function<void()> connect) {
            dispatch::onMainRunLoop([message, information, connect = std::move(connect)] {
                QMessageBox box(QMessageBox::Question, QString(), QString::fromStdString(message));
                box.setInformativeText(QString::fromStdString(information));
                QAbstractButton* yes = box.addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
                box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
                box.exec();
                if (box.clickedButton() == yes) connect();
            });
        };
        // Call invitations: the server says which hub serves the invite now; meetings not started wait.
        ConnectLink::InviteServices invites;
        invites.webBase = links.webBase;
        invites.connect = [](ConnectRequestArgs request) {
            if (auto* current = SessionManager::current()) current->connect(std::move(request));
        };
        invites.hostID = []() -> std::optional<std::string> {
            if (!HostController::current()) return std::nullopt;
            if (auto& registration = hostRegistration()) return registration->id;
            return std::string();
        };
        invites.makeGroupPass = [](const std::string& hub) {
            auto* host = HostController::current();
            return host ? host->makeGroupPass(hub, nullptr, true, std::nullopt, std::chrono::seconds(1800)) : std::string();
        };
        invites.fullName = manager->defaultProfile().name.empty() ? std::function<std::string()>{}
                                                                  : [name = manager->defaultProfile().name] { return name; };
        invites.postAPI = [&app](const Json& body, std::function<void(std::optional<std::string>)> done) {
            static auto* http = new net::HttpClient();
            auto url = apiURL(app.defaults());
            if (!url) return false;
            http->postJSON(*url, body, std::chrono::seconds(3), [done = std::move(done)](Result<net::HttpResponse> answer) {
                done(answer && answer->isSuccess() ? std::optional(answer->body) : std::nullopt);
            });
            return true;
        };
        invites.askToJoin = [](const ConnectLink::JoinAlert& alert, std::function<void(bool, std::string)> answer) {
            dispatch::onMainRunLoop([alert, answer = std::move(answer)] {
                QMessageBox box(QMessageBox::Question, QString(), QString::fromStdString(alert.message));
                box.setInformativeText(QString::fromStdString(alert.information));
                QLineEdit* passcode = nullptr;
                if (alert.askPasscode) {
                    passcode = new QLineEdit(&box);
                    passcode->setFixedSize(160, 24);
                    box.layout()->addWidget(passcode);
                    passcode->setFocus();
                }
                QAbstractButton* join = box.addButton(QStringLiteral("Join"), QMessageBox::AcceptRole);
                box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
                QApplication::setActiveWindow(&box);
                box.exec();
                answer(box.clickedButton() == join, passcode ? passcode->text().toStdString() : std::string());
            });
        };
        invites.showAlert = [](const std::string& message, const std::string& information) {
            dispatch::onMainRunLoop([message, information] {
                QMessageBox box(QMessageBox::Information, QString(), QString::fromStdString(message));
                box.setInformativeText(QString::fromStdString(information));
                box.exec();
            });
        };
        invites.countFeature = [](const std::string& feature) {
            if (auto known = featureFromRawValue(feature)) countFeature(*known);
        };
        invites.showWait = [](ConnectLink::MeetingWait& wait) { MeetingWaitWindow::showFor(wait); };
        invites.closeWait = [](ConnectLink::MeetingWait& wait) { MeetingWaitWindow::closeFor(wait); };
        static auto* callInvites = new ConnectLink::Invites(std::move(invites));
        links.joinCallInvite = [](const std::string& url) { callInvites->joinCallInvite(url); };
        static auto* opener = new ConnectLink::Opener(std::move(links));
        app.hooks().handleConnectLink = [](const std::string& url) { opener->open(url); };
        app.router().handlers.isCallInvite = [&app](const std::string& url) {
            return ConnectLink::isCallInvite(url, webURL(app.defaults()));
        };
    };
    // Old recordings go to the trash: the stricter of this computer's days and the signed-in team's.
    app.steps.retireOldRecordings = [&app] {
        RecordingCleanup::start({
            .folder = [] { return paths::videos() / "Kestrelon"; },
            .keepDays = [&app] {
                std::optional<std::int64_t> team;
                if (auto store = AccountStore::current(); store && store->policy()) team = store->policy()->recordingDays;
                return effectiveKeepDays(app.defaults().integer("recordingKeepDays"), team);
            },
            .trash = [](const std::filesystem::path& file) { return desktop::moveToTrash(file); },
        });
    };
    // Ctrl+1 to Ctrl+9 between the session tabs.
    app.steps.installSessionKeyMonitor = [&app] {
        SessionTabKeys::install(new SessionTabKeys(
            [](QWidget* page) { return RemoteWindowController::of(page) != nullptr; },
            [&app] { return app.defaults().boolean("transmitShortcuts"); },
            [&app] { return app.defaults().string("localShortcutKey").value_or("right"); }));
    };
    app.steps.noLiveSession = [] {
        auto* manager = SessionManager::current();
        return !manager || manager->noLiveSession();
    };
}

void wireSettings(KestrelonApp& app) {
    app.steps.registerSessionSettings = [&defaults = app.defaults()] { SessionSettings::registerDefaults(defaults); };
    app.steps.registerSessionCostDefaults = [&defaults = app.defaults()] { SessionCost::registerBillingDefaults(defaults); };
    app.router().handlers.openSettingsFile = [](const std::string& url) {
        QUrl parsed(QString::fromStdString(url));
        std::string path = parsed.isLocalFile() ? parsed.toLocalFile().toStdString() : url;
        if (current && current->config) current->config->open(path);
    };
}

void wireTransport() {
    // The server's word on the own transport ("noOwnLink" in its answers), from the first link on.
    OwnSwitches::shared().listenToServer(serverAnswerHooks());
    setBridgeServerSource([](const std::vector<IceServerConfig>& servers) -> std::optional<BridgeServer> {
        auto entry = TurnBridge::shared()->bridgeServer(servers);
        if (!entry || entry->urls.empty()) return std::nullopt;
        return BridgeServer{entry->urls.front(), entry->username.value_or(""), entry->credential.value_or("")};
    });
}

void wireHost(KestrelonApp& app) {
    wireSessions(app);
    app.steps.makeHostController = [&app] {
        // Made once and never released: it lives as long as the process, and nothing of it may run after
        // the application object is gone at exit.
        static HostController* host = nullptr;
        if (host) return;
        HostController::Services services;
        services.defaults = &app.defaults();
        services.signedInAccountID = []() -> std::optional<std::string> {
            auto store = AccountStore::current();
            if (!store || !store->user()) return std::nullopt;
            return store->user()->id;
        };
        services.readMACs = [] { return netwatch::hardwareAddresses(); };
        // Technicians' input goes to this computer's X display, through one injector for all sessions.
        static InputInjector* injector = InputInjector::forThisDisplay().release();
        // The clipboard, read on the controller's clipboard queue and written from technicians' messages.
        static clipboard::Clipboard* board = systemClipboard().get();
        if (board)
            services.readClipboard = [](std::int64_t known, bool curtain, bool) {
                return readClipboardFrom(*board, known, curtain);
            };
        std::function<std::optional<std::int64_t>(const std::string&, const Json&)> writeClipboard;
        if (board)
            writeClipboard = [](const std::string& text, const Json& message) {
                return board->writeTechnicianText(text, clipboard::richDataOf(message));
            };
        // The banner, privacy mode's cover (the lock's too), idle time, the lock and the cursor tracker.
        auto cover = fillHostParts(services, injector, board);
        // The calls' camera and share are the host session's; group calls are the session manager's.
        auto control = makeHostControl(injector, std::move(writeClipboard), cover, hostCallParts());
        fillBackupVoiceStop(services);
        // The customer's call window, fed from the call handlers' state; drops and print jobs.
        fillHostCallWindow(services, control);
        hostDroppedFiles();
        // A technician's "message" task shows its panel here; tasks and prints tell the person in a notice.
        control->tasks.showMessage = [](const std::string& text, const std::string& technician) {
            HostTasks::showMessage(text, technician);
        };
        // A watching technician's pointer shows on this screen until the session ends.
        control->pointers.setOverlay(std::make_shared<ui::PointerOverlayView>());
        // The technician's drawings show over the captured display.
        control->annotations.setOverlay(std::make_shared<ui::AnnotationOverlayView>());
        // A drag out of a session window here is asked of the computer that window shows.
        control->pointers.setRelayDragQuestion(relayDragQuestion);
        control->questions.setPanels(
            [](const std::string& name, std::function<void(bool)> done) { ui::MicQuestionView::show(name, std::move(done)); },
            [](const std::string& name, std::function<void(bool)> done) { ui::FilesQuestionView::show(name, std::move(done)); },
            [] { ui::closeQuestion(ui::QuestionKind::microphone); });
        control->shareOffer.setAsk([](const std::string& name, std::function<void(bool)> done) {
            ui::askToWatchScreen(name, std::move(done));
        });
        services.inputSessionEnded = [ended = std::move(services.inputSessionEnded),
                                      weak = std::weak_ptr<HostControl>(control)](const std::string& sid) {
            if (ended) ended(sid);
            if (auto c = weak.lock()) c->pointers.sessionEnded(sid);
        };
        control->tasks.notify = [](const std::string& title, const std::string& body) {
            app::Notifier::shared().post(title, body, text::newUuidText());
        };
        control->tasks.isLoginWindowAgent = [] { return isLoginWindowAgent(); };
        // "user-session": the copy of the application in the asked user's login session answers.
        control->openUserSession = [](const std::string& user, const std::string& password, const TechnicianIdentity& technician,
                                      std::function<void(UserSessionAnswer)> done) {
            UserSessions::shared().ask(user, password, technician.name, technician.company,
                                       [done = std::move(done)](UserSessions::Answer a) {
                                           using K = UserSessions::Answer::Kind;
                                           UserSessionAnswer out;
                                           out.kind = a.kind == K::granted      ? UserSessionAnswer::Kind::granted
                                                      : a.kind == K::notRunning ? UserSessionAnswer::Kind::notRunning
                                                      : a.kind == K::own        ? UserSessionAnswer::Kind::own
                                                                                : UserSessionAnswer::Kind::failed;
                                           out.id = a.id, out.pass = a.pass, out.user = a.user, out.onConsole = a.onConsole;
                                           out.agent = a.agent, out.session = a.session, out.app = a.app, out.reason = a.reason;
                                           done(out);
                                       });
        };
        services.makeSession = controllerSessions(controlRoute(control), inputOpenedRoute(control));
        // The group call's successor side (its plan, the hub's quiet time, the takeover) is the call state's.
        services.groupCallHub = control->calls.hubSide();
        // A lock nobody could end goes with the last session.
        services.sessionsAllEnded = [weak = std::weak_ptr<HostControl>(control)](bool resumable) {
            if (auto c = weak.lock()) c->lock.sessionsEnded(resumable);
        };
        services.makeCapturer = [](auto source) {
            auto capturer = ScreenCapturer::make(std::move(source));
            capturer->loginWindowAgent = isLoginWindowAgent();
            capturer->captureDisplayStream = UserDefaults::standard().boolean("captureDisplayStream");
            return makeScreenCaptureDevice(std::move(capturer));
        };
        services.startsAtLogin = [] { return loginItemEnabled(); };
        services.postNotification = [](const std::string& id, const std::string& title, const std::string& body,
                                       const std::string& category) {
            const bool waitsForConsent = category == "request" || category == "callrequest" || category == "notice";
            app::Notifier::shared().post(title, body, id, category.empty() ? std::nullopt : std::optional(category), waitsForConsent);
        };
        services.removeNotification = [](const std::string& id) { app::Notifier::shared().remove(id); };
        // Requests that need the person at this computer show a panel; like the controller it lives as
        // long as the process.
        services.consentPanels = new ui::ConsentPanelsView(app.defaults(), ui::ConsentPanelsView::systemSound());
        // The host's secrets go through the store's memory: absent items cost no keyring query.
        services.keychain = &KeychainStore::shared();
        services.loginWindowAgent = isLoginWindowAgent();
        host = new HostController(std::move(services));
        waitForHostFarewells(app.hooks());
        // Copies of the program in other login sessions of this computer may ask this one for a pass.
        if (!isLoginWindowAgent()) {
            UserSessions::shared().passProvider = [](const std::string& name, const std::string& company, const std::string& user) {
                auto* h = HostController::current();
                return h ? h->passForOtherUserSession(name, company, user) : std::nullopt;
            };
            UserSessions::shared().start();
        }
        // A changed network path reopens or refreshes the link; the first report is the path at start.
        static auto* paths = new netwatch::PathMonitor("kestrelon.host.network");
        paths->start([first = true](const netwatch::Path&) mutable {
            if (std::exchange(first, false)) return;
            dispatch::mainQueue().async([] {
                if (auto* h = HostController::current()) h->networkChanged();
            });
        });
    };
}

// What the unattended-password sections need of the host controller.
static UnattendedPasswordsModel::Host unattendedFacts() {
    UnattendedPasswordsModel::Host facts;
    facts.id = [] { return HostController::current() ? HostController::current()->id : std::string(); };
    facts.setUnattendedEnabled = [](bool on) {
        if (auto* h = HostController::current()) h->setUnattendedEnabled(on);
    };
    return facts;
}

// The security pane's sections of the permissions, its view of the host controller and the pinned keys.
static ui::SecurityPaneServices securityPaneServices(UserDefaults& defaults) {
    ui::SecurityPaneServices s;
    s.makeProfilesSection = [&defaults] { return new ui::PermissionProfilesSection(defaults); };
    if (auto* host = HostController::current())
        s.makePasswordsSection = [&defaults, host] {
            return new ui::UnattendedPasswordsSection(defaults, host->unattended(), KeychainStore::shared(), unattendedFacts());
        };
    s.hasSessions = [] {
        auto* h = HostController::current();
        return h && !h->sessions.empty();
    };
    s.screenHidden = [] {
        auto* h = HostController::current();
        return h && h->screenHidden;
    };
    s.setScreenHidden = [](bool hidden) {
        if (auto* h = HostController::current()) h->setScreenHidden(hidden);
    };
    s.pinnedCount = [](const std::string& role) { return PeerVerification::pinnedCount(role); };
    s.forgetAllKeys = [] { PeerVerification::forgetAll(); };
    return s;
}

void wireViews(KestrelonApp& app) {
    AppHooks& hooks = app.hooks();
    AppDelegate& delegate = app.delegate();
    UserDefaults& defaults = app.defaults();
    ui::AppWindows& windows = ui::AppWindows::shared();

    delete current;
    current = new Views;
    Views& views = *current;

    // The application object's step for this ran before the views existed.
    ui::applyAppearance(defaults);
    wireSessionTools();

    // The icon menu belongs to the application object, which fills the slot with the address book and
    // the sessions once they exist; until then it holds "New Connection…" alone.
    if (!hooks.makeDockMenu) {
        ui::DockMenuSources sources;
        sources.showMain = [] { ui::AppWindows::shared().showMain(); };
        hooks.makeDockMenu = [sources]() -> std::optional<std::vector<DockMenuItem>> { return dockMenuFrom(sources); };
    }
    // The tray's menu is the status menu, rebuilt each time it opens; its look follows the host and the
    // technician's sessions.
    auto trayActions = std::make_shared<StatusActions>();
    views.tray = std::make_unique<ui::TrayIcon>(
        defaults,
        [&defaults, trayActions](QMenu* menu) {
            auto listed = std::make_shared<std::vector<std::weak_ptr<ViewerController>>>();
            StatusActions actions = *trayActions;
            actions.showViewer = [listed](std::size_t i) {
                auto v = i < listed->size() ? (*listed)[i].lock() : nullptr;
                if (auto* manager = SessionManager::current(); v && manager) manager->showOpenSession(v->remoteID(), v->mode());
            };
            actions.endViewer = [listed](std::size_t i) {
                if (auto v = i < listed->size() ? (*listed)[i].lock() : nullptr) v->endSession("Disconnected.", "technician-ended");
            };
            ui::fillStatusMenu(menu, statusMenu(trayFacts(defaults, listed.get()), actions));
        },
        [&delegate] { delegate.handleReopen(); }, nullptr);
    ui::TrayIcon* tray = views.tray.get();
    fillTrayActions(*trayActions, app, tray);
    views.trayClock = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [tray, &defaults] {
        tray->setLook(statusLook(trayFacts(defaults, nullptr)));
    });
    watchFrontSession();

    // The application object's step for this ran before the views existed (as for the appearance above).
    wireNotifications(defaults, tray);

    windows.makeMainView = [&defaults] {
        return ui::makeProgramMainView(
            defaults, nullptr, [] { ui::PermissionSetupWindow::shared().show(ui::PermissionHost::current()); },
            [](bool screen, bool accessibility) { return ui::missingPermissionsText(screen, accessibility); });
    };
    windows.onMainVisibility = [tray](bool visible) {
        tray->mainVisibilityChanged(visible);
        if (visible) ui::showPermissionSetupIfMissing();
    };
    windows.becomeRegular = [tray] { tray->becomeRegular(); };
    windows.fillMenuBar = [menus = ui::appMenus(appCommands(app))](QMenuBar* bar) { ui::fillMenuBar(bar, menus); };

    views.settings = std::make_unique<ui::SettingsWindow>(defaults);
    views.config = std::make_shared<ui::ConfigActions>(configServices(app, tray));
    auto general = settingsServices(defaults);
    general.makeConfigSection = [config = views.config] { return ui::makeConfigSection(config); };
    views.settings->addPane("general", [general] { return new ui::SettingsView(general); });
    views.settings->addPane("session", [&defaults] { return new ui::SessionSettingsView(defaults, sessionPaneServices()); });
    views.settings->addPane("keyboard", [&defaults] { return new ui::KeyboardSettingsView(defaults, MacroStore::shared()); });
    views.settings->addPane("security", [&defaults] { return new ui::SecuritySettingsView(defaults, securityPaneServices(defaults)); });
    views.settings->addPane("billing", [&defaults] { return new ui::BillingSettingsView(defaults, {}); });
    views.settings->addPane("access", [&defaults] {
        auto* form = new ui::SettingsForm;
        form->addRow(new ui::AccessSettingsView(defaults, [] { ui::AppWindows::shared().showLog(); }));
        if (auto* host = HostController::current()) {
            auto* box = ui::makeSettingsSection("Unattended access");
            box->layout()->addWidget(ui::makeTwoFactorSection(host->unattended(), KeychainStore::shared(), unattendedFacts()));
            form->addRow(box);
        }
        return form;
    });
    ui::SettingsWindow* settings = views.settings.get();
    if (const auto& store = app.account()) {
        // No host controller exists yet, so the account pane has no server section.
        views.settings->addPane("account", [store] { return new ui::AccountSettingsView(store); });
        views.settings->addPane("team", [store] { return new ui::TeamSettingsView(store); });
        settings->setAdminSignedIn(adminSignedIn(*store));
        views.adminObservation = store->observe([settings, weak = std::weak_ptr<AccountStore>(store)] {
            if (auto alive = weak.lock()) settings->setAdminSignedIn(adminSignedIn(*alive));
        });
    }

    hooks.showMain = [] { ui::AppWindows::shared().showMain(); };
    hooks.isMainWindowVisible = [] { return ui::AppWindows::shared().isMainWindowVisible(); };
    hooks.openSettingsWindow = [settings] { settings->show(); };
    hooks.setActivationPolicy = [tray](bool regular) {
        tray->setPolicy(regular ? ui::ActivationPolicy::regular : ui::ActivationPolicy::accessory);
    };
    hooks.isRegularActivationPolicy = [tray] { return tray->policy() == ui::ActivationPolicy::regular; };
    // The launch work belongs to the application object too; until it fills the slot, the launch shows
    // the main window unless this start is a hidden one.
    if (!hooks.launchWork) {
        hooks.launchWork = [] {
            if (!startHidden()) ui::AppWindows::shared().showMain();
        };
    }

    delegate.steps.detectLaunchAtLogin = [&defaults] { detectLaunchAtLogin(defaults); };
    delegate.steps.refreshLoginItemState = [] { refreshLoginItemState(); };
    delegate.steps.startCrashWatcher = [] { startCrashWatcher(); };
    delegate.steps.stopCrashWatcher = [] { stopCrashWatcher(); };
    delegate.steps.startReachabilityChecks = [&defaults] { startReachWatch(defaults); };
    delegate.steps.startHidden = [] { return startHidden(); };
}

}  // namespace kn
