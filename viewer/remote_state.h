#pragma once
// What the host tells the technician about the remote computer while a session runs: its details and
// health, its pointer and focus, what its screen and privacy curtain are doing, and the few session
// values the in-session message handlers keep (viewer_messages.h). Published values are read by the
// session window and toolbar; whoever writes one calls the controller's onChange with its name.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connect/terminal_compression.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// One section of the remote computer's system details, filed under a tab.
struct RemoteInfoSection {
    std::string tab;
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
    bool operator==(const RemoteInfoSection&) const = default;
};

struct SystemWarning {
    std::string level;  // "critical", "warning" or anything else (information)
    std::string text;
    bool operator==(const SystemWarning&) const = default;
};

// The remote pointer's picture: PNG bytes whose header was checked (the view decodes them), and its
// size and hot spot as the host gave them.
struct RemoteCursorImage {
    std::string png;
    std::uint32_t pixelsWide = 0, pixelsHigh = 0;
    double w = 0, h = 0, hotX = 0, hotY = 0;
};

struct RemoteState {
    std::optional<Json> health;  // published: the host's health values as sent (without "t")
    bool systemInfoPartial = false;              // published
    std::vector<SystemWarning> systemWarnings;  // published

    std::optional<RemoteCursorImage> cursor;  // published
    struct Point {
        double x = 0, y = 0;  // fractions of the display
        bool flag = false;
    };
    std::optional<Point> cursorPosition;     // published
    std::optional<bool> cursorByTechnician;  // none: the host does not say who moved it
    std::function<void(Point)> onCursorMoved;  // one call per "cpos"
    struct Focus {
        double x = 0, y = 0, w = 0, h = 0;
        bool flag = false;
    };
    std::optional<Focus> focus;  // published
    bool remoteHidden = false;   // published: the remote screen is hidden from the technician
    bool monitorShown = false;   // the monitor this window was opened for is shown

    // Waits for one colour sample; the first "color-test-sample" takes it out.
    std::function<void(std::optional<std::vector<std::vector<std::int64_t>>>)> remoteSample;
    // Tells the video view the picture's colour space (true: Display P3).
    std::function<void(bool)> onVideoP3;

    // When the view last followed the pointer to another display (monotonic).
    std::optional<dispatch::TimePoint> lastDisplayFollow;

    // The automatic password offer was started for the current prompt.
    bool authPromptTried = false;
    // The 30-s idle check while the session lives.
    dispatch::RepeatingTimer idleTimer;
};

// The host's answers for the technician's tools: terminals, scripts, dragged files, tunnels and the
// private network's devices. The listeners are registered and removed by the windows that own them.
struct RemoteTools {
    std::function<void(const std::string&)> onTerminalOutput;  // the session's single terminal (no id)
    std::function<void(std::int64_t)> onTerminalExit;
    std::map<std::string, std::function<void(const std::string&)>> terminalOutputs;
    std::map<std::string, std::function<void(std::int64_t)>> terminalExits;
    // Per terminal id, the decompressor of its output stream, and the terminals whose stream broke and
    // wait for a new start.
    std::map<std::string, std::unique_ptr<connect::TerminalUnpacker>> terminalUnpackers;
    std::set<std::string> terminalsOutOfStep;
    bool customerTypesInTerminal = false;  // published

    // Waits for the host's dragged files: (path, is a folder).
    std::function<void(std::vector<std::pair<std::string, bool>>)> dragQuery;
    std::map<std::string, std::function<void(const Json&)>> scriptListeners;
    std::function<void(const Json&)> onScript;

    struct TunnelDevice {
        std::string ip, name;
        bool operator==(const TunnelDevice&) const = default;
    };
    struct VPNDevice {
        std::string ip, stand;
        std::optional<std::string> name;
        std::string address;
        bool operator==(const VPNDevice&) const = default;
    };
    std::optional<std::vector<TunnelDevice>> tunnelDevices;  // published
    std::optional<std::vector<VPNDevice>> vpnDevices;        // published
};

}  // namespace kn
