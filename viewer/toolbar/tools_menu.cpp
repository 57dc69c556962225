// The Tools menu and the drawing controls.
#include "connect/signaling_client.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
struct Tool {
    const char* raw;
    const char* name;
    const char* listSymbol;
    const char* itemSymbol;
};
constexpr Tool kTools[] = {{"pen", "Pen", "pencil.tip", "pencil.tip"},
                           {"arrow", "Arrow", "arrow.up.right", "arrow.up.right"},
                           {"rectangle", "Rectangle", "rectangle", "rectangle"},
                           {"circle", "Circle", "circle", "circle"},
                           {"eraser", "Eraser", "eraser", "eraser.fill"}};

void published(ViewerController& v, const char* property) {
    if (v.onChange) v.onChange(property);
}
}  // namespace

MenuLabel RemoteToolbar::toolsLabel() const {
    auto v = lock();
    if (v && v->services.recorder && v->services.recorder->isRecording()) return {"Recording", "record.circle"};
    if (v && v->vpn.state.kind == VPNState::Kind::on) return {"VPN", "network"};
    return {"Tools", "wrench.and.screwdriver"};
}

MenuLabel RemoteToolbar::drawingLabel() const {
    auto v = lock();
    std::string symbol = "pencil.tip";
    if (v)
        for (const auto& t : kTools)
            if (v->shown.annotationTool == t.raw) symbol = t.itemSymbol;
    return {"Drawing", symbol};
}

void RemoteToolbar::stopDrawing() {
    auto v = lock();
    if (!v) return;
    const bool earlier = v->shown.annotating;
    v->shown.annotating = false;
    published(*v, "annotating");
    hooks_->annotatingChanged(earlier);
}

Menu RemoteToolbar::drawingControls() {
    auto v = lock();
    if (!v) return {};
    const auto& s = v->shown;
    auto hooks = hooks_;
    std::weak_ptr<ViewerController> weak = v;
    Menu m;
    m.push_back(MenuItem::section("Tool"));
    for (const auto& t : kTools)
        m.push_back(MenuItem::choice("tool", t.name, s.annotating && s.annotationTool == t.raw, [weak, hooks, raw = std::string(t.raw)] {
            auto viewer = weak.lock();
            if (!viewer) return;
            viewer->shown.annotationTool = raw;
            const bool earlier = viewer->shown.annotating;
            viewer->shown.annotating = true;
            published(*viewer, "annotating");
            hooks->annotatingChanged(earlier);
        }));
    m.push_back(MenuItem::section("Color"));
    for (const auto& [name, hex] : annotationColors())
        m.push_back(MenuItem::choice("color", name, s.annotationColor == hex, [weak, hex] {
            if (auto viewer = weak.lock()) {
                viewer->shown.annotationColor = hex;
                published(*viewer, "annotationColor");
            }
        }));
    m.push_back(MenuItem::separator());
    m.push_back(MenuItem::toggle("Fade Out After a Few Seconds", v->session.settings.annotationsFade, [weak](bool on) {
        if (auto viewer = weak.lock()) {
            viewer->session.settings.annotationsFade = on;
            published(*viewer, "annotationsFade");
        }
    }));
    m.push_back(MenuItem::button("Remove Last Drawing", [hooks] { hooks->removeLastDrawing(); }, s.strokeCount > 0));
    m.push_back(MenuItem::button("Clear Drawings", [hooks] { hooks->clearDrawings(); }, s.strokeCount > 0));
    return m;
}

Menu RemoteToolbar::drawingMenu() {
    auto v = lock();
    if (!v) return {};
    Menu m = drawingControls();
    if (v->shown.annotating) {
        m.push_back(MenuItem::separator());
        m.push_back(MenuItem::button("Stop Drawing", [this] { stopDrawing(); }));
    }
    return m;
}

Menu RemoteToolbar::toolsMenu() {
    auto v = lock();
    if (!v) return {};
    const auto& perms = v->session.remotePermissions;
    const auto& info = v->session.remoteInfo;
    const bool win = saysWindows(info);
    const bool control = refused(perms, "control");
    auto hooks = hooks_;
    Menu m;
    m.push_back(MenuItem::submenu("Draw on the Screen", drawingMenu(), !refused(perms, "annotate")));
    m.push_back(MenuItem::separator());
    m.push_back(MenuItem::button("Take Screenshot", [hooks] { hooks->takeScreenshot(); }));
    m.push_back(MenuItem::button("Copy Text from Screen…", [hooks] { hooks->copyTextFromScreen(); }));
    m.push_back(MenuItem::button("AI Assistant", [hooks] { hooks->toggleAssistant(); }));
    const bool recording = v->services.recorder && v->services.recorder->isRecording();
    if (recording && (v->features.recordingRequiredHere || hooks->teamRecordsSessions())) {
        m.push_back(MenuItem::button("Recording – Required by Your Team", {}, false));
    } else {
        m.push_back(MenuItem::button(recording ? "Stop Recording" : "Record Session", withViewer([](ViewerController& viewer) {
                                         viewer.toggleRecording();
                                     })));
    }
    m.push_back(MenuItem::separator());
    const bool terminal = control || refused(perms, "terminal");
    m.push_back(MenuItem::button("Terminal…", [hooks] { hooks->openTerminal(); }, !terminal));
    if (info && info->hasAppVersion(win ? "0.20.57" : "0.20.232") && !v->shown.sharedTerminals.empty()) {
        Menu join;
        for (const auto& t : v->shown.sharedTerminals)
            join.push_back(MenuItem::button(
                t.number < 2 ? "Terminal of " + t.owner : "Terminal " + std::to_string(t.number) + " of " + t.owner,
                [hooks, key = t.key] { hooks->joinTerminal(key); }));
        m.push_back(MenuItem::submenu("Join Terminal", std::move(join), !terminal));
    }
    m.push_back(MenuItem::button(
        "TCP Tunnels…",
        [this, hooks] {
            if (auto viewer = lock()) viewer->requestSystemInfo();
            hooks->presentSheet(ToolbarSheet::tunnels);
        },
        !(control || refused(perms, "tunnel"))));
    m.push_back(MenuItem::button("Telnet…", [hooks] { hooks->openTelnet(); }, !control));
    m.push_back(MenuItem::button("Email Check…", [hooks] { hooks->openMailCheck(); }, !control));
    const std::string id = v->remoteID(), name = info ? info->computer : groupedID(v->remoteID());
    m.push_back(MenuItem::button("Run Task or Script…", [hooks, id, name] { hooks->runScripts(id, name); }, !terminal));
    const bool oldWindows = info && win && !info->hasAppVersion("0.20.18");
    m.push_back(MenuItem::button(win ? "Manage Computer…" : "Manage Mac…", [hooks] { hooks->openManage(); },
                                 !(control || oldWindows)));
    m.push_back(MenuItem::button("Remote Web Browser", [hooks] { hooks->openBrowser(); },
                                 !control && remoteBrowserSupported(info)));
    m.push_back(MenuItem::separator());
    for (auto& item : vpnSection()) m.push_back(std::move(item));
    return m;
}

}  // namespace kn
