#include "app/mainwindow/status_item.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "connect/signaling_client.h"

namespace kn {
namespace {

std::optional<std::string> frontSessionText(const StatusFacts& f) {
    const StatusFacts::TechnicianSession* chosen = nullptr;
    for (const auto& v : f.viewers) {
        if (v.elapsed <= 0) continue;
        if (v.front) return durationText(f.showsSeconds, v.elapsed);
        chosen = &v;
    }
    if (!chosen) return std::nullopt;
    return durationText(f.showsSeconds, chosen->elapsed);
}

MenuRow item(std::string title, std::function<void()> action, bool enabled = true) {
    MenuRow r;
    r.title = std::move(title);
    r.enabled = enabled && static_cast<bool>(action);
    r.action = std::move(action);
    return r;
}
MenuRow label(std::string title) { return MenuRow{std::move(title), false, false, {}, {}}; }
MenuRow separator() { return MenuRow{{}, false, true, {}, {}}; }
MenuRow submenu(std::string title, std::vector<MenuRow> rows) { return MenuRow{std::move(title), true, false, {}, std::move(rows)}; }

}  // namespace

std::string durationText(bool withSeconds, double seconds) {
    long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    long long h = s / 3600, m = (s / 60) % 60;
    if (withSeconds) return fmt::format("{}:{:02}:{:02}", h, m, s % 60);
    return fmt::format("{}:{:02}", h, m);
}

StatusLook statusLook(const StatusFacts& f) {
    StatusLook look;
    look.symbol = !f.noticed.empty() || !f.viewers.empty() ? "display.and.arrow.down" : "display";
    look.badge = static_cast<int>(f.noticed.size());
    std::vector<std::string> parts;
    if (f.vpnOn) parts.push_back("VPN");
    std::optional<std::string> time = f.showsTime ? frontSessionText(f) : std::nullopt;
    if (time) parts.push_back(*time);
    for (std::size_t i = 0; i < parts.size(); ++i) look.title += (i ? " · " : "") + parts[i];
    if (f.vpnOn)
        look.tooltip = "Kestrelon – a private network (VPN) with this computer is on";
    else if (f.noticed.size() == 1)
        look.tooltip = "Kestrelon – " + f.noticed[0].technician + " is connected to this computer";
    else if (f.noticed.size() > 1)
        look.tooltip = "Kestrelon – " + std::to_string(f.noticed.size()) + " technicians are connected to this computer";
    else
        look.tooltip = "Kestrelon";
    if (!look.title.empty()) look.tooltip += "\n" + look.title;
    look.clockRuns = time.has_value();
    look.clockInterval = std::chrono::seconds(f.showsSeconds ? 1 : 10);
    return look;
}

std::string statusMenuLine(const StatusFacts& f) {
    if (!f.noticed.empty())
        return f.noticed.size() == 1 ? "1 session active" : std::to_string(f.noticed.size()) + " sessions active";
    switch (f.status) {
    case StatusFacts::Status::connecting: return "Connecting…";
    case StatusFacts::Status::online: return f.unattendedEnabled ? "Ready · unattended access on" : "Ready";
    case StatusFacts::Status::offline: return "Offline";
    }
    return "Connecting…";
}

std::vector<MenuRow> statusMenu(const StatusFacts& f, const StatusActions& a) {
    std::vector<MenuRow> rows;
    rows.push_back(label(f.hostID.empty() ? "Kestrelon" : "ID " + groupedID(f.hostID)));
    rows.push_back(label(statusMenuLine(f)));
    if (!f.viewers.empty()) rows.push_back(separator());
    for (std::size_t i = 0; i < f.viewers.size(); ++i) {
        const auto& v = f.viewers[i];
        std::string title = v.computer;
        if (v.connected) title += " — " + durationText(f.showsSeconds, v.elapsed);
        std::vector<MenuRow> sub;
        sub.push_back(item("Show", a.showViewer ? std::function<void()>([a, i] { a.showViewer(i); }) : nullptr));
        sub.push_back(item("End Session", a.endViewer ? std::function<void()>([a, i] { a.endViewer(i); }) : nullptr));
        rows.push_back(submenu(std::move(title), std::move(sub)));
    }
    if (!f.noticed.empty()) {
        rows.push_back(separator());
        if (std::any_of(f.noticed.begin(), f.noticed.end(), [](const auto& s) { return s.screen; }) && a.setScreenHidden)
            rows.push_back(item(f.screenHidden ? "Show My Screen" : "Hide My Screen",
                                [a, hidden = f.screenHidden] { a.setScreenHidden(!hidden); }));
        for (std::size_t i = 0; i < f.noticed.size(); ++i) {
            const auto& s = f.noticed[i];
            if (s.connectedFor) rows.push_back(label(s.technician + " — connected for " + durationText(false, *s.connectedFor)));
            if (s.vpnLocal && s.vpnRemote)
                rows.push_back(label("Private network: this computer " + *s.vpnLocal + " · " + *s.vpnRemote));
            rows.push_back(item("End session with " + s.technician,
                                a.endHostSession ? std::function<void()>([a, i] { a.endHostSession(i); }) : nullptr));
        }
    }
    rows.push_back(separator());
    rows.push_back(item("New Connection…", a.showMain));
    std::vector<const StatusFacts::SavedComputer*> recent;
    for (const auto& c : f.saved)
        if (c.lastConnected) recent.push_back(&c);
    std::stable_sort(recent.begin(), recent.end(), [](auto* x, auto* y) { return *x->lastConnected > *y->lastConnected; });
    if (recent.size() > 8) recent.resize(8);
    if (!recent.empty()) {
        std::vector<MenuRow> sub;
        for (auto* c : recent)
            sub.push_back(item(c->title, a.openConnectLink ? std::function<void()>([a, link = "kestrelon://connect/" + c->remoteID] {
                                                                 a.openConnectLink(link);
                                                             })
                                                           : nullptr));
        rows.push_back(submenu("Recent Computers", std::move(sub)));
    }
    rows.push_back(separator());
    rows.push_back(item("Open Kestrelon", a.openApp));
    rows.push_back(item("Session Log", a.showLog));
    rows.push_back(item("Copy ID", a.copyID ? std::function<void()>([a, id = f.hostID] { a.copyID(id); }) : nullptr,
                        !f.hostID.empty()));
    rows.push_back(separator());
    rows.push_back(item("Settings…", a.openSettings));
    rows.push_back(item("Check for Updates…", a.checkForUpdates));
    rows.push_back(separator());
    rows.push_back(item("Quit Kestrelon", a.quit));
    return rows;
}

}  // namespace kn
