#include "connect/far_relay_probe.h"

#include <gtest/gtest.h>

#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

TEST(FarRelayProbeMessages, CandidateFromMessage) {
    auto line = "candidate:1 1 udp 2122260223 192.0.2.1 50000 typ host";
    auto c = candidateFromMessage({{"candidate", line}, {"mid", "0"}, {"index", 1}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->candidate, line);
    EXPECT_EQ(c->sdpMid, "0");
    EXPECT_EQ(c->sdpMLineIndex, 1);
    EXPECT_EQ(candidateFromMessage({{"candidate", line}, {"mid", ""}})->sdpMid, "");
    EXPECT_EQ(candidateFromMessage({{"candidate", line}, {"index", "3"}})->sdpMLineIndex, 0);
    EXPECT_EQ(candidateFromMessage({{"candidate", line}, {"index", -2147483648LL}})->sdpMLineIndex, -2147483648LL);
    EXPECT_EQ(candidateFromMessage({{"candidate", line}, {"index", 2.0}})->sdpMLineIndex, 2);
    for (const Json& bad : {Json{{"candidate", ""}}, Json{{"mid", "0"}}, Json{{"candidate", 5}}, Json::array(),
                            Json{{"candidate", line}, {"index", 2147483648LL}}, Json{{"candidate", line}, {"index", 4294967297ULL}},
                            Json{{"candidate", line}, {"index", -2147483649LL}}, Json{{"candidate", line}, {"index", 1.5}}})
        EXPECT_FALSE(candidateFromMessage(bad)) << bad.dump();
    auto message = candidateMessage(*c, "relay");
    EXPECT_EQ(message, (Json{{"t", "far-probe-ice"}, {"kind", "relay"}, {"candidate", line}, {"mid", "0"}, {"index", 1}}));
}

// Pings over stand-in channels on the manual clock: the test decides which echoes come back, when.
class PingsOnTheClock : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::vector<std::vector<std::string>> sent{2};
    bool open[2] = {false, false};
    std::shared_ptr<FarRelayPings> pings = FarRelayPings::create(std::vector<FarRelayPings::Channel>{channel(0), channel(1)});
    std::optional<std::vector<FarRelay::Sample>> result;

    FarRelayPings::Channel channel(int i) {
        return {[this, i](const std::string& bytes) {
                    sent[i].push_back(bytes);
                    return true;
                },
                [this, i] { return open[i]; }};
    }
    void begin() {
        pings->start([this](std::vector<FarRelay::Sample> samples) { result = std::move(samples); });
        clock.runUntilIdle();
    }
};

TEST_F(PingsOnTheClock, OpenedOnceWhenEveryChannelIsOpen) {
    int opened = 0;
    pings->setOpened([&] { ++opened; });
    open[0] = true;
    pings->channelStateChanged();
    clock.runUntilIdle();
    EXPECT_EQ(opened, 0);
    open[1] = true;
    pings->channelStateChanged();
    pings->channelStateChanged();
    clock.runUntilIdle();
    EXPECT_EQ(opened, 1);
}

TEST_F(PingsOnTheClock, LossDuplicatesLateAndMalformedEchoes) {
    begin();
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[0][0], std::string("F\0\0\0", 4));
    EXPECT_EQ(sent[1][0], std::string("F\x01\0\0", 4));
    clock.advance(10ms);
    pings->received(sent[0][0]);
    pings->received(sent[0][0]);                 // a duplicate counts once
    pings->received(std::string("F\x01\0", 3));  // short
    pings->received(std::string("F\x01\0\0\0", 5));
    pings->received(std::string("G\x01\0\0", 4));
    pings->received(std::string("F\x07\0\0", 4));  // no such channel
    clock.advance(40ms);                            // the second round
    ASSERT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(sent[0][1], std::string("F\0\x01\0", 4));
    pings->received(sent[1][0]);                    // channel 1's first echo comes late (50 ms)
    for (int round = 2; round < 50; ++round) clock.advance(50ms);
    EXPECT_EQ(sent[0].size(), 50u);
    EXPECT_EQ(sent[1].size(), 50u);
    EXPECT_EQ(sent[0][49], std::string("F\0\x31\0", 4));
    clock.advance(50ms);  // the 51st tick ends the rounds
    EXPECT_EQ(sent[0].size(), 50u);
    clock.advance(1499ms);
    EXPECT_FALSE(result);
    clock.advance(1ms);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0], (FarRelay::Sample{50, {0.01}}));
    EXPECT_EQ((*result)[1].sent, 50);
    ASSERT_EQ((*result)[1].rtts.size(), 1u);
    EXPECT_NEAR((*result)[1].rtts[0], 0.05, 1e-9);
}

