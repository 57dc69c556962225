// Host-reported state as the session toolbar reads it. Input: one JSON object whose members stand for
// what the host reports ("info", "permissions", "displays", "modes", "apps", "vpn", "prompt", "note",
// "picture" and the picture numbers); each is taken into the viewer's fields with the readers' rules,
// then every toolbar model is built and each item triggered.
// Properties: nothing throws or crashes; tiles and the card's numbers are finite; every text stays
// within a bound set by the input's size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/toolbar/connection_status.h"
#include "viewer/toolbar/monitor_map.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/toolbar/vpn_panel.h"
#include "viewer/toolbar/session_sheets.h"

using namespace kn;

namespace {

std::size_t bound = 0;

void text(const std::string& s) {
    if (s.size() > bound) std::abort();
}
void mustBeFinite(double v) {
    if (!std::isfinite(v)) std::abort();
}

void visit(const Menu& menu, bool run) {
    for (const auto& item : menu) {
        text(item.title);
        text(item.help);
        visit(item.children, run);
        if (run) item.trigger();
    }
}

double number(const Json& j, const char* key, double fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}
std::string string(const Json& j, const char* key, std::string fallback = {}) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void take(ViewerController& v, const Json& j) {
    if (auto it = j.find("info"); it != j.end())
        if (auto info = RemoteInfo::fromMessage(*it)) v.session.remoteInfo = *info;
    if (auto it = j.find("permissions"); it != j.end() && it->is_object())
        for (const auto& [key, value] : it->items())
            if (value.is_boolean()) v.session.remotePermissions[key] = value.get<bool>();
    // The displays (with their modes) through the controller's own reader.
    if (auto it = j.find("displays"); it != j.end()) (void)v.takeDisplays(*it, string(j, "current", "0"));
    if (auto it = j.find("apps"); it != j.end() && it->is_array()) {
        std::vector<ViewerPublished::RemoteApp> apps;
        for (const auto& a : *it)
            if (a.is_object()) apps.push_back({static_cast<int>(std::clamp(number(a, "pid", 0), -1e9, 1e9)), string(a, "name"), std::nullopt});
        v.shown.remoteApps = apps;
    }
    if (auto it = j.find("prompt"); it != j.end() && it->is_string()) v.shown.authPrompt = it->get<std::string>();
    if (auto it = j.find("note"); it != j.end() && it->is_string()) v.security.authNote = it->get<std::string>();
    v.connect.picture = string(j, "picture", "auto");
    v.view.quality = string(j, "quality", "quality");
    v.picture.colorMode = string(j, "color", "full");
    v.picture.screenCodec = j.value("screenCodec", false) == true;
    v.view.resolution = number(j, "resolution", 2);
    v.view.zoom = number(j, "zoom", 1);
    v.view.viewMode = ViewerController::ViewMode::original;
    v.picture.codecReduction = static_cast<std::uint8_t>(std::clamp(number(j, "reduction", 0), 0.0, 7.0));
    v.remoteSound.syncAnswered = v.remoteSound.syncHeard = true;
    v.remoteSound.syncOutputDelay = number(j, "delay", 0);
    v.connect.linkVideoScale = number(j, "link", 2);
    v.connect.remoteGoneNote = string(j, "gone");
    v.connect.restarting = j.value("restarting", false) == true;
    v.connect.needsPassword = j.value("needsPassword", false) == true;
    v.limits.incomingLimit = ViewerController::limitValue(j.value("limit", Json()));
    v.setPhase({static_cast<ViewerController::Phase::Kind>(static_cast<int>(std::clamp(number(j, "phase", 2), 0.0, 4.0))),
                string(j, "end")});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto json = parsePeerJson(in.take(in.size()));
    if (!json.is_object()) return 0;
    // A title joins at most a few pieces of host text with fixed words.
    bound = 4 * size + 1024;
    fuzz::Viewer v;
    take(*v.viewer, json);
    auto hooks = std::make_shared<ToolbarHooks>();
    RemoteToolbar toolbar(v.viewer, hooks);
    for (auto part : {ToolbarPart::session, ToolbarPart::sound, ToolbarPart::display}) text(toolbar.help(part));
    text(toolbar.actionsLabel().title);
    visit(toolbar.actionsMenu(), false);
    visit(toolbar.displayMenu(), false);
    visit(toolbar.keysMenu(), false);
    visit(toolbar.remoteResolutionMenu(), false);
    visit(toolbar.toolsMenu(), false);
    visit(toolbar.soundMenu(), false);
    visit(toolbar.connectionMenu(), false);
    text(toolbar.soundLabel().title);
    for (auto part : {ToolbarPart::notes, ToolbarPart::chat, ToolbarPart::ai, ToolbarPart::files, ToolbarPart::newTab})
        if (auto item = toolbar.trailingItem(part)) {
            text(item->title);
            if (item->menu) visit(*item->menu, false);
        }

    ConnectionStatus card(v.viewer);
    auto look = card.look();
    mustBeFinite(look.backdropOpacity);
    text(look.title);
    text(look.detail.value_or(""));

    const auto monitors = readMonitors(v.viewer->view.displays);
    for (const auto& t : monitorMap(monitors, v.viewer->view.currentDisplay, 320, 150))
        for (double n : {t.centerX, t.centerY, t.width, t.height}) mustBeFinite(n);
    for (const auto& row : monitorRows(monitors, v.viewer->view.currentDisplay)) text(row.title + row.size);

    UnlockBar bar(v.viewer, [] { return true; });
    (void)bar.visible();
    text(bar.text());
    ForceQuitSheet sheet(v.viewer, [] {});
    text(sheet.title());
    if (auto it = json.find("vpn"); it != json.end() && it->is_array()) {
        std::vector<VPNNetwork> kept;
        for (const auto& n : *it) {
            auto net = VPNNetwork::fromMessage(n);
            if (!net) continue;
            net->direct = number(n, "direct", 0) > 0;
            if (number(n, "indirect", 0) > 0) net->indirect = VPNNetwork::Indirect::session;
            text(net->routeNote().value_or(""));
            kept.push_back(*net);
        }
        auto routeError = json.find("routeError");
        v.viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", std::move(kept),
                                           routeError != json.end() && routeError->is_string()
                                               ? std::optional(routeError->get<std::string>().substr(0, 200))
                                               : std::nullopt);
        v.viewer->vpn.asking = number(json, "vpnAsking", 0) > 0;
        for (bool hides : {false, true}) {
            auto panel = VPNPanel::of(*v.viewer, hides);
            text(panel.statusText);
            for (const auto& row : panel.rows) text(row.text + row.copy);
        }
        for (const auto& item : toolbar.vpnSection()) text(item.title);
    }

    // Every item run once more as a click would: nothing may fault.
    visit(toolbar.actionsMenu(), true);
    visit(toolbar.displayMenu(), true);
    visit(toolbar.keysMenu(), true);
    visit(toolbar.toolsMenu(), true);
    v.settle();
    return 0;
}
