#include "connect/rtc/ice_summary.h"

#include "connect/rtc/connection_stats.h"

namespace kn {

ByeDiag::Ice iceSummary(const webrtc::StatsReport& report) {
    ByeDiag::Ice ice;
    auto byType = [](const std::optional<std::string>& type, std::int64_t& host, std::int64_t& srflx,
                     std::int64_t& relay, std::int64_t& prflx) {
        if (type == "host") ++host;
        else if (type == "srflx") ++srflx;
        else if (type == "relay") ++relay;
        else if (type == "prflx") ++prflx;
    };
    for (const auto& e : report.entries) {
        if (e.type == "local-candidate") {
            byType(e.text("candidateType"), ice.lh, ice.ls, ice.lr, ice.lp);
            auto address = e.text("address");
            if (!address) address = e.text("ip");
            if (address && address->find(':') != std::string::npos) {
                std::string lower = address->substr(0, 4);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower != "fe80") ++ice.l6;
            }
            if (e.text("protocol") == "tcp") ++ice.lt;
        } else if (e.type == "remote-candidate") {
            byType(e.text("candidateType"), ice.rh, ice.rs, ice.rr, ice.rp);
        } else if (e.type == "candidate-pair") {
            ++ice.pairs;
            auto state = e.text("state");
            if (state == "succeeded") ++ice.ok;
            if (state == "failed") ++ice.failed;
            if (e.number("requestsSent").value_or(0) > 0) ++ice.asked;
            if (e.number("responsesReceived").value_or(0) > 0) ++ice.answered;
        }
    }
    // The transport that names the selected pair (the first that has the key).
    for (const auto& e : report.entries) {
        if (e.type != "transport" || !e.values.is_object() || !e.values.contains("selectedCandidatePairId")) continue;
        auto pairId = e.text("selectedCandidatePairId");
        const auto* pair = pairId ? report.find(*pairId) : nullptr;
        if (!pair) break;
        auto localId = pair->text("localCandidateId"), remoteId = pair->text("remoteCandidateId");
        const auto* local = localId ? report.find(*localId) : nullptr;
        const auto* remote = remoteId ? report.find(*remoteId) : nullptr;
        if (!local || !remote) break;
        auto l = local->text("candidateType"), r = remote->text("candidateType");
        if (l && r) ice.sel = *l + "-" + *r;
        break;
    }
    return ice;
}

}  // namespace kn
