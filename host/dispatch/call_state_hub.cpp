// This computer as the successor of a group call's hub: the plan the hub sends, its follow-ups, the
// backup voice's messages, the watch of the hub (link reports, quiet and lost hub, giving up) and the
// takeover with its timing figures.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "account/account_api.h"
#include "host/dispatch/call_state.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr double kGiveUpAfter = 60, kLostBeforeProbe = 6, kProbeSpacing = 2, kQuietBeforeProbe = 2;
constexpr auto kProbeTimeout = std::chrono::milliseconds(1500);
constexpr auto kLinkReportEvery = std::chrono::seconds(10);
constexpr auto kBackupAfterTakeover = std::chrono::seconds(8);
constexpr double kMaxDataLimit = 10'000'000'000.0, kBackupVoiceFloor = 250'000;

double seconds(dispatch::WallTime::duration d) { return std::chrono::duration<double>(d).count(); }

class HubSide : public GroupCallHub {
public:
    explicit HubSide(CallState& state) : state_(state) {}
    std::optional<HubPlan>& successorPlan() override { return state_.successorPlan; }
    double hubQuietSeconds() const override { return state_.hubSilence(); }
    void takeOver(const std::string& reason) override { state_.takeOverGroupCall(nullptr, reason, std::nullopt); }

private:
    CallState& state_;
};

double limitValue(double v) {
    if (!std::isfinite(v) || v < 0) return 0;
    return std::min(v, kMaxDataLimit);
}

}  // namespace

std::shared_ptr<GroupCallHub> CallState::hubSide() { return std::make_shared<HubSide>(*this); }

void CallState::dropSuccessorRole(const std::string& reason) {
    successorPlan.reset();
    hubLostSince.reset();
    host_->dropSuccessorRole(reason);
}

void CallState::takeSuccessorPlan(const std::shared_ptr<ControlledSession>& session, const Json& message) {
    static constexpr const char* kNotTaken = "a plan from outside a group call's hub \u2013 not taken";
    auto plan = session->groupCall ? readHubPlan(message) : std::nullopt;
    // Only the hub itself may make this computer its successor: the plan names it, and it is the sender.
    std::string sender = digitsOnly(session->remoteID);
    if (!plan || !plan->hub || sender.empty() || digitsOnly(*plan->hub) != sender) {
        log::write("host", kNotTaken);
        return;
    }
    host_->callBecameGroup(session);
    for (const auto& g : host_->groupCalls())
        if (g.callID == plan->call && !g.isOver) return;
    const auto people = plan->people.size();
    successorPlan = std::move(plan);
    host_->setSuccessor(session, session->resumeToken);
    log::write("host", fmt::format("successor of the group call's hub ({} pass(es))", people));
    backupVia = session;
    host_->setBackupVia(session);
    host_->backupPreparePlan(*successorPlan);
    startHubWatch();
}

void CallState::successorFollowUp(const std::string& type, const std::shared_ptr<ControlledSession>& session, const Json& message) {
    auto hub = host_->successorOf();
    const bool fromHub = hub && hub == session;
    if (type == "call-takeover") {
        if (!fromHub) {
            log::write("host", "a takeover asked by another call than the plan's \u2013 not taken");
            return;
        }
        std::optional<std::string> without;
        if (auto it = message.find("without"); it != message.end() && it->is_string()) without = it->get<std::string>();
        takeOverGroupCall(session, "the hub handed the call over", without);
        return;
    }
    if (!fromHub) return;
    if (type == "call-successor-off") dropSuccessorRole("the hub chose another successor");
    else if (type == "call-ending") dropSuccessorRole("the hub ends the call for everyone");
    else if (type == "call-polls-copy" && successorPlan) successorPlan->polls = message;
}

bool CallState::backupSendsVoice(bool microphoneForbidden, double dataLimitUp, double peerDownLimit) {
    if (microphoneForbidden) return false;
    double up = limitValue(dataLimitUp), down = limitValue(peerDownLimit);
    double limit = up == 0 ? down : down == 0 ? up : std::min(up, down);
    return limit == 0 || limit > kBackupVoiceFloor;
}

void CallState::backupMessage(const std::shared_ptr<ControlledSession>& session, const Json& message) {
    if (!session->groupCall || !session->groupAgreed) return;
    backupVia = session;
    host_->setBackupVia(session);
    host_->backupHandle(message, backupSendsVoice(host_->microphoneForbidden(), host_->dataLimitUp(), session->viewerDownLimit()));
}

void CallState::sendBackup(const Json& message) {
    if (auto via = backupVia.lock()) via->sendControl(message);
}

