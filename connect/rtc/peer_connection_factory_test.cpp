#include "connect/rtc/peer_connection_factory.h"

#include <gtest/gtest.h>

#include "connect/rtc/bridge_server.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using webrtc::Configuration;
using webrtc::GatheringPolicy;
using webrtc::IceServer;
using webrtc::TransportPolicy;

const BridgeServer bridge{"turn:127.0.0.1:40001?transport=tcp", "bridge-user", "bridge-secret"};

// Stands in for the TURN bridge: answers its server for any list that carries a TURN credential.
struct BridgeInUse {
    BridgeInUse() {
        setBridgeServerSource([](const std::vector<IceServerConfig>& servers) -> std::optional<BridgeServer> {
            for (const auto& s : servers)
                if (s.username && s.credential) return bridge;
            return std::nullopt;
        });
    }
    ~BridgeInUse() { setBridgeServerSource(nullptr); }
};

IceServerConfig server(std::vector<std::string> urls, std::optional<std::string> user = {},
                       std::optional<std::string> credential = {}) {
    return IceServerConfig{std::move(urls), std::move(user), std::move(credential), true};
}

Configuration readBack(const Configuration& configuration) {
    auto factory = sharedFactory();
    EXPECT_TRUE(factory);
    auto pc = factory->createPeerConnection(configuration);
    EXPECT_TRUE(pc) << pc.error().message;
    if (!pc) return {};
    auto seen = (*pc)->configuration();
    (*pc)->close();
    return seen;
}

TEST(RTCConfiguration, ReadsBackFromTheLibrary) {
    const IceServerConfig turn = server({"turn:127.0.0.1:3478?transport=tcp"}, "user", "secret");
    const IceServer turnEntry{{"turn:127.0.0.1:3478?transport=tcp"}, "user", "secret"};
    struct Case {
        const char* name;
        std::vector<IceServerConfig> servers;
        bool gatherOnce, weakCheck, relayOnly, bridgeInUse;
        std::vector<IceServer> expected;
        TransportPolicy policy;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, true, true, false, true, {}, TransportPolicy::all},
        {"trimmed, blank URLs dropped",
         {server({" \tstun:127.0.0.1:3478\t ", "  "}), server({"\t", " "}), server({"stun:127.0.0.2:3478"})},
         false, false, false, false,
         {{{"stun:127.0.0.1:3478"}, "", ""}, {{"stun:127.0.0.2:3478"}, "", ""}}, TransportPolicy::all},
        {"bridge appended last", {turn, server({"stun:127.0.0.1:3478"})}, true, false, false, true,
         {turnEntry, {{"stun:127.0.0.1:3478"}, "", ""}, {{bridge.url}, bridge.username, bridge.credential}},
         TransportPolicy::all},
        {"no bridge without TURN credentials", {server({"stun:127.0.0.1:3478"})}, false, true, false, true,
         {{{"stun:127.0.0.1:3478"}, "", ""}}, TransportPolicy::all},
        {"relay only never carries the bridge", {turn}, false, true, true, true, {turnEntry}, TransportPolicy::relay},
    };
    for (const auto& c : cases) {
        std::optional<BridgeInUse> inUse;
        if (c.bridgeInUse) inUse.emplace();
        auto seen = readBack(rtcConfiguration(c.servers, c.gatherOnce, c.weakCheck, c.relayOnly));
        EXPECT_EQ(seen.iceServers, c.expected) << c.name;
        EXPECT_EQ(seen.transportPolicy, c.policy) << c.name;
        EXPECT_EQ(seen.gatheringPolicy, c.gatherOnce ? GatheringPolicy::once : GatheringPolicy::continually) << c.name;
        EXPECT_EQ(seen.weakCheckIntervalMs, c.weakCheck ? std::optional<int>(16) : std::nullopt) << c.name;
        EXPECT_EQ(seen.bundlePolicy, webrtc::BundlePolicy::maxBundle) << c.name;
        EXPECT_EQ(seen.rtcpMuxPolicy, webrtc::RtcpMuxPolicy::require) << c.name;
        EXPECT_EQ(seen.crypto, (webrtc::CryptoOptions{true, false, true, true, false})) << c.name;
    }
}

