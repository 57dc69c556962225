// Route and picture figures from statistics reports shaped like the library's (the entries and keys a
// loopback pair and a TURN relay report), edited into tables; the byte totals; the AV1 rule.

#include <gtest/gtest.h>

#include "connect/rtc/peer_connection_factory.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using webrtc::StatsEntry;
using webrtc::StatsReport;

StatsEntry entry(std::string id, std::string type, Json values, std::int64_t at = 0) {
    return StatsEntry{std::move(id), std::move(type), at, std::move(values)};
}

// A report with one selected pair between two candidates, and optionally an inbound picture.
StatsReport pairReport(Json local, Json remote, double rtt = 0.012) {
    StatsReport report;
    report.entries.push_back(entry("T01", "transport", {{"selectedCandidatePairId", "CP1"}, {"bytesSent", 1000}, {"bytesReceived", 5000}}));
    report.entries.push_back(entry("CP1", "candidate-pair", {{"localCandidateId", "IL1"}, {"remoteCandidateId", "IR1"}, {"currentRoundTripTime", rtt}}));
    report.entries.push_back(entry("IL1", "local-candidate", std::move(local)));
    report.entries.push_back(entry("IR1", "remote-candidate", std::move(remote)));
    std::ranges::sort(report.entries, {}, &StatsEntry::id);
    return report;
}

Json candidate(const char* type, const char* address, int port = 50000, Json extra = Json::object()) {
    Json c{{"candidateType", type}, {"address", address}, {"port", port}, {"protocol", "udp"}};
    c.update(extra);
    return c;
}

struct Statistics : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
};

TEST_F(Statistics, RouteKindTextAndLANAddress) {
    struct Case {
        const char* name;
        Json local, remote;
        bool farRelay;
        const char* route;
        const char* text;
        std::optional<std::string> kind, lan;
    };
    const Json teamURL{{"url", "turn:10.0.0.5:3478?transport=udp"}, {"relayProtocol", "udp"}};
    const Json sharedURL{{"url", "turns:relay.example:443?transport=tcp"}, {"relayProtocol", "tls"}};
    for (const auto& c : std::vector<Case>{
             {"team relay", candidate("relay", "203.0.113.4", 1, teamURL), candidate("srflx", "198.51.100.2"), false, "relay",
              "Relay via server (UDP)", "team", std::nullopt},
             {"shared relay", candidate("relay", "203.0.113.4", 1, sharedURL), candidate("host", "192.168.1.20"), false, "relay",
              "Relay via server (TLS)", "shared", std::nullopt},
             {"far relay", candidate("relay", "203.0.113.4", 1, teamURL), candidate("relay", "198.51.100.9"), true, "relay",
              "Relay (faster for this distance)", "team", std::nullopt},
             {"remote relay only", candidate("srflx", "198.51.100.3"), candidate("relay", "198.51.100.9"), true, "relay",
              "Direct (peer-to-peer)", std::nullopt, std::nullopt},
             {"lan", candidate("host", "192.168.1.10"), candidate("host", "192.168.1.20"), false, "direct", "Direct (LAN)",
              std::nullopt, "192.168.1.20"},
             {"loopback", candidate("host", "127.0.0.1"), candidate("host", "127.0.0.1"), false, "direct", "Direct (LAN)",
              std::nullopt, std::nullopt},
             {"link-local", candidate("host", "fe80::2"), candidate("host", "FE80::1"), false, "direct", "Direct (LAN)",
              std::nullopt, std::nullopt},
             {"public peer", candidate("prflx", "198.51.100.3"), candidate("host", "203.0.113.8"), false, "direct",
              "Direct (peer-to-peer)", std::nullopt, std::nullopt}}) {
        auto& v = make();
        v.connect.teamRelays = {"10.0.0.5:3478"};
        v.rtc.farRelayOn = c.farRelay;
        auto stats = v.readStatistics(pairReport(c.local, c.remote));
        EXPECT_EQ(v.connect.route, c.route) << c.name;
        EXPECT_EQ(stats.route, c.text) << c.name;
        EXPECT_EQ(v.connect.relayKind, c.kind) << c.name;
        EXPECT_EQ(v.rtc.routeLANAddress, c.lan) << c.name;
        EXPECT_EQ(stats.rttMs, 12) << c.name;
    }
    auto& v = make();
    auto stats = v.readStatistics(pairReport(candidate("host", "192.168.1.10"), candidate("host", "192.168.1.20")));
    EXPECT_EQ(v.rtc.routeDescription, "host udp 192.168.1.10:50000 → host udp 192.168.1.20:50000");
    // Without a selected pair the route stays as it was and the text is a dash.
    StatsReport empty;
    stats = v.readStatistics(empty);
    EXPECT_EQ(stats.route, "—");
    EXPECT_EQ(v.connect.route, "direct");
    EXPECT_FALSE(stats.rttMs);
}

