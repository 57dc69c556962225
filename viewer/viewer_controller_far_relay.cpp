// The far relay on the viewer: a computer measured as clearly better reached through the outside relay
// starts its next connections there; a connection at the far relay that does not connect, or that a
// check finds not clearly better, goes back to every way. The host follows through "far-relay" and
// answers the check's probes. Timers carry the attempt's number, so an older attempt's do nothing.
//
// The memory per computer is the setting "sessionFarRelayPerComputer": ID → [seconds since 1970,
// direct ms, relayed ms]; an entry counts for 7 days of the wall clock (it is kept across restarts).

#include <cmath>

#include <fmt/format.h>

#include "connect/far_relay_check.h"
#include "connect/rtc/peer_connection_factory.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr const char* kMemoryKey = "sessionFarRelayPerComputer";

// Whole milliseconds, rounded half away from zero.
double milliseconds(double seconds) { return std::round(seconds * 1000); }

}  // namespace

std::optional<ViewerController::FarRelayEntry> ViewerController::farRelayResult() const {
    if (!session.defaults) return std::nullopt;
    auto stored = session.defaults->dictionary(kMemoryKey);
    if (!stored || !stored->is_object()) return std::nullopt;
    auto it = stored->find(session.remoteID);
    if (it == stored->end() || !it->is_array() || it->size() != 3) return std::nullopt;
    for (const auto& part : *it)
        if (!part.is_number()) return std::nullopt;
    const double at = (*it)[0].get<double>();
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    if (!std::isfinite(at) || now - at >= double(kFarRelayMemory.count())) return std::nullopt;
    return FarRelayEntry{(*it)[1].get<double>(), (*it)[2].get<double>()};
}

void ViewerController::setFarRelayResult(std::optional<FarRelayEntry> entry) {
    if (!session.defaults) return;
    auto stored = session.defaults->dictionary(kMemoryKey).value_or(Json::object());
    if (!stored.is_object()) stored = Json::object();
    if (entry) {
        const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
        stored[session.remoteID] = Json::array({std::floor(now), entry->direct, entry->relayed});
    } else {
        stored.erase(session.remoteID);
    }
    (void)session.defaults->set(kMemoryKey, stored);
}

void ViewerController::chooseFarRelay() {
    auto& r = rtc;
    if (r.farCheck) r.farCheck->stop();
    r.farCheck.reset();
    r.farChecked = false;
    hostFacts.farRelay = false;
    r.pairRTT.reset();
    r.farRelayTimer.cancel();
    r.farServers = session.mode == Mode::screen ? farRelayServers(r.sessionICE) : std::vector<IceServerConfig>{};
    r.farRelayOn = !r.farServers.empty() && farRelayResult().has_value();
}

void ViewerController::startAtFarRelay() {
    auto& r = rtc;
    if (!r.farRelayOn || !r.pc) return;
    if (!r.pc->setConfiguration(rtcConfiguration(r.farServers, false, false, true))) {
        r.farRelayOn = false;
        log::write("viewer", "the far relay refused by WebRTC: every way");
        return;
    }
    SignalData data;
    data.farRelay = 1;
    sendSignal(std::move(data));
    const auto remembered = farRelayResult().value_or(FarRelayEntry{});
    log::write("viewer", fmt::format("connection {} starts at the far relay (measured faster for this computer: {:.0f} ms "
                                     "direct, {:.0f} ms relayed)",
                                     connect.connectionNumber, remembered.direct, remembered.relayed));
    std::weak_ptr<ViewerController> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = r.pc;
    const auto number = connect.connectionNumber;
    r.farRelayTimer = dispatch::mainQueue().asyncAfter(kFarRelayConnectWait, [weak, weakPC, number] {
        if (auto v = weak.lock()) v->checkNoConnectionAtFarRelay(weakPC, number);
    });
}

void ViewerController::checkNoConnectionAtFarRelay(const std::weak_ptr<webrtc::PeerConnection>& weakPC,
                                                   std::uint64_t connectionNumber) {
    auto pc = weakPC.lock();
    if (!pc || pc != rtc.pc || connectionNumber != connect.connectionNumber || !rtc.farRelayOn) return;
    if (pc->connectionState() == webrtc::ConnectionState::connected) return;
    setFarRelayResult(std::nullopt);
    leaveFarRelay("no connection at the far relay", false);
}