TEST(RTCConfiguration, RefusedListFallsBackToTheServersTakenOneByOne) {
    kn::testing::LogCapture log;
    std::vector<IceServerConfig> servers = {server({"stun:127.0.0.1:3478"}), server({"http://not-an-ice-server"}),
                                            server({"turn:127.0.0.1:3479?transport=tcp"}, "user", "secret")};
    auto pc = makePeerConnection(servers, true, 0, true, true, false);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->configuration().iceServers,
              (std::vector<IceServer>{{{"stun:127.0.0.1:3478"}, "", ""}, {{"turn:127.0.0.1:3479?transport=tcp"}, "user", "secret"}}));
    EXPECT_TRUE(log.contains("Kestrelon: WebRTC refused the ICE servers [\"stun:127.0.0.1:3478\"] [\"http://not-an-ice-server\"] "
                             "[\"turn:127.0.0.1:3479?transport=tcp\"] (received "));
    EXPECT_TRUE(log.contains("Kestrelon: WebRTC accepts 2 of 3 ICE servers one by one"));
    pc->close();

    // A list the library takes whole goes through without a word.
    kn::testing::LogCapture quiet;
    auto whole = makePeerConnection({servers[0]}, false, 0, true, false, false);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(quiet.contains("WebRTC"));
    whole->close();
}

TEST(RTCConfiguration, BridgeServerJoinsARunningConnectionOnce) {
    std::vector<IceServerConfig> servers = {server({"turn:127.0.0.1:3478?transport=tcp"}, "user", "secret")};
    auto pc = makePeerConnection(servers, false, 0, true, true, false);
    ASSERT_TRUE(pc);
    EXPECT_FALSE(addBridgeServer(*pc, servers)) << "no bridge yet";
    BridgeInUse inUse;
    EXPECT_TRUE(addBridgeServer(*pc, servers));
    auto after = pc->configuration();
    ASSERT_EQ(after.iceServers.size(), 2u);
    EXPECT_EQ(after.iceServers[1], (IceServer{{bridge.url}, bridge.username, bridge.credential}));
    EXPECT_FALSE(addBridgeServer(*pc, servers)) << "the bridge is listed already";
    EXPECT_EQ(pc->configuration().iceServers, after.iceServers);
    pc->close();
}

TEST(RTCConfiguration, LanesShareFourFactories) {
    EXPECT_EQ(laneFactory(1), laneFactory(5));
    EXPECT_EQ(laneFactory(4), laneFactory(0));
    EXPECT_NE(laneFactory(1), laneFactory(2));
    EXPECT_NE(laneFactory(0), sharedFactory());
    auto lane = makePeerConnection({}, true, 6, false, false, false);
    ASSERT_TRUE(lane);
    lane->close();
}

TEST(RTCConfiguration, ServerListTextAndCodecFlags) {
    EXPECT_EQ(iceServerListText({server({"stun:a", "stun:b"}), server({})}), "[\"stun:a\", \"stun:b\"] []");
    EXPECT_EQ(iceServerListText(std::vector<IceServerConfig>{}), "");
    // The packaged library has neither an H.265 nor an AV1 coder.
    EXPECT_FALSE(factorySendsHEVC());
    EXPECT_FALSE(factorySendsAV1());
}

TEST(RTCConfiguration, WarmUpLogsBothTimes) {
    kn::testing::LogCapture log;
    bool videoRan = false;
    setWarmUpVideo([&] { videoRan = true; });
    warmUpWebRTC();
    setWarmUpVideo(nullptr);
    EXPECT_TRUE(videoRan);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Kestrelon: WebRTC ready in ")) << lines.back();
    EXPECT_NE(lines.back().find(" ms, video in "), std::string::npos);
}

}  // namespace
}  // namespace kn
