#pragma once
// The menu of the tray icon: the computers connected to last (at most eight, a check mark on those with
// an open session) and "New Connection…". It is built anew each time it opens, from closures that
// reach the address book and the sessions; while those are not set the menu holds "New Connection…"
// alone.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace kn::ui {

// One saved computer as the menu needs it.
struct DockEntry {
    std::string id;        // the address-book entry's UUID
    std::string remoteID;
    std::string title;     // the entry's display name
    std::string profileID;
    std::optional<double> lastConnected;  // seconds since 1970
};

struct DockMenuSources {
    // The address book's entries, in the book's order.
    std::function<std::vector<DockEntry>()> entries;
    // Whether a viewer session with this remote ID is open in any phase but ended.
    std::function<bool(const std::string& remoteID)> hasOpenSession;
    // The saved password of one address-book entry (by its UUID).
    std::function<std::optional<std::string>(const std::string& entryID)> savedPassword;
    // Starts a screen session: remote ID, profile ID (the default profile when empty or unknown), password.
    std::function<void(const std::string& remoteID, const std::string& profileID, std::optional<std::string> password)>
        connect;
    // Brings the application to the front.
    std::function<void()> activate;
    // Shows the main window.
    std::function<void()> showMain;
};

struct DockMenuItem {
    enum class Kind { heading, computer, separator, newConnection };
    Kind kind;
    std::string title;
    bool checked = false;
    bool enabled = true;
    std::optional<DockEntry> entry;  // for a computer
};

inline constexpr size_t kDockRecentLimit = 8;

// The items of the menu: the most recent entry of each remote ID among those with a connection time,
// newest first (equal times keep the book's order), at most eight, under a heading that cannot be
// chosen and above a separator; then "New Connection…".
std::vector<DockMenuItem> dockMenuItems(const std::vector<DockEntry>& entries,
                                        const std::function<bool(const std::string&)>& hasOpenSession);

// The action of a computer item: activates and connects with the password saved for this very entry.
void openDockEntry(const DockMenuSources& sources, const DockEntry& entry);

// Runs the item's action.
void runDockMenuItem(const DockMenuSources& sources, const DockMenuItem& item);

// Replaces the menu's items with the present ones.
void fillDockMenu(QMenu* menu, const DockMenuSources& sources);

}  // namespace kn::ui
