#include "viewer/toolbar/health_check.h"

#include <chrono>
#include <cmath>

#include "app/notices/release_info.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr auto kTick = std::chrono::seconds(30);

double wallSeconds() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

// Seconds since 1970 a clock can stand for: later than 1970 and before the year 5000.
bool usableTime(double at) { return std::isfinite(at) && at > 0 && at < 95'617'584'000.0; }

}  // namespace

namespace {

std::optional<std::string> appVersionOf(const RemoteInfo& info) {
    auto version = info.details.find("app_version");
    if (version == info.details.end()) return std::nullopt;
    const auto* text = version->second.string();
    return text ? std::optional(*text) : std::nullopt;
}

}  // namespace

std::function<std::optional<DeviceHealth>(const ViewerController&)>& remoteHealthSource() {
    static std::function<std::optional<DeviceHealth>(const ViewerController&)> source;
    return source;
}

std::optional<DeviceHealth> remoteHealth(const ViewerController& v) {
    if (auto& source = remoteHealthSource()) return source(v);
    const auto& info = v.session.remoteInfo;
    const auto version = info ? appVersionOf(*info) : std::nullopt;
    std::optional<DeviceHealth> health;
    if (v.remote.health) health = DeviceHealth::read(*v.remote.health);
    if (!health) {
        const bool call = v.mode() == ViewerController::Mode::call || !v.call.group.expired();
        // Values that say nothing still count as an answer: an empty record.
        if (v.remote.health || (version && !call)) health = DeviceHealth{};
        else return std::nullopt;
    }
    return health->withApp(version, info ? releasePlatform(*info) : std::nullopt);
}

std::shared_ptr<HealthCheck> HealthCheck::make(std::string remoteID, std::string label, bool isWindows, bool checksVersion,
                                               std::optional<HostApp> app) {
    return std::shared_ptr<HealthCheck>(new HealthCheck(std::move(remoteID), std::move(label), isWindows, checksVersion, std::move(app)));
}

HealthCheck::HealthCheck(std::string id, std::string name, bool windows, bool version, std::optional<HostApp> facts)
    : remoteID(std::move(id)), label(std::move(name)), isWindows(windows), checksVersion(version), app(std::move(facts)), title(label) {}

void HealthCheck::takeServerAnswer(const std::optional<Json>& answer, std::function<void(bool)> done) {
    auto found = [&](bool yes) {
        if (done) done(yes);
    };
    if (!answer || !answer->is_object()) return found(false);
    auto values = answer->find("health");
    auto at = answer->find("at");
    if (values == answer->end() || !values->is_object() || at == answer->end() || !at->is_number()) return found(false);
    const double seconds = at->get<double>();
    // A time no clock can show counts as none, like a time that is not positive.
    if (!usableTime(seconds)) return found(false);
    auto health = DeviceHealth::read(*values);
    if (!health) return found(false);
    apply(std::move(*health), seconds);
    found(true);
}

void HealthCheck::apply(DeviceHealth values, double at) {
    if (checksVersion && !values.appVersion && app) values = values.withApp(app->version, app->platform);
    health = std::move(values);
    asOf = at;
    publish();
    if (!ticker_.isRunning()) {
        std::weak_ptr<HealthCheck> weak = weak_from_this();
        ticker_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kTick, [weak] {
            if (auto check = weak.lock()) check->publish();
        });
    }
}

void HealthCheck::watch(const std::shared_ptr<ViewerController>& viewer) {
    watched_ = viewer;
    // The value the viewer holds now is not an answer to this check.
    watchedHealth_ = viewer ? viewer->remote.health : std::nullopt;
}

void HealthCheck::viewerChanged(const std::string& property) {
    if (property != "health") return;
    auto viewer = watched_.lock();
    if (!viewer || !viewer->remote.health || viewer->remote.health == watchedHealth_) return;
    watchedHealth_ = viewer->remote.health;
    if (auto values = DeviceHealth::read(*viewer->remote.health)) takeSessionHealth(std::move(*values), viewer);
}

void HealthCheck::takeSessionHealth(DeviceHealth values, const std::shared_ptr<ViewerController>& viewer) {
    const auto& info = viewer ? viewer->session.remoteInfo : std::nullopt;
    if (checksVersion && info) {
        auto text = appVersionOf(*info);
        if (auto platform = releasePlatform(*info); text && !text->empty() && platform) {
            values.appVersion = text;
            values.platform = platform;
        }
    }
    progress.reset();
    problem.reset();
    if (info && !info->computer.empty()) title = info->computer;
    apply(std::move(values), wallSeconds());
}

void HealthCheck::ask(const std::shared_ptr<ViewerController>& viewer) {
    asked_ = viewer;
    problem.reset();
    progress = "Asking the computer…";
    publish();
    if (viewer) viewer->sendToRemote({{"t", "health"}});
}

void HealthCheck::showConnecting() {
    problem.reset();
    progress = "Connecting to " + label + "…";
    publish();
}

void HealthCheck::fail(const std::string& message) {
    asked_.reset();
    if (!progress) return;
    progress.reset();
    problem = message;
    publish();
}

void HealthCheck::setProgress(const std::string& text) {
    if (progress == text || asking()) return;
    progress = text;
    publish();
}

void HealthCheck::sessionChanged(const std::shared_ptr<ViewerController>& viewer, const std::function<void()>& bringForward) {
    if (!viewer) return;
    using Kind = ViewerController::Phase::Kind;
    const auto& phase = viewer->session.phase;
    switch (phase.kind) {
        case Kind::waitingForConsent:
            return setProgress(isWindows ? "Waiting for someone at that computer to allow it."
                                         : "Waiting for someone at that Mac to allow it.");
        case Kind::connecting: return setProgress("Connecting to " + label + "…");
        case Kind::connected:
            if (viewer->session.remotePermissions.empty() || !viewer->session.remoteInfo)
                return setProgress("Connecting to " + label + "…");
            if (asked_.lock() != viewer) ask(viewer);
            return;
        case Kind::reconnecting: return;
        case Kind::ended:
            if (phase.endText.empty()) return;
            if (viewer->connect.needsPassword && bringForward) bringForward();
            return fail(phase.endText);
    }
}

void HealthCheck::stop() {
    ticker_.cancel();
    watched_.reset();
    watchedHealth_.reset();
}

std::optional<std::string> HealthCheck::ageText(double now) const {
    if (!asOf) return std::nullopt;
    return healthAgeText(*asOf, now);
}

}  // namespace kn