TEST_F(Statistics, PictureFigures) {
    auto& v = make();
    v.rtc.screenTrackID = "track-1";
    v.rtc.shownDisplaySize = std::make_pair(1920, 1080);
    auto report = [](std::int64_t width, double bytes, std::int64_t atUs, double lost, double received) {
        auto r = pairReport(candidate("host", "10.0.0.1"), candidate("host", "10.0.0.2"));
        r.entries.push_back(entry("IT1", "inbound-rtp",
                                  {{"kind", "video"}, {"trackIdentifier", "track-1"}, {"frameWidth", width}, {"frameHeight", 720},
                                   {"framesPerSecond", 29.97}, {"bytesReceived", bytes}, {"jitterBufferDelay", 0.5},
                                   {"jitterBufferEmittedCount", 50}, {"framesDecoded", 100}, {"totalDecodeTime", 0.3},
                                   {"packetsLost", lost}, {"packetsReceived", received}, {"codecId", "CIT1"},
                                   {"decoderImplementation", "libvpx"}},
                                  atUs));
        r.entries.push_back(entry("CIT1", "codec", {{"mimeType", "video/VP8"}}));
        r.entries.push_back(entry("IT2", "inbound-rtp", {{"kind", "video"}, {"trackIdentifier", "other"}, {"frameWidth", 1}}));
        std::ranges::sort(r.entries, {}, &StatsEntry::id);
        return r;
    };
    auto first = v.readStatistics(report(1280, 1'000'000, 1'000'000, 5, 95));
    EXPECT_EQ(first.resolution, "1280×720 (screen 1920×1080)");
    EXPECT_EQ(first.fps, 29);
    EXPECT_FALSE(first.mbps);  // no earlier sample
    EXPECT_EQ(first.jitterMs, 10);
    EXPECT_DOUBLE_EQ(*first.decodeMs, 3.0);
    EXPECT_EQ(first.lost, 5);
    EXPECT_EQ(first.received, 95);
    EXPECT_EQ(first.codec, "VP8 (libvpx)");

    auto second = v.readStatistics(report(1912, 1'250'000, 2'000'000, 15, 185));
    EXPECT_EQ(second.resolution, "1912×720");  // 8 pixels narrower than the display: only its own size
    ASSERT_TRUE(second.mbps);
    EXPECT_DOUBLE_EQ(*second.mbps, 2.0);
    EXPECT_DOUBLE_EQ(v.channels.recentLoss, 0.1);
    // The video's rate goes to the automatic choice; 29 fps at 2,000 kbit/s counts as a moving picture.
    ASSERT_EQ(v.picture.automatic.videoKbps.size(), 1u);
    EXPECT_DOUBLE_EQ(v.picture.automatic.videoKbps[0].second, 2000);
    EXPECT_EQ(v.picture.videoMovingKbps, 2000);
    (void)v.readStatistics(report(1912, 1'300'000, 3'000'000, 15, 185));  // 400 kbit/s: not moving
    EXPECT_EQ(v.picture.automatic.videoKbps.size(), 2u);
    EXPECT_EQ(v.picture.videoMovingKbps, 2000);
    v.picture.screenCodec = true;  // the codec carries the picture: video's rate is not the picture's
    (void)v.readStatistics(report(1912, 2'300'000, 4'000'000, 15, 185));
    EXPECT_EQ(v.picture.automatic.videoKbps.size(), 2u);
    v.picture.screenCodec = false;

    // A counter that went down starts a new baseline without a rate.
    auto third = v.readStatistics(report(1280, 10, 5'000'000, 15, 185));
    EXPECT_FALSE(third.mbps);
    EXPECT_DOUBLE_EQ(v.channels.recentLoss, 0);
}

