// This computer's part in a call that grew into a group call (the first report of its link to the
// technician's viewer, dropping the group passes that a session gave), and the files fetched from a
// session below this computer.

#include <fmt/format.h>

#include <thread>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
bool gaveIt(const HostController::GroupPass& pass, const ControlledSession& session) {
    auto giver = pass.session.lock();
    return giver && giver.get() == &session;
}
}  // namespace

Json HostController::callLinkMessage(const HubFacts& facts) {
    return Json{{"t", "call-link"},   {"rtt", facts.rtt},     {"relayed", facts.relayed},
                {"battery", facts.battery}, {"cores", facts.cores}, {"hub", facts.capable}};
}

void HostController::callBecameGroup(const std::shared_ptr<ControlledSession>& session) {
    if (!session || session->groupAgreed) return;
    log::write("host", "the call became a group call");
    session->groupAgreed = true;
    if (!session->groupCall || !session->connected) return;
    HubFacts facts;
    facts.battery = services_.onBatteryPower && services_.onBatteryPower();
    facts.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The link's own figures are not measured here: the report goes out at once with none.
    session->sendControl(callLinkMessage(facts));
}

std::map<std::string, HostController::GroupPass> HostController::dropSessionPasses(std::map<std::string, GroupPass> passes,
                                                                                  const ControlledSession& session) {
    std::erase_if(passes, [&](const auto& entry) { return gaveIt(entry.second, session); });
    return passes;
}

std::map<std::string, HostController::GroupPass> HostController::dropCallerPass(std::map<std::string, GroupPass> passes,
                                                                               const ControlledSession& session,
                                                                               const std::string& caller) {
    std::erase_if(passes, [&](const auto& entry) { return gaveIt(entry.second, session) && entry.second.caller == caller; });
    return passes;
}

void HostController::probeQuietHub() {
    auto hub = services_.groupCallHub;
    if (!hub || !hub->successorPlan() || hubProbing || hub->hubQuietSeconds() < 2) return;
    const auto now = dispatch::now();
    if (hubProbedAt && now - *hubProbedAt < std::chrono::seconds(2)) return;
    hubProbing = true;
    hubProbedAt = now;
    std::weak_ptr<bool> alive = alive_;
    auto answered = [this, alive](bool answered) {
        dispatch::mainQueue().async([this, alive, answered] {
            if (alive.lock()) hubQuietResult(answered);
        });
    };
    if (services_.serverAnswers) services_.serverAnswers(std::move(answered));
    else SignalingClient::status({}, std::chrono::milliseconds(1500), std::move(answered));
}

void HostController::watchHub() {
    // The hub's side of the call tells nothing when it goes quiet: a successor looks every second.
    if (!services_.groupCallHub) return;
    std::weak_ptr<bool> alive = alive_;
    hubWatch_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [this, alive] {
        if (alive.lock()) probeQuietHub();
    });
}

void HostController::hubQuietResult(bool serverAnswered) {
    hubProbing = false;
    auto hub = services_.groupCallHub;
    if (!hub || !hub->successorPlan()) return;
    const double quiet = hub->hubQuietSeconds();
    if (quiet < 2) {
        log::write("host", "the hub was quiet for a moment \u2013 back");
        return;
    }
    if (!serverAnswered) {
        // This computer may be the one cut off: the next probe decides again.
        log::write("host", fmt::format("the hub has been quiet {:.1f} s, but the server doesn't answer here either \u2013 waiting", quiet));
        return;
    }
    countCallStat("failover_hub_quiet", 1);
    takeOver(fmt::format("the hub has been quiet {:.1f} s", quiet), std::nullopt);
}

void HostController::takeOver(const std::string& reason, const std::optional<std::string>& without) {
    auto hub = services_.groupCallHub;
    if (!hub) return;
    if (without && hub->successorPlan())
        std::erase_if(hub->successorPlan()->people, [&](const HubPlan::Person& p) { return p.id == *without; });
    hub->takeOver(reason);
}

RelayFetch& HostController::relayFetch() {
    if (!relayFetch_) relayFetch_ = std::make_unique<RelayFetch>(RelayFetch::Parts{services_.relayWindow, {}});
    return *relayFetch_;
}

void HostController::fetchFromSessionBelow(const std::shared_ptr<ControlledSession>& session, const std::string& relayPath,
                                           std::function<void(std::shared_ptr<FetchedItem>)> done) {
    if (!session) return done(nullptr);
    relayFetch().fetch(session->id, relayPath, std::move(done));
}

}  // namespace kn
