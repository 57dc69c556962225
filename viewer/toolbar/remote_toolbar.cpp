#include "viewer/toolbar/remote_toolbar.h"

#include <array>

#include "connect/signaling_client.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
constexpr std::array<std::pair<ToolbarPart, const char*>, 13> kParts{{
    {ToolbarPart::monitor, "monitor"}, {ToolbarPart::session, "session"}, {ToolbarPart::display, "display"},
    {ToolbarPart::keys, "keys"},       {ToolbarPart::tools, "tools"},     {ToolbarPart::sound, "sound"},
    {ToolbarPart::connection, "connection"}, {ToolbarPart::notes, "notes"}, {ToolbarPart::chat, "chat"},
    {ToolbarPart::ai, "ai"},           {ToolbarPart::files, "files"},     {ToolbarPart::security, "security"},
    {ToolbarPart::newTab, "newTab"},
}};

void published(ViewerController& v, const char* property) {
    if (v.onChange) v.onChange(property);
}
}  // namespace

std::string rawValue(ToolbarPart part) {
    for (const auto& [p, raw] : kParts)
        if (p == part) return raw;
    return {};
}

std::optional<ToolbarPart> toolbarPart(std::string_view raw) {
    for (const auto& [p, r] : kParts)
        if (raw == r) return p;
    return std::nullopt;
}

std::string partLabel(ToolbarPart part) {
    switch (part) {
    case ToolbarPart::monitor: return "Monitors";
    case ToolbarPart::session: return "Actions";
    case ToolbarPart::display: return "Display";
    case ToolbarPart::keys: return "Keys";
    case ToolbarPart::tools: return "Tools";
    case ToolbarPart::sound: return "Sound";
    case ToolbarPart::connection: return "Connection";
    case ToolbarPart::notes: return "Notes";
    case ToolbarPart::chat: return "Chat";
    case ToolbarPart::ai: return "AI Assistant";
    case ToolbarPart::files: return "Files";
    case ToolbarPart::security: return "Security";
    case ToolbarPart::newTab: return "New Tab";
    }
    return {};
}

const MenuItem* findItem(const Menu& menu, const std::string& title) {
    for (const auto& item : menu) {
        if (item.title == title) return &item;
        if (auto* inner = findItem(item.children, title)) return inner;
    }
    return nullptr;
}

std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.kind == MenuItem::Kind::separator ? "—" : item.title);
    return out;
}

RemoteToolbar::RemoteToolbar(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks)
    : viewer_(std::move(viewer)), hooks_(hooks ? std::move(hooks) : std::make_shared<ToolbarHooks>()) {}

UserDefaults* RemoteToolbar::defaults() const {
    auto v = lock();
    return v ? v->session.defaults : nullptr;
}

void RemoteToolbar::count(const std::string& feature) {
    if (auto v = lock(); v && v->services.features) v->services.features->count(feature);
}

ToolbarStyle RemoteToolbar::style() const {
    auto* d = defaults();
    return toolbarStyle(d ? d->string("sessionToolbarStyle") : std::nullopt);
}

std::string RemoteToolbar::help(ToolbarPart part) const {
    switch (part) {
    case ToolbarPart::session:
        return "New connection tab, computer info, view only, block the customer's input, privacy mode, restart";
    case ToolbarPart::display: return "Quality, colors and view";
    case ToolbarPart::keys: return "Key combinations and texts";
    case ToolbarPart::tools: return "Draw on the customer's screen, screenshot, recording, terminal, TCP tunnels";
    case ToolbarPart::connection: return "Connection";
    case ToolbarPart::sound: {
        auto v = lock();
        if (!v) return {};
        return soundHelp(v->voice.micOn, v->sound.customerMicOn.load(), v->session.remotePermissions);
    }
    default: return {};
    }
}

// ---- Trailing items ----