TEST_F(PingsOnTheClock, StopEndsWithoutAResult) {
    begin();
    clock.advance(500ms);
    pings->stop();
    clock.advance(10s);
    EXPECT_FALSE(result);
    EXPECT_EQ(sent[0].size(), 11u);
}

TEST(FarRelayStats, DescribePath) {
    webrtc::StatsReport report;
    auto add = [&](std::string id, std::string type, Json values) { report.entries.push_back({std::move(id), std::move(type), 0, std::move(values)}); };
    add("T", "transport", {{"selectedCandidatePairId", "P"}, {"bytesSent", 10}});
    add("P", "candidate-pair", {{"localCandidateId", "L"}, {"remoteCandidateId", "R"}});
    add("L", "local-candidate", {{"candidateType", "relay"}, {"protocol", "udp"}, {"address", "203.0.113.5"}, {"port", 50000}, {"url", "turn:EU.Relay.example.net:3478?transport=udp"}});
    add("R", "remote-candidate", {{"candidateType", "host"}, {"protocol", "udp"}, {"ip", "198.51.100.7"}});
    EXPECT_EQ(describePath(report), "relay udp 203.0.113.5:50000 \u2194 host udp 198.51.100.7:? via eu.relay.example.net");
    EXPECT_EQ(transportStats(report).size(), 1u);
    report.entries[1].values.erase("remoteCandidateId");
    EXPECT_EQ(describePath(report), std::nullopt);
    EXPECT_EQ(describePath({}), std::nullopt);
}

// Two real pairs, as a check has them: the viewer pings over both, the host echoes.
class PingsOverRealChannels : public ::testing::Test {
protected:
    struct Pair : webrtc::test::LoopbackPair {
        void TestBody() override {}
        void up() {
            SetUp();
            webrtc::DataChannelOptions o;
            o.ordered = false;
            o.maxRetransmits = 0;
            channel = *a.pc->createDataChannel("far-ping", o);
            connect();
            remote = b.remoteChannel("far-ping");
            ASSERT_TRUE(remote);
            FarRelayEcho::shared().attach(remote);
        }
        std::shared_ptr<webrtc::DataChannel> channel, remote;
    };
    Pair direct, relay;
};

TEST_F(PingsOverRealChannels, FiftyRoundsOnEach) {
    direct.up();
    relay.up();
    auto pings = FarRelayPings::create(std::vector<std::shared_ptr<webrtc::DataChannel>>{direct.channel, relay.channel});
    bool opened = false;
    pings->setOpened([&] { opened = true; });
    pings->channelStateChanged();
    ASSERT_TRUE(kn::testing::runUntil([&] { return opened; }));
    std::optional<std::vector<FarRelay::Sample>> result;
    pings->start([&](std::vector<FarRelay::Sample> samples) { result = std::move(samples); });
    ASSERT_TRUE(kn::testing::runUntil([&] { return result.has_value(); }, 15s));
    ASSERT_EQ(result->size(), 2u);
    for (const auto& sample : *result) {
        EXPECT_EQ(sample.sent, 50);
        EXPECT_GE(sample.rtts.size(), 45u);  // loopback loses next to nothing, and never gains
        EXPECT_LE(sample.rtts.size(), 50u);
    }
}

}  // namespace
}  // namespace kn
