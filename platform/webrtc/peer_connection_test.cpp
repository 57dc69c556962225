#include "platform/webrtc/peer_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn::webrtc {
namespace {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;

// The process's trials go in before any factory exists, as the program does at launch.
class FieldTrialEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(setFieldTrials({{"WebRTC-H264HighProfile", "Enabled"}, {"WebRTC-Bwe-AlrProbing", "Enabled"}}));
    }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new FieldTrialEnvironment);


TEST(WebRTCFactory, MakesConnectionsAndRefusesUnreadableServers) {
    auto factory = Factory::create();
    ASSERT_TRUE(factory) << factory.error().message;
    auto pc = (*factory)->createPeerConnection({});
    ASSERT_TRUE(pc);
    EXPECT_EQ((*pc)->signalingState(), SignalingState::stable);
    auto channel = (*pc)->createDataChannel("input");
    ASSERT_TRUE(channel);
    auto offer = createOffer(**pc);
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_EQ(offer->type, SdpType::offer);
    EXPECT_NE(offer->sdp.find("m=application"), std::string::npos);

    Configuration bad;
    bad.iceServers.push_back({{"http://not-an-ice-server"}, "", ""});
    EXPECT_FALSE((*factory)->createPeerConnection(bad));
}

TEST(WebRTCFactory, FieldTrialsAreSetOnceBeforeTheFirstFactory) {
    EXPECT_FALSE(setFieldTrials({{"WebRTC-FlexFEC-03", "Enabled"}}));
}

TEST(WebRTCFactory, ConfigurationReadsBackAndChanges) {
    auto factory = Factory::create();
    ASSERT_TRUE(factory);
    Configuration configuration;
    configuration.iceServers = {{{"stun:127.0.0.1:3478"}, "", ""}, {{"turn:127.0.0.1:3478?transport=tcp", "turns:127.0.0.1:5349"}, "user", "secret"}};
    configuration.transportPolicy = TransportPolicy::relay;
    configuration.gatheringPolicy = GatheringPolicy::once;
    configuration.weakCheckIntervalMs = 16;
    configuration.crypto.aes128Sha1_32 = true;
    auto pc = (*factory)->createPeerConnection(configuration);
    ASSERT_TRUE(pc) << pc.error().message;
    auto read = (*pc)->configuration();
    EXPECT_EQ(read.iceServers, configuration.iceServers);
    EXPECT_EQ(read.transportPolicy, TransportPolicy::relay);
    EXPECT_EQ(read.bundlePolicy, BundlePolicy::maxBundle);
    EXPECT_EQ(read.rtcpMuxPolicy, RtcpMuxPolicy::require);
    EXPECT_EQ(read.gatheringPolicy, GatheringPolicy::once);
    EXPECT_EQ(read.weakCheckIntervalMs, 16);
    EXPECT_EQ(read.crypto, configuration.crypto);

    read.iceServers.push_back({{"turn:127.0.0.1:3479"}, "bridge", "pass"});
    ASSERT_TRUE((*pc)->setConfiguration(read));
    EXPECT_EQ((*pc)->configuration().iceServers.size(), 3u);
    EXPECT_TRUE((*pc)->setBitrate({.minBps = 30'000, .startBps = 300'000, .maxBps = 2'500'000}));
}

TEST_F(LoopbackPair, RefusesUnreadableDescriptionsAndCandidates) {
    auto bad = setRemote(*a.pc, {SdpType::offer, "v=0\r\nnonsense\r\n"});
    EXPECT_FALSE(bad);
    std::optional<Result<void>> added;
    a.pc->addIceCandidate({"candidate:not a candidate", "0", 0}, [&](Result<void> r) { added = std::move(r); });
    EXPECT_FALSE(await(added));
    EXPECT_EQ(sdpTypeFromText("pranswer"), SdpType::prAnswer);
    EXPECT_EQ(sdpTypeFromText("Offer"), std::nullopt);
}