std::optional<RemoteToolbar::TrailingItem> RemoteToolbar::trailingItem(ToolbarPart part) {
    auto v = lock();
    if (!v) return std::nullopt;
    auto hooks = hooks_;
    TrailingItem item;
    switch (part) {
    case ToolbarPart::notes:
        item = {"Notes", "list.bullet.clipboard", "Notes on this computer and its groups", true, 0,
                hooks->hasNotes(v->remoteID()), std::nullopt, [hooks] { hooks->openNotes(); }};
        break;
    case ToolbarPart::chat: {
        const int unread = std::max(0, hooks->chatUnread());
        item = {"Chat", unread < 1 ? "bubble.left" : "bubble.left.fill", "Chat with the customer", true, unread, false,
                std::nullopt, [hooks] { hooks->openChat(); }};
        break;
    }
    case ToolbarPart::ai:
        item = {"AI Assistant", "sparkles", "", true, 0, false, std::nullopt, [this, hooks] {
                    count("ai_panel");
                    hooks->toggleAssistant();
                }};
        break;
    case ToolbarPart::files:
        item = {"Files", "folder", "Browse, download and upload files (or drop files onto the screen)",
                !refused(v->session.remotePermissions, "files"), 0, false,
                Menu{MenuItem::button("Browse Files…", [hooks] { hooks->openFiles(); }),
                     MenuItem::button("Send Files to the Downloads Folder…", [hooks] { hooks->sendFilesToDownloads(); })},
                {}};
        break;
    case ToolbarPart::newTab:
        item = {"New Tab", "plus", "Connect to another computer in a new tab. Hold for the address book.", true, 0,
                false, std::nullopt, [hooks] { hooks->newTab(); }};
        break;
    default: return std::nullopt;
    }
    return item;
}

// ---- Actions menu ----

MenuLabel RemoteToolbar::actionsLabel() const {
    auto v = lock();
    if (v && v->features.privacyMode) return {"Privacy Mode", "eye.slash.fill"};
    if (v && v->shown.viewOnly) return {"View Only", "hand.point.up.left"};
    return {"Actions", "bolt"};
}

