#include "app/ui/dock_menu.h"

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <set>

namespace kn::ui {

std::vector<DockMenuItem> dockMenuItems(const std::vector<DockEntry>& entries,
                                        const std::function<bool(const std::string&)>& hasOpenSession) {
    std::vector<DockEntry> recent;
    for (const auto& entry : entries)
        if (entry.lastConnected) recent.push_back(entry);
    std::stable_sort(recent.begin(), recent.end(),
                     [](const DockEntry& a, const DockEntry& b) { return *a.lastConnected > *b.lastConnected; });
    std::set<std::string> seen;
    std::erase_if(recent, [&](const DockEntry& e) { return !seen.insert(e.remoteID).second; });

    std::vector<DockMenuItem> items;
    if (!recent.empty()) {
        items.push_back({DockMenuItem::Kind::heading, "Recent Computers", false, false, std::nullopt});
        for (size_t i = 0; i < recent.size() && i < kDockRecentLimit; ++i) {
            bool open = hasOpenSession && hasOpenSession(recent[i].remoteID);
            items.push_back({DockMenuItem::Kind::computer, recent[i].title, open, true, recent[i]});
        }
        items.push_back({DockMenuItem::Kind::separator, "", false, true, std::nullopt});
    }
    items.push_back({DockMenuItem::Kind::newConnection, "New Connection\u2026", false, true, std::nullopt});
    return items;
}

void openDockEntry(const DockMenuSources& sources, const DockEntry& entry) {
    if (sources.activate) sources.activate();
    // The listed entry's own password: a computer saved twice may hold a different password in each.
    std::optional<std::string> password;
    if (sources.savedPassword) password = sources.savedPassword(entry.id);
    if (sources.connect) sources.connect(entry.remoteID, entry.profileID, std::move(password));
}

void runDockMenuItem(const DockMenuSources& sources, const DockMenuItem& item) {
    switch (item.kind) {
    case DockMenuItem::Kind::computer:
        if (item.entry) openDockEntry(sources, *item.entry);
        break;
    case DockMenuItem::Kind::newConnection:
        if (sources.activate) sources.activate();
        if (sources.showMain) sources.showMain();
        break;
    default:
        break;
    }
}

void fillDockMenu(QMenu* menu, const DockMenuSources& sources) {
    menu->clear();
    std::vector<DockEntry> entries;
    if (sources.entries) entries = sources.entries();
    for (auto& item : dockMenuItems(entries, sources.hasOpenSession)) {
        if (item.kind == DockMenuItem::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (item.kind == DockMenuItem::Kind::computer) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (item.kind == DockMenuItem::Kind::heading) continue;
        // The item's handler holds its own copy of the entry for as long as the menu keeps the item.
        QObject::connect(action, &QAction::triggered, action,
                         [sources, item = std::move(item)] { runDockMenuItem(sources, item); });
    }
}

}  // namespace kn::ui
