#include "connect/rtc/lane_path.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

IceServerConfig laneServer(std::vector<std::string> urls) { return {std::move(urls), "user", "secret", true}; }

TEST(LanePath, ServersForThePath) {
    const std::vector<IceServerConfig> mixed = {laneServer({"STUN:192.0.2.1:3478", "turn:192.0.2.1:3478"}),
                                                laneServer({"turn:192.0.2.2:3478?transport=tcp"}),
                                                laneServer({"stuns:192.0.2.3:5349"})};
    const std::vector<IceServerConfig> turnOnly = {laneServer({"turn:192.0.2.1:3478"})};
    const std::vector<IceServerConfig> stunKept = {{{"STUN:192.0.2.1:3478"}, "user", "secret", std::nullopt},
                                                   {{"stuns:192.0.2.3:5349"}, "user", "secret", std::nullopt}};
    struct Case {
        const char* type;
        const std::vector<IceServerConfig>& servers;
        std::vector<IceServerConfig> expected;
    };
    const std::vector<Case> cases = {
        {"host", mixed, {}},         {"srflx", mixed, stunKept},  {"srflx", turnOnly, turnOnly},
        {"relay", mixed, mixed},     {"prflx", mixed, mixed},     {"", mixed, mixed},
    };
    for (const auto& c : cases) {
        RTCPath path{c.type, "192.0.2.9", "host", "198.51.100.1", "udp"};
        EXPECT_EQ(iceServersFor(c.servers, path), c.expected) << c.type;
    }
}

TEST(LanePath, CandidateFilters) {
    const std::string hostUdp = "a=candidate:1 1 udp 2122260223 192.0.2.9 50000 typ host generation 0";
    const std::string hostTcp = "candidate:2 1 TCP 1518280447 192.0.2.9 9 typ host tcptype passive";
    const std::string srflxTcp = "candidate:3 1 tcp 1686052607 203.0.113.5 50001 typ srflx raddr 192.0.2.9 rport 50000";
    const std::string srflxUdp = "candidate:3 1 udp 1686052607 203.0.113.5 50001 typ srflx raddr 192.0.2.9 rport 50000";
    const std::string relay = "candidate:4 1 udp 41885439 198.51.100.7 3478 typ relay raddr 203.0.113.5 rport 50001";
    const std::string peerHost = "candidate:5 1 udp 2122260223 198.51.100.1 40000 typ host";
    const std::string otherHost = "candidate:6 1 udp 2122260223 198.51.100.2 40000 typ host";
    const std::string shortLine = "candidate:7 1 udp 1 192.0.2.9 50000 host";
    const std::string noTyp = "candidate:8 1 udp 1 192.0.2.9 50000 kind host";

    const RTCPath host{"host", "192.0.2.9", "srflx", "198.51.100.1", "udp"};
    const RTCPath srflx{"srflx", "203.0.113.5", "relay", "198.51.100.7", "udp"};
    const RTCPath relayHere{"relay", "198.51.100.7", "srflx", "198.51.100.1", "udp"};
    const RTCPath peerNoAddress{"prflx", "", "host", "", "udp"};
    struct Case {
        const RTCPath& path;
        const std::string& line;
        bool local, remote;
    };
    const std::vector<Case> cases = {
        {host, hostUdp, true, false},          {host, hostTcp, false, false},      {host, srflxUdp, false, false},
        {host, peerHost, false, true},         {host, otherHost, false, false},    {host, relay, false, false},
        {srflx, srflxUdp, true, false},        {srflx, srflxTcp, true, false},     {srflx, hostUdp, false, false},
        {srflx, relay, false, true},           {relayHere, relay, true, false},    {relayHere, hostUdp, false, false},
        {relayHere, peerHost, false, true},    {peerNoAddress, relay, true, true}, {peerNoAddress, otherHost, true, true},
        {host, shortLine, true, true},         {relayHere, noTyp, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathAllowsLocalCandidate(c.line, c.path), c.local) << c.path.localType << " local " << c.line;
        EXPECT_EQ(pathAllowsRemoteCandidate(c.line, c.path), c.remote) << c.path.remoteType << " remote " << c.line;
    }
}

}  // namespace
}  // namespace kn
