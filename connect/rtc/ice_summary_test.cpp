#include "connect/rtc/ice_summary.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

webrtc::StatsEntry summaryEntry(std::string id, std::string type, Json values) {
    webrtc::StatsEntry e;
    e.id = std::move(id);
    e.type = std::move(type);
    e.values = std::move(values);
    return e;
}

TEST(IceSummary, CountsCandidatesPairsAndTheSelectedKinds) {
    webrtc::StatsReport report;
    report.entries = {
        summaryEntry("L1", "local-candidate", {{"candidateType", "host"}, {"address", "fe80::1"}}),
        summaryEntry("L2", "local-candidate", {{"candidateType", "srflx"}, {"ip", "2001:db8::5"}, {"protocol", "udp"}}),
        summaryEntry("L3", "local-candidate", {{"candidateType", "relay"}, {"address", "192.0.2.1"}, {"protocol", "tcp"}}),
        summaryEntry("L4", "local-candidate", {{"candidateType", 5}, {"address", 7}}),  // wrong kinds count nowhere
        summaryEntry("P1", "candidate-pair",
              {{"state", "succeeded"}, {"requestsSent", 3}, {"responsesReceived", 2}, {"localCandidateId", "L2"},
               {"remoteCandidateId", "R2"}}),
        summaryEntry("P2", "candidate-pair", {{"state", "failed"}, {"requestsSent", 1}, {"responsesReceived", "2"}}),
        summaryEntry("R1", "remote-candidate", {{"candidateType", "prflx"}}),
        summaryEntry("R2", "remote-candidate", {{"candidateType", "relay"}}),
        summaryEntry("T0", "transport", {{"dtlsState", "connected"}}),
        summaryEntry("T1", "transport", {{"selectedCandidatePairId", "P1"}}),
    };
    auto ice = iceSummary(report);
    EXPECT_EQ(ice, (ByeDiag::Ice{1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 2, 1, 1, 2, 1, "srflx-relay"}));
    report.entries.pop_back();  // no transport names a pair: no selected kinds
    EXPECT_FALSE(iceSummary(report).sel);
    EXPECT_EQ(iceSummary({}), ByeDiag::Ice{});
}

}  // namespace
}  // namespace kn
