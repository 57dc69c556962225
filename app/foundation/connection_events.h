#pragma once
// A short in-memory log of what happened to this computer's network and power in the last five
// minutes, sent to the technician when a session has trouble. Nothing is written to disk.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {

struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };
    enum class InterfaceType { wifi, ethernet, cellular, loopback, other, unknown };
    struct Interface {
        std::string name;
        InterfaceType type = InterfaceType::unknown;
    };
    Status status = Status::unsatisfied;
    std::vector<Interface> interfaces;  // the available interfaces, in the path's order
};

struct WifiState {
    std::string interfaceName;  // empty when the interface has none
    bool powerOn = false;
    int rssi = 0;
    int noise = 0;
    double transmitRate = 0;  // Mbit/s
    std::optional<int> channel;
};

class ConnectionEvents {
public:
    enum class SystemEvent { willSleep, didWake, displaysDidSleep, displaysDidWake };

    // Where the Wi-Fi state comes from; none on a computer without Wi-Fi.
    using WifiSource = std::function<std::optional<WifiState>()>;

    explicit ConnectionEvents(WifiSource wifi = {});

    // The process's log; the first use starts the watchers of the network path and of sleep and wake.
    static ConnectionEvents& shared();

    // Appends a line with the current time, keeping the last 300 seconds and at most 300 lines.
    void add(std::string text);
    // (time "HH:mm:ss.SSS", text) of the lines not older than the given seconds, oldest first.
    std::vector<std::pair<std::string, std::string>> recentLines(double seconds) const;
    // The Wi-Fi interface and the latest network path as one line.
    std::string wifiLine() const;

    // Fed by the watchers.
    void pathUpdated(const NetworkPath& path);
    void systemEvent(SystemEvent event);

    static std::string describe(const NetworkPath& path);

private:
    struct Entry {
        dispatch::WallTime time;
        std::string text;
    };
    mutable std::mutex lock_;
    std::vector<Entry> events_;
    std::optional<std::string> lastPath_;
    WifiSource wifi_;
};

}  // namespace kn
