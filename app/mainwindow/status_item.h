#pragma once
// The tray icon's content without widgets: the symbol, the badge number, the tooltip (whose second
// line carries what a menu-bar title would: "VPN", the time of the session in front) and the rows of
// its menu, made anew from the facts each time the menu is about to open.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kn {

// "%d:%02d" of hours and minutes, or "%d:%02d:%02d" with seconds; negative times give 0:00.
std::string durationText(bool withSeconds, double seconds);

struct StatusFacts {
    enum class Status { connecting, online, offline };
    struct HostSessionFacts {
        std::string technician;                // display name
        bool screen = false;                   // the session shows the screen
        std::optional<double> connectedFor;    // seconds since it connected
        std::optional<std::string> vpnLocal, vpnRemote;
    };
    struct TechnicianSession {
        std::string computer;                  // name or grouped ID, as shown
        std::string remoteID;
        bool connected = false;
        double elapsed = 0;                    // seconds connected so far
        bool front = false;                    // its window was last made key
    };
    struct SavedComputer {
        std::string title, remoteID;
        std::optional<std::chrono::system_clock::time_point> lastConnected;
    };
    std::string hostID;
    Status status = Status::connecting;
    bool unattendedEnabled = false;
    bool screenHidden = false;
    bool vpnOn = false;
    std::vector<HostSessionFacts> noticed;     // the host sessions that are shown, in order
    std::vector<TechnicianSession> viewers;
    std::vector<SavedComputer> saved;          // in address-book order
    bool showsTime = true, showsSeconds = false;
};

struct StatusLook {
    std::string symbol;      // "display" or "display.and.arrow.down"
    int badge = 0;           // the number of noticed sessions painted on the icon
    std::string title;       // "", or the parts joined by " · "
    std::string tooltip;     // first line, then the title on a second line when there is one
    bool clockRuns = false;
    std::chrono::seconds clockInterval{10};
};
StatusLook statusLook(const StatusFacts& facts);

// The second row of the menu.
std::string statusMenuLine(const StatusFacts& facts);

struct MenuRow {
    std::string title;
    bool enabled = false;
    bool separator = false;
    std::function<void()> action;
    std::vector<MenuRow> submenu;
};

struct StatusActions {
    std::function<void()> showMain, openApp, showLog, openSettings, checkForUpdates, quit;
    std::function<void(const std::string&)> copyID;
    std::function<void(bool hidden)> setScreenHidden;
    std::function<void(std::size_t noticedIndex)> endHostSession;
    std::function<void(std::size_t viewerIndex)> showViewer, endViewer;
    std::function<void(const std::string& link)> openConnectLink;
};
std::vector<MenuRow> statusMenu(const StatusFacts& facts, const StatusActions& actions);

}  // namespace kn