TEST_F(LoopbackPair, ConnectsAndCarriesTextAndBinaryOnEveryKindOfChannel) {
    auto input = a.pc->createDataChannel("input", options(true, {}, {}));
    auto pointer = a.pc->createDataChannel("pointer", options(false, 0, {}));
    auto fixedA = a.pc->createDataChannel("fixed", options(true, {}, 7));
    auto fixedB = b.pc->createDataChannel("fixed", options(true, {}, 7));
    ASSERT_TRUE(input && pointer && fixedA && fixedB);
    Inbox inputStates(**input);
    connect();

    // Candidates came as text with their media line; the last one was followed by the end of gathering.
    ASSERT_FALSE(a.gathered.empty());
    EXPECT_EQ(a.gathered[0].candidate.rfind("candidate:", 0), 0u);
    EXPECT_EQ(a.gathered[0].sdpMid, "0");
    EXPECT_EQ(a.gathered[0].sdpMLineIndex, 0);
    EXPECT_TRUE(runUntil([&] { return a.gatheringComplete; }));
    EXPECT_EQ(a.pc->iceGatheringState(), IceGatheringState::complete);

    auto inputB = b.remoteChannel("input");
    auto pointerB = b.remoteChannel("pointer");
    ASSERT_TRUE(inputB && pointerB);
    EXPECT_TRUE(runUntil([&] { return (*input)->state() == DataChannelState::open; }));
    EXPECT_EQ(inputStates.states, std::vector<DataChannelState>{DataChannelState::open});
    EXPECT_TRUE(inputB->ordered());
    EXPECT_EQ(inputB->maxRetransmits(), std::nullopt);
    EXPECT_FALSE(pointerB->ordered());
    EXPECT_EQ(pointerB->maxRetransmits(), 0);
    EXPECT_TRUE((*fixedA)->negotiated());
    EXPECT_EQ((*fixedB)->id(), 7);
    EXPECT_EQ(b.remoteChannels.size(), 2u);  // the negotiated channel is announced to nobody

    roundTrip(**input, *inputB, "input");
    roundTrip(**pointer, *pointerB, "pointer");
    EXPECT_TRUE(runUntil([&] { return (*fixedB)->state() == DataChannelState::open; }));
    roundTrip(**fixedA, **fixedB, "fixed");

    // An ordered channel keeps the order of many messages, binary bytes included.
    Inbox inbox(*inputB);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE((*input)->send({std::string("\0\xff", 2) + std::to_string(i), true}));
    ASSERT_TRUE(runUntil([&] { return inbox.messages.size() == 200; }, 10s));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(inbox.messages[i].data, std::string("\0\xff", 2) + std::to_string(i));

    // Closing reaches the other side.
    Inbox closing(*pointerB);
    (*pointer)->close();
    EXPECT_TRUE(runUntil([&] { return pointerB->state() == DataChannelState::closed; }, 10s));
}

// Channels made once the connection is up are open before anyone listens; both ends still hear
// `open` once, and before the first message.
TEST_F(LoopbackPair, ChannelsOpenedOnAConnectedConnectionReportOpenOnce) {
    auto first = a.pc->createDataChannel("input");
    connect();
    ASSERT_TRUE(b.remoteChannel("input"));

    std::vector<std::string> heardB;  // states and messages of B's end, in the order they came
    std::shared_ptr<DataChannel> lateB;
    b.pc->onDataChannel = [&](std::shared_ptr<DataChannel> c) {
        lateB = c;
        c->onStateChange = [&](DataChannelState s) { heardB.push_back("state " + std::to_string(int(s))); };
        c->onMessage = [&](const DataBuffer& m) { heardB.push_back(m.data); };
    };
    auto late = a.pc->createDataChannel("late");
    ASSERT_TRUE(late);
    Inbox lateA(**late);
    ASSERT_TRUE(runUntil([&] { return !lateA.states.empty(); }));
    ASSERT_TRUE((*late)->send({"hello", false}));
    ASSERT_TRUE(runUntil([&] { return heardB.size() >= 2; }));
    kn::testing::runFor(100ms);
    EXPECT_EQ(lateA.states, std::vector<DataChannelState>{DataChannelState::open});
    EXPECT_EQ(heardB, (std::vector<std::string>{"state 1", "hello"}));
    lateB->onStateChange = nullptr;
    lateB->onMessage = nullptr;
}

TEST_F(LoopbackPair, FingerprintsOfBothSidesMatchAcross) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    auto localA = a.pc->localFingerprint(), remoteA = a.pc->remoteFingerprint();
    auto localB = b.pc->localFingerprint(), remoteB = b.pc->remoteFingerprint();
    ASSERT_TRUE(localA && remoteA && localB && remoteB);
    EXPECT_EQ(localA, remoteB);
    EXPECT_EQ(localB, remoteA);
    EXPECT_NE(localA, localB);
    EXPECT_EQ(localA->algorithm, "sha-256");
    EXPECT_TRUE(std::regex_match(localA->value, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
    EXPECT_NE(a.pc->localDescription()->sdp.find("a=fingerprint:sha-256 " + localA->value), std::string::npos);
}

TEST_F(LoopbackPair, StatisticsAnswerOnceAlsoAfterClose) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    int answers = 0;
    a.pc->getStats([&](StatsReport) { ++answers; });
    EXPECT_TRUE(runUntil([&] { return answers == 1; }));
    a.pc->close();
    a.pc->getStats([&](StatsReport) { ++answers; });
    EXPECT_TRUE(runUntil([&] { return answers == 2; }));
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(answers, 2);
}

