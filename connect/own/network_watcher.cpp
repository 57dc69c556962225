#include "connect/own/network_watcher.h"

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/netwatch/path_monitor.h"
#include "platform/power/power_events.h"

namespace kn {

NetworkWatcher::NetworkWatcher(Sources sources) : sources_(std::move(sources)) {
    std::weak_ptr<bool> alive = alive_;
    if (sources_.startPath)
        sources_.startPath([this, alive](std::optional<std::string> d) {
            if (alive.lock()) pathChanged(std::move(d));
        });
    if (sources_.startPower)
        sources_.startPower(
            [this, alive] {
                if (alive.lock()) willSleep();
            },
            [this, alive] {
                if (alive.lock()) didWake();
            },
            [this, alive] {
                if (alive.lock()) displaysWoke();
            });
}

NetworkWatcher::~NetworkWatcher() = default;

NetworkWatcher& NetworkWatcher::shared() {
    static NetworkWatcher* watcher = [] {
        // Kept for the process's life, as the watcher is.
        auto* monitor = new netwatch::PathMonitor("kestrelon.network");
        auto* power = new PowerEvents();
        Sources s;
        s.startPath = [monitor](std::function<void(std::optional<std::string>)> report) {
            monitor->start([report](const netwatch::Path& path) {
                dispatch::mainQueue().async([report, d = describePath(path)] { report(d); });
            });
        };
        s.startPower = [power](std::function<void()> sleep, std::function<void()> wake, std::function<void()> screens) {
            power->onWillSleep = [sleep] { dispatch::mainQueue().async(sleep); };
            power->onDidWake = [wake] { dispatch::mainQueue().async(wake); };
            power->onDisplaysDidWake = [screens] { dispatch::mainQueue().async(screens); };
            power->start();
        };
        // The X server's DPMS state; none without an X server or DPMS, where the displays count as awake.
        s.displaysAsleep = [power] { return power->displaysAsleep(); };
        return new NetworkWatcher(std::move(s));
    }();
    return *watcher;
}

std::optional<std::string> NetworkWatcher::describePath(const netwatch::Path& path) {
    if (path.status != netwatch::PathStatus::satisfied) return std::nullopt;
    std::string out;
    for (const auto& i : path.interfaces) {
        if (!out.empty()) out += ",";
        out += i.name;
    }
    return out;
}

bool NetworkWatcher::displaysAsleep() const {
    if (!sources_.displaysAsleep) return false;
    return sources_.displaysAsleep().value_or(false);
}

void NetworkWatcher::pathChanged(std::optional<std::string> description) {
    if (!description) {
        lastPath_ = "offline";
        return;
    }
    if (!lastPath_) {
        lastPath_ = std::move(description);
        return;
    }
    if (*description == *lastPath_) return;
    log::line("Kestrelon network: " + *lastPath_ + " \u2192 " + *description);
    auto copy = handlers;
    for (auto& [key, handler] : copy)
        if (handler) handler();
    lastPath_ = std::move(description);
}

void NetworkWatcher::willSleep() { sleptAt_ = dispatch::wallNow(); }

void NetworkWatcher::didWake() {
    double asleep = 0;
    if (sleptAt_) asleep = std::chrono::duration<double>(dispatch::wallNow() - *sleptAt_).count();
    sleptAt_.reset();
    wokeInDark_ = displaysAsleep();
    log::line(fmt::format("Kestrelon network: woke after {:.0f} s asleep{}", asleep,
                          wokeInDark_ ? " with the displays asleep (sessions wait for them)" : ""));
    auto paths = handlers;
    for (auto& [key, handler] : paths)
        if (handler) handler();
    auto wakes = wakeHandlers;
    for (auto& [key, handler] : wakes)
        if (handler) handler(asleep);
}

void NetworkWatcher::displaysWoke() {
    if (!wokeInDark_ && !sleptAt_) return;
    wokeInDark_ = false;
    log::line("Kestrelon network: the displays woke after a dark wake");
    auto copy = fullWakeHandlers;
    for (auto& [key, handler] : copy)
        if (handler) handler();
}

}  // namespace kn
