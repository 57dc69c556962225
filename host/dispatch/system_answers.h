#pragma once
// Facts this computer tells a technician who asks: its system details ("sysinfo", a quick answer first,
// then the full one), its health values ("health") and its desktop picture ("get-wallpaper", for the
// technician's address book). The slow reading runs on the background queue; answers leave from the
// main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/dispatch/control_dispatcher.h"
#include "platform/crypto/crypto.h"
#include "platform/system/system_info.h"

namespace kn {

// One group of label–value rows, shown under a tab of the technician's system details.
struct SystemDetailGroup {
    std::string tab;  // "Overview", "System", "Hardware", "Storage", "Network", "Security" or "Processes"
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
};

struct SystemDetailWarning {
    std::string level;  // "info", "warning" or "critical"
    std::string text;
};

struct SystemDetails {
    std::vector<SystemDetailGroup> groups;
    std::vector<SystemDetailWarning> warnings;
};

// A display as the system details list it.
struct DisplayFact {
    std::uint32_t id = 0;
    std::string name;
    int width = 0, height = 0;
};

// What the full details need besides the system's own facts.
struct SystemFacts {
    std::string computerID;
    bool unattended = false;
    std::vector<DisplayFact> displays;
    std::optional<std::string> lang;
};

// A byte count as the details write it: below one unit "N bytes", else KB without, MB with one and GB
// and above with up to two fraction digits (units of 1000, or 1024 when binary).
std::string detailBytes(std::uint64_t count, bool binary = false);

// The "sysinfo" message: "sections" (each with "title", "tab", "rows" of [label, value]), "warnings"
// (each with "level", "text") and "partial": true only for the quick answer.
Json systemInfoMessage(const SystemDetails& details, bool partial);

// What can be read at once, and everything (which may take a while).
SystemDetails quickSystemDetails(const system::SystemInfo& info, const std::optional<std::string>& lang);
SystemDetails fullSystemDetails(const system::SystemInfo& info, const SystemFacts& facts, std::int64_t now);

// The technician's side has types of these names of its own; both sides are in one program, so this
// side's live in a namespace of their own.
namespace hostside {

// This computer's health values; absent ones are not known and do not travel.
struct DeviceHealth {
    std::optional<std::int64_t> diskFree, diskTotal;
    std::optional<int> pressure;  // 1 normal, 2 elevated, 4 critical
    std::optional<std::int64_t> boot;  // seconds since 1970
    std::optional<bool> backupOn;
    std::optional<std::int64_t> lastBackup;

    // Blocks while it reads: call it off the main queue.
    static DeviceHealth current(const system::SystemInfo& info);
    // {"t": "health", and each value that is known}.
    Json message() const;
};

}  // namespace hostside

class SystemAnswers {
public:
    struct Parts {
        // Main queue: this computer's ID, whether unattended access is on, the active displays.
        std::function<std::string()> computerID;
        std::function<bool()> unattendedEnabled;
        std::function<std::vector<DisplayFact>()> displays;
        // Off the main queue; empty: this computer's own, read through platform/system.
        std::function<SystemDetails(const std::optional<std::string>& lang)> quickDetails;
        std::function<SystemDetails(const SystemFacts&)> fullDetails;
        // The display the controller captures, and its desktop picture as JPEG bytes; the completion may
        // run on any queue (none: no picture).
        std::function<std::uint32_t()> displayID;
        std::function<void(std::uint32_t display, std::function<void(std::optional<crypto::Bytes>)>)> desktopPicture;
        // Where the slow reads run; none: a queue of its own.
        std::shared_ptr<dispatch::Queue> background;
    };

    explicit SystemAnswers(Parts parts);

    void answerSystemInfo(const Json& message, const std::shared_ptr<ControlledSession>& session);
    void answerWallpaper(const std::shared_ptr<ControlledSession>& session);
    static void sendWallpaper(const std::optional<crypto::Bytes>& jpeg, ControlledSession& session);

    void install(ControlDispatcher& dispatcher);

private:
    Parts parts_;
};

}  // namespace kn
