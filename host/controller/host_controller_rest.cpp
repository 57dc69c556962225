// The link's rest while nobody needs it, pushes, health values, the unattended access state, and the
// reactions to changed settings.

#include <fmt/format.h>

#include "host/controller/data_limits.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
void hostLog(const std::string& sentence) { log::write("host", sentence); }
constexpr auto kQuiet = std::chrono::seconds(120);
}  // namespace

bool HostController::hasUnattendedAccess() const {
    if (unattendedEnabled) return true;
    auto now = dispatch::wallNow();
    for (auto& s : supporters_->supporters())
        if (s.access == Supporter::Access::unattended && (!s.until || *s.until > now)) return true;
    return false;
}

bool HostController::mustStayAwake() const {
    auto push = services_.pushRegistration ? services_.pushRegistration() : std::nullopt;
    if (!push) return true;
    if (lanOnly || atLoginWindow() || dormant) return true;
    if (services_.appInUse && services_.appInUse()) return true;
    if (!sessions.empty() || consentShowing) return true;
    auto now = dispatch::wallNow();
    for (auto& [token, grant] : resumeGrants)
        if (grant.expires > now) return true;
    if (hasUnattendedAccess()) {
        bool battery = services_.onBatteryPower && services_.onBatteryPower();
        if (!serverWakesWithAlert || !battery) return true;
    }
    return false;
}

void HostController::restTick() {
    if (mustStayAwake()) {
        lastActivity = dispatch::now();
        if (signaling.asleep()) wakeLink("in use");
        return;
    }
    if (!signaling.isOpen() || signaling.asleep()) return;
    if (dispatch::now() - lastActivity < kQuiet) return;
    auto period = std::chrono::seconds(hasUnattendedAccess() ? 40 : 300);
    hostLog(fmt::format("asleep – woken by push, a check-in every {} s", period.count()));
    signaling.goToSleep();
    std::weak_ptr<bool> alive = alive_;
    checkinTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), period, [this, alive] {
        if (!alive.expired()) checkinTick();
    });
}

void HostController::checkinTick() {
    if (signaling.asleep()) signaling.checkin();
}

void HostController::wakeLink(const std::string& reason) {
    checkinTimer_.cancel();
    if (!signaling.asleep()) return;
    hostLog("awake (" + reason + ")");
    signaling.wake();
}

void HostController::pushTokenChanged() {
    auto fields = services_.pushRegistration ? services_.pushRegistration() : std::nullopt;
    if (fields) signaling.helloExtras["push"] = *fields;
    else signaling.helloExtras.erase("push");
    if (signaling.isOpen() && sessions.empty() && !consentShowing) signaling.sendHello();
}

void HostController::pushArrived(const Json& payload) {
    if (payload.is_object() && payload.contains("sid") && payload["sid"].is_string()) {
        pushedSIDs.insert(payload["sid"].get<std::string>());
        if (pushedSIDs.size() > 50) pushedSIDs.erase(pushedSIDs.begin());
    }
    lastActivity = dispatch::now();
    if (signaling.asleep()) {
        // The check-in goes first: the client only checks in while asleep, and waking starts the poll.
        signaling.checkin();
        wakeLink("push");
        return;
    }
    if (signaling.isOpen() || dormant || !mayRegister() || lanOnly) return;
    backoff = 1;
    auto old = status;
    status = Status::connecting;
    statusChanged(old);
    signaling.sendHello();
}

void HostController::callAnswered(const std::string& sid, CallAnswer answer) {
    if (answer != CallAnswer::decline) pushArrived(Json{{"sid", sid}});
    if (answer == CallAnswer::none) return;
    if (auto it = notificationHandlers.find("request-" + sid); it != notificationHandlers.end()) {
        auto handler = it->second;
        return handler(answer == CallAnswer::accept);
    }
    if (answer == CallAnswer::accept) {
        acceptedCalls.insert(sid);
    } else {
        declinedCalls.insert(sid);
        signaling.decline(sid);
    }
}

void HostController::reportHealth() {
    if (lanOnly) return;
    if (hasUnattendedAccess()) {
        Json values = services_.readHealth ? services_.readHealth() : Json::object();
        if (values.is_object()) values.erase("t");
        healthReported = HealthReported::values;
        signaling.healthReport = SignalingClient::HealthReport{++signaling.healthReports, values};
        return;
    }
    if (healthReported == HealthReported::none) return;
    healthReported = HealthReported::none;
    signaling.healthReport = SignalingClient::HealthReport{++signaling.healthReports, Json()};
    hostLog("no unattended access – no health values at the server");
}

// ---- unattended access state -----------------------------------------------------------------------

void HostController::setUnattendedPassword(const std::optional<std::string>& password) {
    if (password && !password->empty() && !id.empty()) {
        auto stored = unattended_.makeProof(id, *password);
        (void)keychain_->write("unattended-host", stored);
        unattended_.prepareKeys(id, {stored});
    } else {
        (void)keychain_->remove("unattended-host");
    }
    setUnattendedEnabled(unattended_.isAvailable());
}

void HostController::setUnattendedEnabled(bool value) {
    bool old = unattendedEnabled;
    unattendedEnabled = value;
    if (old != value) {
        scheduleHealthReport();
        changed();
    }
}

void HostController::scheduleHealthReport() {
    if (healthReported == HealthReported::notYet) return;
    std::weak_ptr<bool> alive = alive_;
    healthSoon_ = dispatch::mainQueue().asyncAfter(std::chrono::seconds(5), [this, alive] {
        if (!alive.expired()) reportHealth();
    });
}

void HostController::refreshUnattended() {
    if (id.empty()) return;
    unattended_.prepareKeys(id, quickPasswordDigests());
    std::vector<std::string> stored;
    for (auto& p : unattended_.passwords()) {
        auto item = keychain_->read(UnattendedPasswords::keychainAccount(p));
        if (item && *item) stored.push_back(**item);
    }
    unattended_.prepareKeys(id, std::move(stored));
}

// ---- changed settings ------------------------------------------------------------------------------

void HostController::connectionNeverStarted(const std::shared_ptr<ControlledSession>& session) {
    double restartedAt = defaults_->doubleValue("captureRestartAt");
    double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    if (now - restartedAt > 600 && !anotherSessionConnected(sessions, *session) && services_.relaunch) {
        hostLog("a session's connection never started – starting again");
        services_.relaunch("connection", {"-captureRestartAt", std::to_string(static_cast<long long>(now))});
        return;
    }
    endSession(session, true, std::string("The connection couldn't be started on the remote computer."),
               std::string("no-offer"), true);
}

void HostController::serverChanged() {
    auto list = sessions;
    for (auto& s : list) endSession(s, true, std::nullopt, std::nullopt, true);
    signaling.close(std::vector<SignalMessage>{}, std::move_only_function<void(bool)>{});
    if (lanOnly) return;
    setStatus(Status::connecting);
    signaling.sendHello();
}

void HostController::dataLimitChanged() {
    for (auto& s : sessions) {
        s->sendControl(s->sessionLimits().value_or(limitsMessage(*defaults_, false)));
        s->applyDataLimit();
    }
}

}  // namespace kn
