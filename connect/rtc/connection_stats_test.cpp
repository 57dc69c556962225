#include "connect/rtc/connection_stats.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using webrtc::StatsEntry;
using webrtc::StatsReport;

StatsEntry entry(std::string id, std::string type, Json values) {
    return StatsEntry{std::move(id), std::move(type), 0, std::move(values)};
}

// A report whose transport selected pair P from local candidate L to remote candidate R.
StatsReport report(Json local, Json remote, Json transport = {{"selectedCandidatePairId", "P"}}) {
    return StatsReport{{entry("T", "transport", std::move(transport)),
                        entry("P", "candidate-pair", {{"localCandidateId", "L"}, {"remoteCandidateId", "R"}}),
                        entry("L", "local-candidate", std::move(local)), entry("R", "remote-candidate", std::move(remote))}};
}

TEST(ConnectionStats, PathAndRelayFromReports) {
    const Json hostUdp = {{"candidateType", "host"}, {"address", "192.0.2.7"}, {"port", 5000}, {"protocol", "udp"}};
    const Json relay = {{"candidateType", "relay"}, {"address", "203.0.113.9"}, {"port", 3478}, {"protocol", "UDP"}};
    struct Case {
        const char* name;
        StatsReport report;
        std::optional<RTCPath> path;
        bool relayed;
    };
    const std::vector<Case> cases = {
        {"host to relay", report(hostUdp, relay), RTCPath{"host", "192.0.2.7", "relay", "203.0.113.9", "udp"}, true},
        {"relay here, transport lower-cased", report(relay, hostUdp), RTCPath{"relay", "203.0.113.9", "host", "192.0.2.7", "udp"}, true},
        {"address from ip, lower-cased; no protocol is udp",
         report({{"candidateType", "srflx"}, {"ip", "FE80::1"}}, {{"candidateType", "prflx"}, {"address", "198.51.100.2"}, {"protocol", "tcp"}}),
         RTCPath{"srflx", "fe80::1", "prflx", "198.51.100.2", "udp"}, false},
        {"tcp transport", report({{"candidateType", "host"}, {"address", "10.0.0.1"}, {"protocol", "TCP"}}, hostUdp),
         RTCPath{"host", "10.0.0.1", "host", "192.0.2.7", "tcp"}, false},
        {"no selected pair yet", report(hostUdp, relay, Json::object()), std::nullopt, false},
        {"no transport entry", StatsReport{{entry("L", "local-candidate", relay)}}, std::nullopt, false},
        {"pair id not a text", report(hostUdp, relay, {{"selectedCandidatePairId", 7}}), std::nullopt, false},
        {"remote without a type", report(relay, {{"address", "192.0.2.7"}}), std::nullopt, true},
        {"local without an address", report({{"candidateType", "host"}}, relay), std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RTCPath::fromStats(c.report), c.path) << c.name;
        EXPECT_EQ(isRelayed(c.report), c.relayed) << c.name;
        std::optional<bool> completed;
        isRelayed(c.report, [&](bool relayed) { completed = relayed; });
        EXPECT_EQ(completed, c.relayed) << c.name;
    }
    // Only the first transport entry counts.
    auto two = report(hostUdp, relay);
    two.entries.insert(two.entries.begin(), entry("T0", "transport", Json::object()));
    EXPECT_EQ(RTCPath::fromStats(two), std::nullopt);
}

TEST(ConnectionStats, CandidateAddressPort) {
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {{{"address", "192.0.2.7"}, {"port", 5000}}, "192.0.2.7:5000"},
        {{{"ip", "ABCD::1"}, {"port", 9.0}}, "abcd::1:9"},
        {{{"address", "192.0.2.7"}, {"port", "5000"}}, std::nullopt},
        {{{"address", "192.0.2.7"}}, std::nullopt},
        {{{"port", 5000}}, std::nullopt},
    };
    for (const auto& [values, expected] : cases) EXPECT_EQ(candidateAddressPort(entry("C", "local-candidate", values)), expected) << values;
}

TEST(ConnectionStats, RateText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0 kbit/s"}, {1000, "8 kbit/s"}, {124'999, "1000 kbit/s"}, {125'000, "1.0 Mbit/s"}, {1'312'500, "10.5 Mbit/s"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(rateText(bytes), text) << bytes;
}

TEST(ConnectionStats, TextRows) {
    ConnectionStats minimal;
    minimal.route = "Direct (UDP)";
    minimal.resolution = "1920×1080";
    minimal.fps = 30;
    minimal.codec = "H264";
    EXPECT_EQ(minimal.text(), "Route      Direct (UDP)\nResolution 1920×1080 @ 30 fps\nCodec      H264");

    ConnectionStats full = minimal;
    full.transport = "KestrelonRTC";
    full.rttMs = 23;
    full.mbps = 4.25;
    full.jitterMs = 12;
    full.decodeMs = 1.96;
    full.lost = 3;
    full.received = 997;
    full.data = ConnectionStats::Traffic{1'500'000, 250'000'000, 125'000, 1000, 62'500.0, 100'000.0};
    EXPECT_EQ(full.text(),
              "Route      Direct (UDP)\n"
              "Connection KestrelonRTC\n"
              "RTT        23 ms\n"
              "Resolution 1920×1080 @ 30 fps\n"
              "Bitrate    4.2 Mbit/s\n"
              "Jitter buf 12 ms\n"
              "Decode     2.0 ms/frame\n"
              "Codec      H264\n"
              "Lost       3 packets (0.3%)\n"
              "Sent       1.5 MB · 1.0 Mbit/s · avg. 500 kbit/s\n"
              "Received   250 MB · 8 kbit/s · avg. 800 kbit/s");

    // One average alone shows in neither row; nothing lost out of nothing is the formatter's zero.
    ConnectionStats partial = minimal;
    partial.lost = 0;
    partial.data = ConnectionStats::Traffic{0, 999, 0, 0, 1.0, std::nullopt};
    EXPECT_EQ(partial.text(),
              "Route      Direct (UDP)\nResolution 1920×1080 @ 30 fps\nCodec      H264\nLost       0 packets (0%)\n"
              "Sent       Zero KB · 0 kbit/s\nReceived   999 bytes · 0 kbit/s");
    // Below one percent the share keeps two fraction digits.
    partial.lost = 1;
    partial.received = 799;
    EXPECT_NE(partial.text().find("Lost       1 packets (0.12%)"), std::string::npos) << partial.text();
}

}  // namespace
}  // namespace kn