TEST_F(LoopbackPair, StatisticsNameTheSelectedPair) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    auto inputB = b.remoteChannel("input");
    roundTrip(**channel, *inputB, "stats");

    std::optional<StatsReport> report;
    a.pc->getStats([&](StatsReport r) { report = std::move(r); });
    auto stats = await(report);
    auto transport = std::ranges::find_if(stats.entries, [](auto& e) { return e.type == "transport"; });
    ASSERT_NE(transport, stats.entries.end());
    auto pairId = transport->text("selectedCandidatePairId");
    ASSERT_TRUE(pairId);
    const StatsEntry* pair = stats.find(*pairId);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->type, "candidate-pair");
    EXPECT_GT(pair->number("bytesSent").value_or(0), 0);
    const StatsEntry* local = stats.find(pair->text("localCandidateId").value_or(""));
    const StatsEntry* remote = stats.find(pair->text("remoteCandidateId").value_or(""));
    ASSERT_TRUE(local && remote);
    EXPECT_EQ(local->type, "local-candidate");
    EXPECT_EQ(local->text("candidateType"), "host");
    EXPECT_TRUE(remote->text("address") == "127.0.0.1" || remote->text("address") == "::1");
    EXPECT_TRUE(local->number("port"));
    auto dataChannel = std::ranges::find_if(stats.entries, [](auto& e) { return e.type == "data-channel"; });
    ASSERT_NE(dataChannel, stats.entries.end());
    EXPECT_EQ(dataChannel->text("label"), "input");
    EXPECT_GE(dataChannel->number("messagesSent").value_or(0), 1);
}

TEST_F(LoopbackPair, RollbackTakesAnOfferBackAndTheOtherSidesOfferGoesThrough) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    auto inputB = b.remoteChannel("input");

    // Both offer at once; A yields: it takes its offer back and answers B's.
    auto offerA = createOffer(*a.pc);
    ASSERT_TRUE(offerA && setLocal(*a.pc, *offerA));
    EXPECT_EQ(a.pc->signalingState(), SignalingState::haveLocalOffer);
    std::optional<Result<void>> rolledBack;
    a.pc->rollback([&](Result<void> r) { rolledBack = std::move(r); });
    ASSERT_TRUE(await(rolledBack));
    EXPECT_EQ(a.pc->signalingState(), SignalingState::stable);
    negotiate(b, a);
    roundTrip(**channel, *inputB, "after rollback");

    // A rollback with no offer to take back fails and changes nothing.
    std::optional<Result<void>> nothing;
    a.pc->rollback([&](Result<void> r) { nothing = std::move(r); });
    EXPECT_FALSE(await(nothing));
    EXPECT_EQ(a.pc->signalingState(), SignalingState::stable);
}

TEST_F(LoopbackPair, IceRestartRenegotiatesWithNewCredentials) {
    auto channel = a.pc->createDataChannel("input");
    connect();
    auto inputB = b.remoteChannel("input");
    std::string before = ufragOf(a.pc->localDescription()->sdp);
    int asked = a.negotiationNeeded;
    size_t gathered = a.gathered.size();

    a.pc->restartIce();
    EXPECT_TRUE(runUntil([&] { return a.negotiationNeeded > asked; }));
    negotiate(a, b, {.iceRestart = true});
    std::string after = ufragOf(a.pc->localDescription()->sdp);
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    EXPECT_TRUE(runUntil([&] { return a.gathered.size() > gathered; }));
    roundTrip(**channel, *inputB, "after restart");
    EXPECT_EQ(a.state, ConnectionState::connected);
}

TEST_F(LoopbackPair, BufferedAmountFallsBelowTheThreshold) {
    auto channel = a.pc->createDataChannel("files");
    connect();
    auto filesB = b.remoteChannel("files");
    ASSERT_TRUE(runUntil([&] { return (*channel)->state() == DataChannelState::open; }));
    Inbox inbox(*filesB);
    int lows = 0;
    (*channel)->onBufferedAmountLow = [&] { ++lows; };
    // A burst that piles up far above the threshold drains through it at least once (also while the
    // burst is still being queued, which counts as a crossing as well). It goes on until the queue is
    // above the threshold: on a busy machine the transport may take many messages as they come.
    (*channel)->setBufferedAmountLowThreshold(64 * 1024);
    EXPECT_EQ((*channel)->bufferedAmountLowThreshold(), 64u * 1024);
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    std::uint64_t peak = 0;
    for (; sent < 64 || (peak <= 256 * 1024 && sent < 1000); ++sent) {
        ASSERT_TRUE((*channel)->send({chunk, true}));
        peak = std::max(peak, (*channel)->bufferedAmount());
    }
    ASSERT_GT(peak, 64u * 1024);
    ASSERT_TRUE(runUntil([&] { return inbox.messages.size() == sent; }, 20s));
    EXPECT_TRUE(runUntil([&] { return (*channel)->bufferedAmount() == 0; }));
    EXPECT_TRUE(runUntil([&] { return lows > 0; }));

    // Traffic that stays below the threshold never fires.
    lows = 0;
    (*channel)->setBufferedAmountLowThreshold(1024 * 1024);
    ASSERT_TRUE((*channel)->send({"small", false}));
    ASSERT_TRUE(runUntil([&] { return inbox.messages.size() == sent + 1; }));
    kn::testing::runFor(100ms);
    EXPECT_EQ(lows, 0);
}

}  // namespace
}  // namespace kn::webrtc
