// Where the application object meets its views: the hook slots that only views can serve, the menu
// bar's commands, the settings window, the tray icon, and the delegate's steps of the start-up items.

#include "app/wiring.h"
#include "host/controller/host_controller.h"
#include "host/controller/screen_capture_device.h"
#include "host/dispatch/host_control.h"
#include "host/permissions/keychain_store.h"
#include "host/permissions/ui/consent_panels_view.h"
#include "host/permissions/ui/permission_settings_view.h"
#include "host/session/controller_session_owner.h"
#include "platform/netwatch/hardware_addresses.h"
#include "platform/netwatch/path_monitor.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <memory>

#include "account/account_prompt.h"
#include "account/account_services.h"
#include "host/controller/clipboard_reader.h"
#include "account/account_store.h"
#include "account/ui/account_prompt_window.h"
#include "account/ui/account_settings_view.h"
#include "account/ui/team_settings_view.h"
#include "app/lifecycle/kestrelon_app.h"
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
#include "app/mainwindow/session_cards.h"
#include "app/ui/settings_window.h"
#include "app/ui/tray_icon.h"
#include "connect/rtc/bridge_server.h"
#include "connect/server_addresses.h"
#include "connect/session/connect_link_open.h"
#include "connect/session/session_manager.h"
#include "connect/turn_bridge.h"
#include "platform/desktop/open_url.h"
#include "platform/power/power_events.h"
#include "viewer/viewer_features.h"

namespace kn {

namespace {

// The views that live as long as the process. They are never destroyed: the widgets application ends
// before the process does, and widgets must not be touched after it. A second wiring (only a benchmark
// wires twice) replaces them.
struct Views {
    std::unique_ptr<ui::SettingsWindow> settings;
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

// The session manager, made at its place in the start-up order and kept for the process. The window
// makers, the address book and the LAN tables join its services as they land; until then a session
// gets a viewer and no window.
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
            return ViewerController::make(id, profile, mode, std::move(key), std::move(viewerServices), app.defaults());
        };
        services.makeCallbackPass = [](const std::string& digits) -> std::optional<std::string> {
            auto* host = HostController::current();
            if (!host) return std::nullopt;
            return host->makeGroupPass(digits, nullptr, true, std::nullopt, std::chrono::hours(12));
        };
        manager = new SessionManager(std::move(services));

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
        static auto* opener = new ConnectLink::Opener(std::move(links));
        app.hooks().handleConnectLink = [](const std::string& url) { opener->open(url); };
        app.router().handlers.isCallInvite = [&app](const std::string& url) {
            return ConnectLink::isCallInvite(url, webURL(app.defaults()));
        };
    };
    app.steps.noLiveSession = [] {
        auto* manager = SessionManager::current();
        return !manager || manager->noLiveSession();
    };
}

void wireTransport() {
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
        static clipboard::Clipboard* board = clipboard::makeSystemClipboard().release();
        if (board)
            services.readClipboard = [](std::int64_t known, bool curtain, bool) {
                return readClipboardFrom(*board, known, curtain);
            };
        std::function<std::optional<std::int64_t>(const std::string&)> writeClipboard;
        if (board) writeClipboard = [](const std::string& text) { return board->writeTechnicianText(text); };
        services.makeSession = controllerSessions(controlRoute(makeHostControl(injector, std::move(writeClipboard))));
        services.makeCapturer = [](auto source) { return makeScreenCaptureDevice(std::move(source)); };
        services.startsAtLogin = [] { return loginItemEnabled(); };
        // Requests that need the person at this computer show a panel; like the controller it lives as
        // long as the process.
        services.consentPanels = new ui::ConsentPanelsView(app.defaults());
        // The host's secrets go through the store's memory: absent items cost no keyring query.
        services.keychain = &KeychainStore::shared();
        host = new HostController(std::move(services));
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

    // The icon menu belongs to the application object, which fills the slot with the address book and
    // the sessions once they exist; until then it holds "New Connection…" alone.
    if (!hooks.makeDockMenu) {
        ui::DockMenuSources sources;
        sources.showMain = [] { ui::AppWindows::shared().showMain(); };
        hooks.makeDockMenu = [sources]() -> std::optional<std::vector<DockMenuItem>> { return dockMenuFrom(sources); };
    }
    // The tray's menu is the status menu, rebuilt each time it opens; its look follows the host.
    auto trayActions = std::make_shared<StatusActions>();
    views.tray = std::make_unique<ui::TrayIcon>(
        defaults,
        [&defaults, trayActions](QMenu* menu) {
            ui::fillStatusMenu(menu, statusMenu(hostStatusFacts(HostController::current(), defaults), *trayActions));
        },
        [&delegate] { delegate.handleReopen(); }, nullptr);
    ui::TrayIcon* tray = views.tray.get();
    fillTrayActions(*trayActions, app, tray);
    views.trayClock = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [tray, &defaults] {
        tray->setLook(statusLook(hostStatusFacts(HostController::current(), defaults)));
    });

    windows.makeMainView = [&defaults] { return ui::makeProgramMainView(defaults, nullptr); };
    windows.onMainVisibility = [tray](bool visible) { tray->mainVisibilityChanged(visible); };
    windows.becomeRegular = [tray] { tray->becomeRegular(); };
    windows.fillMenuBar = [menus = ui::appMenus(appCommands(app))](QMenuBar* bar) { ui::fillMenuBar(bar, menus); };

    views.settings = std::make_unique<ui::SettingsWindow>(defaults);
    views.settings->addPane("general",
                            [services = settingsServices(defaults)] { return new ui::SettingsView(services); });
    views.settings->addPane("access", [&defaults] {
        auto* host = HostController::current();
        UnattendedPasswordsModel::Host facts;
        if (host) {
            facts.id = [] { return HostController::current() ? HostController::current()->id : std::string(); };
            facts.setUnattendedEnabled = [](bool on) {
                if (auto* h = HostController::current()) h->setUnattendedEnabled(on);
            };
        }
        return ui::makePermissionsPane(defaults, host ? &host->unattended() : nullptr, KeychainStore::shared(), facts);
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
    delegate.steps.startHidden = [] { return startHidden(); };
}

}  // namespace kn