void ViewerController::leaveFarRelay(const std::string& why, bool tell) {
    auto& r = rtc;
    if (!r.farRelayOn || !r.pc) return;
    r.farRelayOn = false;
    (void)r.pc->setConfiguration(rtcConfiguration(r.sessionICE, false, false, false));
    if (tell) sendToRemote({{"t", "far-relay"}, {"on", false}, {"why", why}});
    log::write("viewer", "every way again after the far relay (" + why + ")");
}

void ViewerController::checkFarRelay(std::uint64_t connectionNumber) {
    auto& r = rtc;
    if (connectionNumber != connect.connectionNumber || session.phase.kind != Phase::Kind::connected || r.farChecked ||
        r.farCheck || r.farServers.empty() || !r.pc)
        return;
    r.farChecked = true;
    if (r.farRelayOn) {
        if (!hostFacts.farRelay) {
            log::write("viewer", "at the far relay, but the remote computer's app can't check the direct path beside it");
            setFarRelayResult(std::nullopt);
            leaveFarRelay("the remote computer's app doesn't take part", true);
            return;
        }
    } else {
        if (connect.route != "direct" || !r.pairRTT || *r.pairRTT < 0.1) return;
        if (!hostFacts.farRelay) {
            log::write("viewer", fmt::format("far session ({:.0f} ms direct): the remote computer's app can't check the far relay",
                                             *r.pairRTT * 1000));
            return;
        }
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto check = FarRelayCheck::create(sharedFactory(), r.sessionICE, [weak](const Json& message) {
        if (auto v = weak.lock()) v->sendToRemote(message);
    });
    if (!check) {
        log::write("viewer", "far relay check: no probe made");
        return;
    }
    r.farCheck = check;
    std::weak_ptr<FarRelayCheck> weakCheck = check;
    check->start([weak, weakCheck](std::optional<FarRelayCheck::Result> result, std::string why) {
        auto v = weak.lock();
        auto c = weakCheck.lock();
        if (!v || !c) return;
        if (result) v->farCheckFinished(c, result->direct, result->relay, {});
        else v->farCheckFinished(c, std::nullopt, std::nullopt, why);
    });
}

void ViewerController::farCheckFinished(const std::shared_ptr<FarRelayCheck>& check, std::optional<FarRelay::Sample> direct,
                                        std::optional<FarRelay::Sample> relay, const std::string& error) {
    auto& r = rtc;
    if (!check || check != r.farCheck) return;
    r.farCheck.reset();
    sendToRemote({{"t", "far-probe-end"}});
    if (!direct || !relay) {
        log::write("viewer", "far relay check: " + error + " – " + (r.farRelayOn ? "stays at the far relay" : "stays direct"));
        return;
    }
    const auto text = "direct " + sampleText(*direct) + ", far relay " + sampleText(*relay);
    const auto verdict = farRelayVerdict(*direct, *relay);
    const FarRelayEntry measured{milliseconds(medianRTT(direct->rtts)), milliseconds(medianRTT(relay->rtts))};
    if (r.farRelayOn) {
        if (!verdict && !direct->rtts.empty()) {
            log::write("viewer", "far relay check: " + text + " – every way again (the direct path isn't clearly worse)");
            setFarRelayResult(std::nullopt);
            leaveFarRelay("the direct path isn't clearly worse", true);
        } else if (!verdict) {
            log::write("viewer", "far relay check: " + text + " – stays at the far relay (no direct path)");
        } else {
            log::write("viewer", "far relay check: " + text + " – stays at the far relay (" + *verdict + ")");
            setFarRelayResult(measured);
        }
        return;
    }
    if (!verdict) {
        log::write("viewer", "far relay check: " + text + " – stays direct");
        return;
    }
    log::write("viewer", "far relay check: " + text + " – " + *verdict +
                             ": the next connection to this computer starts at the far relay");
    setFarRelayResult(measured);
}

}  // namespace kn
