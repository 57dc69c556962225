// The Keys menu: what the technician cannot type through the picture.
#include "connect/signaling_client.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
struct Combination {
    const char* title;
    const char* code;
    bool shift, control, alt, meta;
};
constexpr Combination kWindows[] = {
    {"Ctrl + Shift + Esc (Task Manager)", "Escape", true, true, false, false},
    {"Win + R", "KeyR", false, false, false, true},
    {"Win + L (lock)", "KeyL", false, false, false, true},
    {"Alt + Tab", "Tab", false, false, true, false},
    {"Alt + F4", "F4", false, false, true, false},
};
constexpr Combination kMac[] = {
    {"Cmd + Tab", "Tab", false, false, false, true},
    {"Cmd + Space", "Space", false, false, false, true},
};
}  // namespace

Menu RemoteToolbar::macKeyCombinations(bool withForceQuit) {
    Menu m;
    for (const auto& c : kMac)
        m.push_back(MenuItem::button(c.title, withViewer([c](ViewerController& v) {
                                         v.pressRemoteKey(c.code, c.shift, c.control, c.alt, c.meta);
                                     })));
    if (withForceQuit) {
        auto v = lock();
        const bool controlRefused = v && refused(v->session.remotePermissions, "control");
        m.push_back(MenuItem::button("Force Quit Apps… (⌘⌥⎋)", [this] { forceQuit(); }, !controlRefused));
    }
    return m;
}

Menu RemoteToolbar::windowsKeyCombinations() {
    Menu m;
    for (const auto& c : kWindows)
        m.push_back(MenuItem::button(c.title, withViewer([c](ViewerController& v) {
                                         v.pressRemoteKey(c.code, c.shift, c.control, c.alt, c.meta);
                                     })));
    return m;
}

void RemoteToolbar::forceQuit() {
    auto v = lock();
    if (!v) return;
    std::weak_ptr<ViewerController> weak = v;
    auto hooks = hooks_;
    std::weak_ptr<bool> flag = showForceQuit_;
    v->askForceQuitWindow([weak, hooks, flag] {
        auto viewer = weak.lock();
        if (!viewer) return;
        viewer->shown.remoteApps.reset();
        viewer->sendToRemote({{"t", "apps-request"}});
        if (auto shown = flag.lock()) *shown = true;
        hooks->presentSheet(ToolbarSheet::forceQuit);
    });
}

Menu RemoteToolbar::spacesSection() {
    auto v = lock();
    if (!v) return {};
    using A = ViewerController::SpaceAction;
    const auto& perms = v->session.remotePermissions;
    const bool controlRefused = refused(perms, "control");
    static const std::pair<A, const char*> kActions[] = {
        {A::missionControl, "Mission Control"}, {A::appWindows, "Application Windows"}, {A::desktop, "Show Desktop"},
        {A::launchpad, "Launchpad"},           {A::left, "Space to the Left"},        {A::right, "Space to the Right"}};
    Menu m;
    m.push_back(MenuItem::section("Mission Control and Spaces"));
    for (const auto& [action, name] : kActions) {
        const bool enabled = !controlRefused && (action != A::launchpad || offered(perms, "spaces"));
        m.push_back(MenuItem::button(name, withViewer([a = action](ViewerController& viewer) { viewer.sendSpaceAction(a); }),
                                     enabled));
    }
    auto* d = defaults();
    const auto swipes = d ? d->string("trackpadSwipes").value_or("fullScreen") : std::string("fullScreen");
    if (swipes == "always") m.push_back(MenuItem::note("Also with a three-finger swipe"));
    else if (swipes != "off") m.push_back(MenuItem::note("In full screen also with a three-finger swipe"));
    return m;
}

void RemoteToolbar::typeText(const std::string& text) {
    count("type_password");
    if (auto v = lock()) v->sendToRemote({{"t", "text"}, {"s", text}});
}

Menu RemoteToolbar::passwordItems() {
    auto v = lock();
    if (!v) return {};
    const auto& info = v->session.remoteInfo;
    const std::string account = info ? info->account : std::string();
    const std::string remoteID = v->remoteID();
    const bool saved = !account.empty() && hooks_->hasSavedPassword(remoteID, account);
    const std::string computer = info ? info->computer : groupedID(remoteID);
    const bool controlRefused = refused(v->session.remotePermissions, "control");
    // A saved secret is typed only into a host that proved who it is.
    const bool verified = v->security.verification.kind() == PeerVerification::Case::verified;
    auto hooks = hooks_;
    Menu m;
    if (saved && verified)
        m.push_back(MenuItem::button("Type Password of " + account,
                                     [hooks, account, computer] { hooks->typeSavedPassword(account, computer); },
                                     !controlRefused));
    m.push_back(MenuItem::button("Type Password…", [hooks, account, computer] { hooks->askPassword(computer, account); },
                                 !controlRefused));
    m.push_back(MenuItem::button("Type Clipboard", withViewer([](ViewerController& viewer) { viewer.typeClipboardText(); }),
                                 !controlRefused));
    if (saved)
        m.push_back(MenuItem::button("Forget Saved Password of " + account,
                                     [hooks, remoteID, account] { hooks->forgetPassword(remoteID, account); }));
    return m;
}

Menu RemoteToolbar::keysMenu() {
    auto v = lock();
    if (!v) return {};
    auto append = [](Menu& to, Menu from) {
        for (auto& item : from) to.push_back(std::move(item));
    };
    Menu m;
    switch (remotePlatform(v->session.remoteInfo)) {
    case RemotePlatform::mac: {
        append(m, macKeyCombinations(true));
        m.push_back(MenuItem::separator());
        append(m, spacesSection());
        m.push_back(MenuItem::separator());
        Menu windows{MenuItem::note("For a virtual machine there")};
        append(windows, windowsKeyCombinations());
        m.push_back(MenuItem::submenu("Windows", std::move(windows)));
        break;
    }
    case RemotePlatform::windows: {
        append(m, windowsKeyCombinations());
        m.push_back(MenuItem::separator());
        Menu mac{MenuItem::note("For a virtual machine there")};
        append(mac, macKeyCombinations(false));
        m.push_back(MenuItem::submenu("Mac", std::move(mac)));
        break;
    }
    case RemotePlatform::unknown:
        append(m, macKeyCombinations(true));
        m.push_back(MenuItem::separator());
        append(m, windowsKeyCombinations());
        break;
    }
    const auto macros = hooks_->macros();
    if (!macros.empty()) {
        m.push_back(MenuItem::separator());
        for (const auto& macro : macros) {
            std::string title = macro.kind == KeyMacro::Kind::text ? "Type: " + macro.name
                                                                   : macro.name + "  " + macroKeysLabel(macro);
            m.push_back(MenuItem::button(title, [this, macro] {
                auto viewer = lock();
                if (!viewer) return;
                count("macro");
                if (macro.kind == KeyMacro::Kind::keys)
                    viewer->pressRemoteKey(macro.code, macro.shift, macro.control, macro.alt, macro.meta);
                else
                    viewer->sendToRemote({{"t", "text"}, {"s", macro.text}});
            }));
        }
    }
    m.push_back(MenuItem::separator());
    append(m, passwordItems());
    m.push_back(MenuItem::separator());
    auto hooks = hooks_;
    m.push_back(MenuItem::button("Edit Key Combinations…", [hooks] { hooks->openSettings("keyboard"); }));
    return m;
}

}  // namespace kn