void CallState::watchHub() {
    const auto now = dispatch::wallNow();
    auto parties = callParties();
    if (now - linkReportedAt >= kLinkReportEvery) {
        linkReportedAt = now;
        for (auto& p : parties) {
            if (!p->groupCall || !p->groupAgreed) continue;
            HubFacts facts;
            facts.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            facts.battery = host_->onBatteryPower();
            facts.capable = true;
            if (!host_->link(*p).hasPeerConnection) {
                p->sendControl(HostController::callLinkMessage(facts));
                continue;
            }
            std::weak_ptr<ControlledSession> weak = p;
            host_->measureLink(p, facts, [weak](HubFacts measured) {
                if (auto s = weak.lock()) s->sendControl(HostController::callLinkMessage(measured));
            });
        }
    }
    if (successorPlan) {
        auto hub = host_->successorOf();
        if (hub && hub->resumeToken) host_->setSuccessorToken(hub->resumeToken);
        bool up = hub && hub->connected && !host_->link(*hub).stalled;
        bool giveUp = false;
        if (up) {
            if (successorPlan->steady && hubSilence() >= kGiveUpAfter) {
                giveUp = true;
            } else {
                hubLostSince.reset();
                if (successorPlan->steady) probeQuietHub();
            }
        } else if (hubSilence() >= kGiveUpAfter) {
            giveUp = true;
        } else {
            if (!hubLostSince) hubLostSince = now;
            if (seconds(now - *hubLostSince) >= kLostBeforeProbe) probeLostHub(*successorPlan);
            else if (successorPlan->steady) probeQuietHub();
        }
        if (giveUp) dropSuccessorRole(fmt::format("the hub not heard for {:.0f} s", hubSilence()));
    }
    if (callParties().empty() && !successorPlan) hubWatch_.cancel();
}

double CallState::hubSilence() {
    const auto now = dispatch::wallNow();
    auto hub = host_->successorOf();
    double gap = 0;
    CallLink link;
    if (hub) {
        link = host_->link(*hub);
        gap = seconds(now - link.heard);
        // A recent picture from the hub counts only while its messages still come.
        if (gap < 10) gap = std::min(gap, seconds(now - link.seen));
        if (hub->connected && !link.stalled) return gap;
    }
    double lost = hubLostSince ? seconds(now - *hubLostSince) : 0;
    return hub ? std::max(lost, gap) : std::max(lost, 0.0);
}

void CallState::probeQuietHub() {
    const auto now = dispatch::wallNow();
    if (hubSilence() < kQuietBeforeProbe || hubProbing || seconds(now - hubProbedAt) < kProbeSpacing) return;
    hubProbing = true;
    hubProbedAt = now;
    std::weak_ptr<bool> alive = alive_;
    host_->probeServer(kProbeTimeout, [this, alive](bool answered) {
        if (alive.expired()) return;
        hubProbing = false;
        host_->hubQuietResult(answered);
    });
}

void CallState::probeLostHub(const HubPlan& plan) {
    const auto now = dispatch::wallNow();
    if (hubProbing || seconds(now - hubProbedAt) < kProbeSpacing) return;
    hubProbing = true;
    hubProbedAt = now;
    std::weak_ptr<bool> alive = alive_;
    host_->probeServer(kProbeTimeout, [this, alive, plan](bool answered) {
        if (!alive.expired()) lostHubProbeResult(answered, plan);
    });
}

void CallState::lostHubProbeResult(bool answered, const HubPlan& plan) {
    hubProbing = false;
    if (!successorPlan || !hubLostSince) return;
    bool someoneOnLAN = std::any_of(plan.people.begin(), plan.people.end(), [](auto& p) { return p.lan.has_value(); });
    if (!answered && !someoneOnLAN) {
        log::write("host", "the hub is gone, but the server doesn't answer here either \u2013 waiting");
        return;
    }
    host_->countCallStat("failover_hub_gone");
    takeOverGroupCall(nullptr, "the hub is gone", std::nullopt);
}

void CallState::takeOverGroupCall(const std::shared_ptr<ControlledSession>& asking, const std::string& reason,
                                  const std::optional<std::string>& without) {
    if (!successorPlan || !host_->hasSessionManager()) return;
    HubPlan plan = std::move(*successorPlan);
    if (without) {
        std::erase_if(plan.people, [&](const HubPlan::Person& p) { return p.id == *without; });
        if (auto people = plan.message.find("people"); people != plan.message.end() && people->is_array()) {
            Json kept = Json::array();
            for (const auto& p : *people)
                if (!(p.is_object() && p.value("id", Json()) == Json(*without))) kept.push_back(p);
            *people = std::move(kept);
        }
    }
    successorPlan.reset();
    host_->setSuccessorToken(std::nullopt);
    hubLostSince.reset();
    log::write("host", fmt::format("taking over the group call ({})", reason));
    auto known = groupEpochs.find(plan.call);
    const int epoch = std::max(plan.epoch, known == groupEpochs.end() ? 0 : known->second) + 1;
    std::shared_ptr<ControlledSession> old = asking ? nullptr : host_->successorOf();
    const double silence = asking ? 0 : hubSilence();
    const auto start = dispatch::wallNow();
    std::weak_ptr<bool> alive = alive_;
    host_->takeOverCall(plan, epoch, !asking,
                        [this, alive, weak = std::weak_ptr<ControlledSession>(asking), silence, start] {
                            if (!alive.expired()) takeoverDone(weak, silence, start);
                        });
    dispatch::mainQueue().asyncAfter(kBackupAfterTakeover, [this, alive] {
        if (!alive.expired() && !successorPlan) host_->backupStop();
    });
    if (asking) return;
    groupEpochs[plan.call] = epoch;
    if (!old) return;
    auto sessions = host_->sessions();
    if (std::find(sessions.begin(), sessions.end(), old) != sessions.end()) host_->endSession(old, "hub-replaced");
}

void CallState::takeoverDone(const std::weak_ptr<ControlledSession>& asking, double silence, dispatch::WallTime start) {
    if (auto s = asking.lock()) {
        s->sendControl({{"t", "call-takeover-done"}});
        return;
    }
    double total = seconds(dispatch::wallNow() - start) + silence;
    host_->countCallStat(total < 3 ? "failover_under_3s" : total < 10 ? "failover_under_10s" : "failover_slower");
}

}  // namespace kn