TEST_F(Statistics, ByteTotalsCountEachConnectionFromItsOwnZero) {
    useLoopbackFactoriesForTesting();
    auto& v = make();
    auto transport = [](double sent, double received) {
        StatsReport r;
        r.entries.push_back(entry("T01", "transport", {{"bytesSent", sent}, {"bytesReceived", received}}));
        r.entries.push_back(entry("T02", "transport", {{"bytesSent", "x"}, {"bytesReceived", 10}}));
        return r;
    };
    auto first = makePeerConnection({}, false, 0, true, false, false);
    auto second = makePeerConnection({}, false, 0, true, false, false);
    ASSERT_TRUE(first && second);
    v.countTransport(first, transport(100, 1000));
    v.countTransport(first, transport(150, 900));  // received went back: adds nothing
    EXPECT_EQ(v.rtc.totalSent, 150);
    EXPECT_EQ(v.rtc.totalReceived, 1010);
    v.countTransport(first, transport(150, 1100));  // passes the last count again
    EXPECT_EQ(v.rtc.totalReceived, 1110);
    v.countTransport(first, StatsReport{});  // no transport entries: nothing at all
    // A replacing connection counts from its own zero; the old entry goes once its connection is gone.
    first.reset();
    v.countTransport(second, transport(40, 400));
    EXPECT_EQ(v.rtc.totalSent, 190);
    EXPECT_EQ(v.rtc.totalReceived, 1520);
    EXPECT_EQ(v.rtc.transportCounts.size(), 1u);
}

TEST_F(Statistics, AV1GoesBackWhenDecodedTooSlowly) {
    auto& v = make();
    connected();
    auto sentFailures = [&] {
        int n = 0;
        for (auto& b : input->taken())
            if (parsed(b) == Json{{"t", "av1-failed"}, {"why", "slow"}}) ++n;
        return n;
    };
    // 12 ms a frame, nothing else known: the baseline, two slow samples, a 9-ms one, then three slow ones.
    double seconds = 0, frames = 0;
    auto sample = [&](double msPerFrame, double newFrames = 10) {
        seconds += msPerFrame * newFrames / 1000;
        frames += newFrames;
        v.checkAV1Speed(true, seconds, frames);
    };
    sample(12);
    sample(12);
    sample(12);
    sample(9);
    EXPECT_EQ(v.rtc.av1SlowSeconds, 0);
    sample(12);
    sample(12);
    sample(50, 5);  // five frames: counts neither way, only moves the baseline
    EXPECT_EQ(v.rtc.av1SlowSeconds, 2);
    EXPECT_EQ(sentFailures(), 0);
    sample(12);
    EXPECT_TRUE(v.rtc.av1SlowSent);
    EXPECT_EQ(sentFailures(), 1);
    sample(12);
    EXPECT_EQ(sentFailures(), 0);  // once only

    // With H.264 at 2 ms a frame the limit is 4 ms.
    auto& w = make();
    seconds = frames = 0;
    auto other = [&](bool av1, double ms) {
        seconds += ms * 10 / 1000;
        frames += 10;
        w.checkAV1Speed(av1, seconds, frames);
    };
    other(false, 2);
    other(false, 2);
    ASSERT_TRUE(w.rtc.otherDecodeMs);
    EXPECT_NEAR(*w.rtc.otherDecodeMs, 2, 1e-9);
    other(true, 4.5);
    EXPECT_EQ(w.rtc.av1SlowSeconds, 1);
    other(true, 3.9);
    EXPECT_EQ(w.rtc.av1SlowSeconds, 0);
}

}  // namespace
}  // namespace kn::test
