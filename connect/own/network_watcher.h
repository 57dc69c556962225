#pragma once
// The application's one watcher of the network path and of system sleep and wake. Owners put closures
// into its three tables under keys of their own and are called on the main thread: when the path
// changes (and at every wake), when the system wakes (with the seconds asleep), and when the displays
// wake after a dark wake. It posts no notifications. Every field is touched on the main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

namespace netwatch {
struct Path;
}

class NetworkWatcher {
public:
    // Where the events come from; the program's are the netlink path monitor and logind with DPMS.
    struct Sources {
        // Starts path reports (each a description, none for an unusable path), on the main queue.
        std::function<void(std::function<void(std::optional<std::string>)>)> startPath;
        // Starts sleep and wake reports on the main queue: will-sleep, did-wake, displays-did-wake.
        std::function<void(std::function<void()>, std::function<void()>, std::function<void()>)> startPower;
        // Whether every display sleeps; none when that cannot be read (no X server, no DPMS).
        std::function<std::optional<bool>()> displaysAsleep;
    };

    explicit NetworkWatcher(Sources sources);
    ~NetworkWatcher();
    // Made on first use, with the program's sources; lives until the process ends.
    static NetworkWatcher& shared();

    // The names of a satisfied path's interfaces joined by ","; none for any other status.
    static std::optional<std::string> describePath(const netwatch::Path& path);

    std::map<std::string, std::function<void()>> handlers;
    std::map<std::string, std::function<void(double)>> wakeHandlers;
    std::map<std::string, std::function<void()>> fullWakeHandlers;

    const std::optional<std::string>& lastPath() const { return lastPath_; }
    const std::optional<dispatch::WallTime>& sleptAt() const { return sleptAt_; }
    bool wokeInDark() const { return wokeInDark_; }
    // False when the displays cannot be read, so that a headless computer never waits for them.
    bool displaysAsleep() const;

    void pathChanged(std::optional<std::string> description);
    void willSleep();
    void didWake();
    void displaysWoke();

private:
    Sources sources_;
    std::optional<std::string> lastPath_;
    std::optional<dispatch::WallTime> sleptAt_;
    bool wokeInDark_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
