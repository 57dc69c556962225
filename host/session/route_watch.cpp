#include "host/session/route_watch.h"

#include <fmt/format.h>

#include <array>

#include "connect/rtc/host_first.h"
#include "host/session/host_session.h"

namespace kn {

namespace {

std::string textOf(const webrtc::StatsEntry* entry, const std::string& key) {
    return entry ? entry->text(key).value_or("") : "";
}

const webrtc::StatsEntry* selectedPair(const webrtc::StatsReport& report) {
    for (const auto& entry : report.entries)
        if (entry.type == "transport")
            if (auto id = entry.text("selectedCandidatePairId")) return report.find(*id);
    return nullptr;
}

std::string addressOf(const webrtc::StatsEntry& candidate) {
    if (auto address = candidate.text("address")) return *address;
    return candidate.text("ip").value_or("");
}

std::string describeCandidate(const webrtc::StatsEntry* c) {
    if (!c) return "";
    auto port = c->number("port");
    return fmt::format("{} {} {} {}", textOf(c, "candidateType"), textOf(c, "protocol"), c ? addressOf(*c) : "",
                       port ? fmt::format("{:.0f}", *port) : "");
}

// The host of a relay server URL: after "turn:" or "turns:" and an optional "//", up to ":", "?" or "/".
std::string relayHost(std::string url) {
    for (std::string_view scheme : {"turns:", "turn:"})
        if (url.starts_with(scheme)) {
            url.erase(0, scheme.size());
            break;
        }
    if (url.starts_with("//")) url.erase(0, 2);
    return url.substr(0, url.find_first_of(":?/"));
}

}  // namespace

std::string describeRoute(const webrtc::StatsReport& report) {
    auto pair = selectedPair(report);
    if (!pair) return "";
    auto local = report.find(textOf(pair, "localCandidateId"));
    auto remote = report.find(textOf(pair, "remoteCandidateId"));
    auto text = describeCandidate(local) + " ↔ " + describeCandidate(remote);
    if (local && textOf(local, "candidateType") == "relay") text += " via " + relayHost(textOf(local, "url"));
    return text;
}

std::optional<RouteReading> readRoute(const webrtc::StatsReport& report, const std::set<std::string>& mappedCandidates,
                                      std::optional<double>* rttOut) {
    auto pair = selectedPair(report);
    if (!pair) return std::nullopt;
    RouteReading reading;
    reading.rtt = pair->number("currentRoundTripTime");
    if (rttOut) *rttOut = reading.rtt;
    auto local = report.find(textOf(pair, "localCandidateId"));
    auto remote = report.find(textOf(pair, "remoteCandidateId"));
    if (!local || !remote) return std::nullopt;
    bool relayed = textOf(local, "candidateType") == "relay" || textOf(remote, "candidateType") == "relay";
    reading.direct = !relayed;
    reading.isPrivate = !relayed && isLocalAddress(addressOf(*local)) && isLocalAddress(addressOf(*remote));
    reading.description = describeRoute(report);
    reading.portTaken = takenMappedPort(report, mappedCandidates);
    return reading;
}

double DirectLook::waitAfter(int index) {
    static constexpr std::array<double, 5> waits = {180, 360, 720, 1800, 3600};
    return waits[std::clamp(index, 0, 4)];
}

DirectLook::Step DirectLook::look(double now, std::optional<bool> routeRelayed, int relayedLanes, bool portTaken,
                                  bool& hostFirst, bool viewerRestartsLanes) {
    Step step;
    bool relayed = routeRelayed.value_or(false);
    if (!relayed && relayedLanes == 0) {
        step.directAgain = relayedSince.has_value();
        relayedSince.reset();
        directTries = 0;
        return step;
    }
    if (!relayedSince) {
        relayedSince = now;
        nextDirectTry = now + 60;
    }
    if (portTaken && routeRelayed && !hostFirst && relayed && now - *relayedSince >= 2) {
        hostFirst = true;
        step.hostFirstNow = true;
        if (directTries == 0) nextDirectTry = now;
    }
    if (now >= nextDirectTry) {
        nextDirectTry = now + waitAfter(directTries);
        step.lookTry = ++directTries;
        step.relayedFor = now - *relayedSince;
        if (relayed) {
            step.restartSession = true;
            directTriedAt = now;
        }
        step.restartLanes = viewerRestartsLanes && !relayed;
    }
    return step;
}

bool DirectLook::answerOverdue(double now) {
    if (!directTriedAt || now - *directTriedAt <= 15) return false;
    directTriedAt.reset();
    return true;
}

RestartSpacing::Decision RestartSpacing::request(double now) {
    if (restartedAt && now - *restartedAt < 4) {
        if (restartDue) return Decision::dropped;
        restartDue = true;
        return Decision::deferred;
    }
    restartedAt = now;
    return Decision::now;
}

}  // namespace kn