Menu RemoteToolbar::actionsMenu() {
    auto v = lock();
    if (!v) return {};
    using Mode = ViewerController::Mode;
    const auto& perms = v->session.remotePermissions;
    const auto& info = v->session.remoteInfo;
    const bool controlRefused = refused(perms, "control");
    const bool win = saysWindows(info);
    auto hooks = hooks_;
    Menu m;
    m.push_back(MenuItem::button("New Connection Tab…", [hooks] { hooks->newTab(); }));
    m.push_back(MenuItem::separator());
    m.push_back(MenuItem::button("Computer Info…", [hooks] { hooks->openInfo(); }));
    m.push_back(MenuItem::button("Software Updates…", [hooks] { hooks->presentSheet(ToolbarSheet::updates); },
                                 v->mode() == Mode::screen));
    m.push_back(MenuItem::button("Notes…", [hooks] { hooks->openNotes(); }));
    // The local shortcut of a quick note, in this system's key names.
    m.push_back(MenuItem::button("Quick Note…  Ctrl+Super+N", [hooks] { hooks->quickNote(); }));
    if (!hooks->inAddressBook(v->remoteID())) {
        Menu save;
        const auto groups = hooks->addressBookGroups();
        for (const auto& [id, path] : groups)
            save.push_back(MenuItem::button(path, [hooks, id] { hooks->saveToAddressBook(id); }));
        if (!groups.empty()) save.push_back(MenuItem::separator());
        save.push_back(MenuItem::button("Without Group", [hooks] { hooks->saveToAddressBook(std::nullopt); }));
        m.push_back(MenuItem::submenu("Save to Address Book", std::move(save)));
    }
    m.push_back(MenuItem::separator());
    const bool privacy = v->features.privacyMode;
    m.push_back(MenuItem::toggle("View Only (Point, Don't Control)", v->shown.viewOnly, [this](bool on) {
        auto viewer = lock();
        if (!viewer) return;
        if (on) {
            viewer->releaseModifiers();
            if (!viewer->connect.observing) count("view_only");
        }
        viewer->shown.viewOnly = on;
        published(*viewer, "viewOnly");
        viewer->sendToRemote({{"t", "viewonly"}, {"on", on}});
    }));
    m.push_back(MenuItem::toggle(
        "Block Customer's Keyboard and Mouse", v->features.customerInputBlocked || privacy,
        [w = viewer_](bool on) {
            if (auto viewer = w.lock()) viewer->setInputBlocking(on);
        },
        !(privacy || refused(perms, "privacy") || controlRefused)));
    auto privacyItem = MenuItem::toggle(
        "Privacy Mode: Customer's Monitor Turns Black", privacy,
        [w = viewer_](bool on) {
            if (auto viewer = w.lock()) viewer->setPrivacyMode(on);
        },
        !(refused(perms, "privacy") || controlRefused));
    privacyItem.help = "Nobody near the remote computer sees what you do. You keep seeing its screen.";
    m.push_back(std::move(privacyItem));
    if (v->features.customerInputBlocked || privacy)
        m.push_back(MenuItem::note("The customer can take back control with Esc ×3."));
    if (auto denied = deniedPermissionNames(perms); !denied.empty())
        m.push_back(MenuItem::note("Not allowed by the customer: " + denied));
    m.push_back(MenuItem::separator());
    if (v->shown.canLogInAtLoginWindow && v->mode() == Mode::screen)
        m.push_back(MenuItem::button("Log In User…", [hooks] { hooks->logInUser(); }, !controlRefused));
    if (v->shown.canShareScreenAsUser && v->mode() == Mode::screen)
        m.push_back(MenuItem::button("Screen Sharing as a User…", [hooks] { hooks->screenSharingAsUser(); },
                                     !controlRefused));
    m.push_back(MenuItem::button("Invite Colleague…", [this, hooks] {
        count("invite_colleague");
        hooks->presentSheet(ToolbarSheet::invite);
    }));
    m.push_back(MenuItem::button("Show My Screen to the Customer (Switch Sides)", [hooks] { hooks->switchSides(); }));
    const bool restartRefused = controlRefused || refused(perms, "restart");
    m.push_back(MenuItem::button(restartItemTitle(info), [this] { confirmRestart(); }, !restartRefused));
    if (info && info->isWindows() && detailIsTrue(info, "safe_mode")) {
        m.push_back(MenuItem::button(detailIsTrue(info, "in_safe_mode") ? "Restart Normally…" : "Restart in Safe Mode…",
                                     [this] { confirmSafeModeRestart(); }, !restartRefused));
    }
    auto diag = MenuItem::button(
        win ? "Get Diagnostics from Remote Computer" : "Get Diagnostics from Remote Mac",
        [this] {
            count("remote_diagnostics");
            if (auto viewer = lock()) viewer->sendToRemote({{"t", "diag-request"}});
        },
        !controlRefused);
    diag.help = win ? "The remote computer sends its Kestrelon log to the server; you get a reference for support"
                    : "The remote Mac sends its Kestrelon log to the server; you get a reference for support";
    m.push_back(std::move(diag));
    if (hooks->isOperator()) {
        const bool screen = v->mode() == Mode::screen;
        Menu debug;
        debug.push_back(MenuItem::button("Color Test…", [hooks] { hooks->openColorTest(); }, !controlRefused && screen));
        debug.push_back(MenuItem::button(
            "Measure Color at a Point…",
            [w = viewer_, hooks] {
                auto viewer = w.lock();
                if (!viewer) return;
                const bool earlier = viewer->shown.measuringColor;
                viewer->shown.measuringColor = true;
                published(*viewer, "measuringColor");
                hooks->setColorPicking(earlier);
            },
            screen));
        debug.push_back(MenuItem::toggle(
            "Show Tile Updates", v->picture.showTileUpdates,
            [w = viewer_](bool on) {
                if (auto viewer = w.lock()) viewer->setShowTileUpdates(on);
            },
            v->picture.screenCodec));
        m.push_back(MenuItem::submenu("Debug", std::move(debug)));
    }
    return m;
}

void RemoteToolbar::confirmRestart() {
    auto v = lock();
    if (!v) return;
    auto q = restartQuestion(v->session.remoteInfo, v->session.remotePermissions, v->session.accessKey.has_value());
    const int answer = hooks_->ask(q.question);
    // The question ran modally: the session may have ended meanwhile.
    v = lock();
    if (!v) return;
    switch (answerRestart(q, answer)) {
    case RestartAnswer::restart: v->restartRemote(false); break;
    case RestartAnswer::loginWindowFirst: v->allowLoginWindowAccess(); break;
    case RestartAnswer::nothing: break;
    }
}

void RemoteToolbar::confirmSafeModeRestart() {
    auto v = lock();
    if (!v) return;
    auto q = safeModeQuestion(v->session.remoteInfo);
    if (hooks_->ask(q.question) != 0) return;
    if (auto viewer = lock()) viewer->restartRemote(!q.inSafeMode);
}

}  // namespace kn
