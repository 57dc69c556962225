#include "connect/rtc/connection_stats.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "platform/text/format.h"
#include "platform/text/localized.h"
#include "platform/text/patterns.h"

namespace kn {

// transport → "selectedCandidatePairId" → the pair → its two candidate entries; a missing link leaves
// that end (and everything after it) empty.
SelectedPair selectedPair(const webrtc::StatsReport& report) {
    auto transport = std::ranges::find_if(report.entries, [](const auto& e) { return e.type == "transport"; });
    if (transport == report.entries.end()) return {};
    auto pairId = transport->text("selectedCandidatePairId");
    const webrtc::StatsEntry* pair = pairId ? report.find(*pairId) : nullptr;
    if (!pair) return {};
    SelectedPair selected;
    selected.pair = pair;
    if (auto id = pair->text("localCandidateId")) selected.local = report.find(*id);
    if (auto id = pair->text("remoteCandidateId")) selected.remote = report.find(*id);
    return selected;
}

namespace {

std::optional<std::string> entryAddress(const webrtc::StatsEntry& entry) {
    auto address = entry.values.contains("address") ? entry.text("address") : entry.text("ip");
    if (!address) return std::nullopt;
    return text::lowercased(*address);
}

bool isRelayEntry(const webrtc::StatsEntry* entry) {
    return entry && entry->text("candidateType") == "relay";
}

std::string row(std::string_view english, std::initializer_list<std::string_view> values) {
    return text::localizedFormat(english, values);
}

std::string trafficRow(std::string_view english, std::string_view englishWithAverage, std::int64_t bytes, double perSecond,
                       const ConnectionStats::Traffic& data, double average) {
    // An average shows only when both are known, so the two rows always match.
    if (data.sentAverage && data.receivedAverage)
        return row(englishWithAverage, {text::formatByteCount(bytes), rateText(perSecond), rateText(average)});
    return row(english, {text::formatByteCount(bytes), rateText(perSecond)});
}

}  // namespace

std::optional<RTCPath> RTCPath::fromStats(const webrtc::StatsReport& report) {
    auto [pair, local, remote] = selectedPair(report);
    (void)pair;
    if (!local || !remote) return std::nullopt;
    auto localType = local->text("candidateType");
    auto remoteType = remote->text("candidateType");
    auto localAddress = entryAddress(*local);
    auto remoteAddress = entryAddress(*remote);
    if (!localType || !remoteType || !localAddress || !remoteAddress) return std::nullopt;
    std::string transport = local->values.contains("protocol") ? text::lowercased(local->text("protocol").value_or("")) : "udp";
    return RTCPath{*localType, *localAddress, *remoteType, *remoteAddress, transport};
}

void readPath(const webrtc::StatsReport& report, const std::function<void(std::optional<RTCPath>)>& completion) {
    completion(RTCPath::fromStats(report));
}

bool isRelayed(const webrtc::StatsReport& report) {
    auto [pair, local, remote] = selectedPair(report);
    (void)pair;
    return isRelayEntry(local) || isRelayEntry(remote);
}

void isRelayed(const webrtc::StatsReport& report, const std::function<void(bool)>& completion) {
    completion(isRelayed(report));
}

std::optional<std::string> candidateAddressPort(const webrtc::StatsEntry& entry) {
    auto address = entryAddress(entry);
    auto port = entry.number("port");
    if (!address || !port) return std::nullopt;
    return *address + ":" + std::to_string(static_cast<std::int64_t>(*port));
}

std::string rateText(double bytesPerSecond) {
    double bits = bytesPerSecond * 8;
    if (bits < 1'000'000) return fmt::format("{:.0f} kbit/s", bits / 1000);
    return fmt::format("{:.1f} Mbit/s", bits / 1'000'000);
}

std::string ConnectionStats::text() const {
    std::vector<std::string> rows;
    rows.push_back(row("Route      %@", {route}));
    if (transport) rows.push_back(row("Connection %@", {*transport}));
    if (rttMs) rows.push_back(row("RTT        %lld ms", {std::to_string(*rttMs)}));
    rows.push_back(row("Resolution %@ @ %lld fps", {resolution, std::to_string(fps)}));
    if (mbps) rows.push_back(fmt::sprintf(text::localized("Bitrate    %.1f Mbit/s"), *mbps));
    if (jitterMs) rows.push_back(row("Jitter buf %lld ms", {std::to_string(*jitterMs)}));
    if (decodeMs) rows.push_back(fmt::sprintf(text::localized("Decode     %.1f ms/frame"), *decodeMs));
    rows.push_back(row("Codec      %@", {codec}));
    if (lost) {
        double total = static_cast<double>(*lost) + static_cast<double>(received);
        double share = total < 1 ? 0 : static_cast<double>(*lost) / total;
        rows.push_back(row("Lost       %lld packets", {std::to_string(*lost)}) + " (" +
                       text::formatPercent(share, share < 0.01 ? 2 : 1) + ")");
    }
    if (data) {
        rows.push_back(trafficRow("Sent       %@ · %@", "Sent       %@ · %@ · avg. %@", data->sent, data->sentPerSecond, *data,
                                  data->sentAverage.value_or(0)));
        rows.push_back(trafficRow("Received   %@ · %@", "Received   %@ · %@ · avg. %@", data->received,
                                  data->receivedPerSecond, *data, data->receivedAverage.value_or(0)));
    }
    std::string joined;
    for (const auto& r : rows) {
        if (!joined.empty()) joined += '\n';
        joined += r;
    }
    return joined;
}

}  // namespace kn
