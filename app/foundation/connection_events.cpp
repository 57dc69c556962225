#include "app/foundation/connection_events.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/netwatch/path_monitor.h"
#include "platform/netwatch/wifi.h"
#include "platform/power/power_events.h"

namespace kn {
namespace {

constexpr auto kKeep = std::chrono::seconds(300);
constexpr std::size_t kMaxEntries = 300;

std::string timeText(dispatch::WallTime time) {
    auto since = time.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
    std::time_t t = secs.count();
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(millis));
    return text;
}

const char* typeName(NetworkPath::InterfaceType type) {
    switch (type) {
    case NetworkPath::InterfaceType::wifi: return "Wi-Fi";
    case NetworkPath::InterfaceType::ethernet: return "Ethernet";
    case NetworkPath::InterfaceType::cellular: return "cellular";
    case NetworkPath::InterfaceType::loopback: return "loopback";
    case NetworkPath::InterfaceType::other: return "other";
    case NetworkPath::InterfaceType::unknown: break;
    }
    return "?";
}

NetworkPath toNetworkPath(const netwatch::Path& path) {
    NetworkPath out;
    out.status = path.status == netwatch::PathStatus::satisfied ? NetworkPath::Status::satisfied
                                                               : NetworkPath::Status::unsatisfied;
    for (auto& i : path.interfaces) {
        NetworkPath::InterfaceType type = NetworkPath::InterfaceType::other;
        switch (i.type) {
        case netwatch::InterfaceType::wifi: type = NetworkPath::InterfaceType::wifi; break;
        case netwatch::InterfaceType::ethernet: type = NetworkPath::InterfaceType::ethernet; break;
        case netwatch::InterfaceType::cellular: type = NetworkPath::InterfaceType::cellular; break;
        case netwatch::InterfaceType::loopback: type = NetworkPath::InterfaceType::loopback; break;
        case netwatch::InterfaceType::other: type = NetworkPath::InterfaceType::other; break;
        }
        out.interfaces.push_back({i.name, type});
    }
    return out;
}

std::optional<WifiState> currentWifiState() {
    auto wifi = netwatch::currentWifi();
    if (!wifi) return std::nullopt;
    return WifiState{wifi->interfaceName, wifi->powerOn, wifi->rssi, wifi->noise, wifi->transmitRate, wifi->channel};
}

}  // namespace

ConnectionEvents& ConnectionEvents::shared() {
    // Made once and kept for the life of the process, with the watchers that feed it.
    static ConnectionEvents* events = [] {
        auto* log = new ConnectionEvents(currentWifiState);
        static netwatch::PathMonitor monitor("kestrelon.connection-events");
        monitor.start([log](const netwatch::Path& path) { log->pathUpdated(toNetworkPath(path)); });
        // The sleep and display watchers live on the main thread, where their bus and display answer.
        dispatch::mainQueue().async([log] {
            static PowerEvents power;
            power.onWillSleep = [log] { log->systemEvent(SystemEvent::willSleep); };
            power.onDidWake = [log] { log->systemEvent(SystemEvent::didWake); };
            power.onDisplaysDidSleep = [log] { log->systemEvent(SystemEvent::displaysDidSleep); };
            power.onDisplaysDidWake = [log] { log->systemEvent(SystemEvent::displaysDidWake); };
            power.start();
        });
        return log;
    }();
    return *events;
}

ConnectionEvents::ConnectionEvents(WifiSource wifi) : wifi_(std::move(wifi)) {}

void ConnectionEvents::add(std::string text) {
    auto now = dispatch::wallNow();
    std::lock_guard guard(lock_);
    events_.push_back({now, std::move(text)});
    auto firstKept = std::find_if(events_.begin(), events_.end(), [&](const Entry& e) { return e.time >= now - kKeep; });
    events_.erase(events_.begin(), firstKept);
    if (events_.size() > kMaxEntries) events_.erase(events_.begin(), events_.end() - kMaxEntries);
}

std::vector<std::pair<std::string, std::string>> ConnectionEvents::recentLines(double seconds) const {
    auto since = dispatch::wallNow() -
                 std::chrono::duration_cast<dispatch::WallTime::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard guard(lock_);
    for (auto& e : events_)
        if (e.time >= since) out.emplace_back(timeText(e.time), e.text);
    return out;
}

std::string ConnectionEvents::describe(const NetworkPath& path) {
    switch (path.status) {
    case NetworkPath::Status::unsatisfied: return "no network (unsatisfied)";
    case NetworkPath::Status::requiresConnection: return "no network (requiresConnection)";
    case NetworkPath::Status::satisfied: break;
    }
    std::string out;
    for (auto& i : path.interfaces) {
        if (!out.empty()) out += ", ";
        out += i.name + " (" + typeName(i.type) + ")";
    }
    return out;
}

void ConnectionEvents::pathUpdated(const NetworkPath& path) {
    std::string description = describe(path);
    std::optional<std::string> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(lastPath_, description);
    }
    // The first path after the start is the starting point, not a change.
    if (previous && *previous != description) add("network: " + description);
}

void ConnectionEvents::systemEvent(SystemEvent event) {
    switch (event) {
    case SystemEvent::willSleep: add("going to sleep"); break;
    case SystemEvent::didWake: add("woke up"); break;
    case SystemEvent::displaysDidSleep: add("display asleep"); break;
    case SystemEvent::displaysDidWake: add("display awake"); break;
    }
}

std::string ConnectionEvents::wifiLine() const {
    std::vector<std::string> parts;
    if (wifi_)
        if (auto w = wifi_(); w && w->powerOn) {
            std::string part = "Wi-Fi " + (w->interfaceName.empty() ? std::string("?") : w->interfaceName);
            if (w->rssi != 0) {
                part += ": signal " + std::to_string(w->rssi) + " dBm, noise " + std::to_string(w->noise) + " dBm, " +
                        std::to_string(static_cast<long long>(std::trunc(w->transmitRate))) + " Mbit/s";
                if (w->channel) part += ", channel " + std::to_string(*w->channel);
            } else {
                part += ": not connected";
            }
            parts.push_back(std::move(part));
        }
    {
        std::lock_guard guard(lock_);
        parts.push_back("interfaces: " + lastPath_.value_or("?"));
    }
    std::string out;
    for (auto& p : parts) {
        if (!out.empty()) out += " \u00b7 ";
        out += p;
    }
    return out;
}

}  // namespace kn
