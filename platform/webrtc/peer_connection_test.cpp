#include "platform/webrtc/peer_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "testing/main_loop.h"

namespace kn::webrtc {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// The process's trials go in before any factory exists, as the program does at launch.
class FieldTrialEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(setFieldTrials({{"WebRTC-H264HighProfile", "Enabled"}, {"WebRTC-Bwe-AlrProbing", "Enabled"}}));
    }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new FieldTrialEnvironment);

DataChannelOptions options(bool ordered, std::optional<int> maxRetransmits, std::optional<int> negotiatedId) {
    DataChannelOptions o;
    o.ordered = ordered;
    o.maxRetransmits = maxRetransmits;
    o.negotiatedId = negotiatedId;
    return o;
}

template <class T>
T await(std::optional<T>& slot) {
    EXPECT_TRUE(runUntil([&] { return slot.has_value(); }, 10s));
    return slot ? std::move(*slot) : T{};
}

Result<SessionDescription> createOffer(PeerConnection& pc, OfferOptions options = {}) {
    std::optional<Result<SessionDescription>> result;
    pc.createOffer(options, [&](Result<SessionDescription> r) { result = std::move(r); });
    return await(result);
}

Result<SessionDescription> createAnswer(PeerConnection& pc) {
    std::optional<Result<SessionDescription>> result;
    pc.createAnswer([&](Result<SessionDescription> r) { result = std::move(r); });
    return await(result);
}

Result<void> setLocal(PeerConnection& pc, SessionDescription d) {
    std::optional<Result<void>> result;
    pc.setLocalDescription(std::move(d), [&](Result<void> r) { result = std::move(r); });
    return await(result);
}

Result<void> setRemote(PeerConnection& pc, SessionDescription d) {
    std::optional<Result<void>> result;
    pc.setRemoteDescription(std::move(d), [&](Result<void> r) { result = std::move(r); });
    return await(result);
}

std::string ufragOf(const std::string& sdp) {
    std::smatch match;
    return std::regex_search(sdp, match, std::regex("a=ice-ufrag:(\\S+)")) ? match[1].str() : "";
}

// One side of a loopback pair: its own factory (own threads), its connection, what it has heard.
struct Side {
    std::shared_ptr<Factory> factory;
    std::shared_ptr<PeerConnection> pc;
    std::vector<IceCandidate> gathered;
    std::vector<std::shared_ptr<DataChannel>> remoteChannels;
    ConnectionState state = ConnectionState::newState;
    int negotiationNeeded = 0;
    bool gatheringComplete = false;
    // The peer's candidates wait here until this side has the peer's description.
    std::vector<IceCandidate> early;
    bool hasRemote = false;

    void takeCandidate(const IceCandidate& c) {
        if (!hasRemote) return early.push_back(c);
        pc->addIceCandidate(c, [](Result<void> r) { EXPECT_TRUE(r) << r.error().message; });
    }
    void remoteSet() {
        hasRemote = true;
        for (auto& c : std::exchange(early, {})) takeCandidate(c);
    }

    std::shared_ptr<DataChannel> remoteChannel(const std::string& label) {
        runUntil([&] { return std::ranges::any_of(remoteChannels, [&](auto& c) { return c->label() == label; }); }, 10s);
        for (auto& c : remoteChannels)
            if (c->label() == label) return c;
        return nullptr;
    }
};

// Collects a channel's messages and states.
struct Inbox {
    std::vector<DataBuffer> messages;
    std::vector<DataChannelState> states;
    DataChannel& channel;
    explicit Inbox(DataChannel& c) : channel(c) {
        channel.onMessage = [this](const DataBuffer& b) { messages.push_back(b); };
        channel.onStateChange = [this](DataChannelState s) { states.push_back(s); };
    }
    ~Inbox() {
        channel.onMessage = nullptr;
        channel.onStateChange = nullptr;
    }
};

class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        // As in a session: one side gathers once and then says so, the other keeps gathering.
        make(a, b, GatheringPolicy::once);
        make(b, a, GatheringPolicy::continually);
    }

    void make(Side& side, Side& other, GatheringPolicy gathering) {
        auto factory = Factory::create({.loopbackOnly = true});
        ASSERT_TRUE(factory) << factory.error().message;
        side.factory = *factory;
        Configuration configuration;
        configuration.gatheringPolicy = gathering;
        auto pc = side.factory->createPeerConnection(configuration);
        ASSERT_TRUE(pc) << pc.error().message;
        side.pc = *pc;
        // Trickle: every candidate goes straight to the other side, as the signalling server would.
        side.pc->onIceCandidate = [&side, &other](const IceCandidate& c) {
            side.gathered.push_back(c);
            other.takeCandidate(c);
        };
        side.pc->onIceGatheringState = [&side](IceGatheringState s) {
            if (s == IceGatheringState::complete) side.gatheringComplete = true;
        };
        side.pc->onConnectionState = [&side](ConnectionState s) { side.state = s; };
        side.pc->onNegotiationNeeded = [&side] { ++side.negotiationNeeded; };
        side.pc->onDataChannel = [&side](std::shared_ptr<DataChannel> c) { side.remoteChannels.push_back(std::move(c)); };
    }

    // One offer/answer round from `offerer` to `answerer`.
    void negotiate(Side& offerer, Side& answerer, OfferOptions options = {}) {
        auto offer = createOffer(*offerer.pc, options);
        ASSERT_TRUE(offer) << offer.error().message;
        ASSERT_TRUE(setLocal(*offerer.pc, *offer));
        ASSERT_TRUE(setRemote(*answerer.pc, *offer));
        answerer.remoteSet();
        auto answer = createAnswer(*answerer.pc);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->type, SdpType::answer);
        ASSERT_TRUE(setLocal(*answerer.pc, *answer));
        ASSERT_TRUE(setRemote(*offerer.pc, *answer));
        offerer.remoteSet();
        EXPECT_EQ(offerer.pc->signalingState(), SignalingState::stable);
        EXPECT_EQ(answerer.pc->signalingState(), SignalingState::stable);
    }

    void connect() {
        negotiate(a, b);
        ASSERT_TRUE(runUntil([&] { return a.state == ConnectionState::connected && b.state == ConnectionState::connected; }, 10s));
    }

    // A message each way on the pair of channels, checked on arrival.
    static void roundTrip(DataChannel& here, DataChannel& there, const std::string& tag) {
        Inbox hereIn(here), thereIn(there);
        ASSERT_TRUE(here.send({tag + " out", false}));
        ASSERT_TRUE(there.send({tag + " back", true}));
        ASSERT_TRUE(runUntil([&] { return !hereIn.messages.empty() && !thereIn.messages.empty(); }, 10s)) << tag;
        EXPECT_EQ(thereIn.messages[0], (DataBuffer{tag + " out", false}));
        EXPECT_EQ(hereIn.messages[0], (DataBuffer{tag + " back", true}));
    }

    Side a, b;
};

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
    // A burst far above the threshold drains through it at least once (also while the burst is still
    // being queued, which counts as a crossing as well).
    (*channel)->setBufferedAmountLowThreshold(64 * 1024);
    EXPECT_EQ((*channel)->bufferedAmountLowThreshold(), 64u * 1024);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE((*channel)->send({chunk, true}));
    ASSERT_TRUE(runUntil([&] { return inbox.messages.size() == 64; }, 20s));
    EXPECT_TRUE(runUntil([&] { return (*channel)->bufferedAmount() == 0; }));
    EXPECT_TRUE(runUntil([&] { return lows > 0; }));

    // Traffic that stays below the threshold never fires.
    lows = 0;
    (*channel)->setBufferedAmountLowThreshold(1024 * 1024);
    ASSERT_TRUE((*channel)->send({"small", false}));
    ASSERT_TRUE(runUntil([&] { return inbox.messages.size() == 65; }));
    kn::testing::runFor(100ms);
    EXPECT_EQ(lows, 0);
}

// A test picture: a diagonal gradient that moves with the frame number, grey chroma.
VideoFrame testFrame(int width, int height, int number) {
    VideoFrame frame{width, height, {}, number * 33'333};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.i420.push_back(static_cast<std::uint8_t>((x + y + number) % 200 + 28));
    frame.i420.resize(frame.i420.size() + 2 * ((width + 1) / 2) * ((height + 1) / 2), 128);
    return frame;
}

class VideoPair : public LoopbackPair, public ::testing::WithParamInterface<const char*> {};

TEST_P(VideoPair, FramesMadeHereArriveDecodedThere) {
    const std::string codecName = GetParam();
    auto source = std::make_shared<VideoSource>();
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending) << sending.error().message;
    std::vector<Codec> wanted;
    for (const auto& codec : a.factory->videoCodecs())
        if (codec.name == codecName) wanted.push_back(codec);
    ASSERT_FALSE(wanted.empty()) << codecName;
    ASSERT_TRUE((*sending)->setCodecPreferences(wanted));

    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    EXPECT_EQ((*sending)->currentDirection(), TransceiverDirection::sendOnly);
    EXPECT_EQ(receiving->currentDirection(), TransceiverDirection::recvOnly);
    EXPECT_EQ(receiving->mid(), (*sending)->mid());
    // Only the preferred codec was offered.
    auto sdp = a.pc->localDescription()->sdp;
    EXPECT_NE(sdp.find(" " + codecName + "/90000"), std::string::npos);
    for (const char* other : {"VP8", "VP9", "H264", "AV1"}) {
        if (other != codecName) {
            EXPECT_EQ(sdp.find(std::string(" ") + other + "/90000"), std::string::npos) << other;
        }
    }

    std::vector<VideoFrame> arrived;
    receiving->onFrame = [&](const VideoFrame& f) { arrived.push_back(f); };
    for (int n = 0; n < 300 && arrived.size() < 5; ++n) {
        ASSERT_TRUE(source->push(testFrame(320, 240, n)));
        kn::testing::runFor(33ms);
    }
    ASSERT_GE(arrived.size(), 5u);
    const VideoFrame& last = arrived.back();
    ASSERT_EQ(last.width, 320);
    ASSERT_EQ(last.height, 240);
    ASSERT_EQ(last.i420.size(), 320u * 240 * 3 / 2);
    // Lossy, but the picture is the one sent: the decoded luma follows the gradient of some sent frame.
    double best = 1e9;
    for (int n = 0; n < 300; ++n) {
        auto sent = testFrame(320, 240, n);
        double diff = 0;
        for (int i = 0; i < 320 * 240; i += 7) diff += std::abs(int(sent.i420[i]) - int(last.i420[i]));
        best = std::min(best, diff / (320 * 240 / 7));
    }
    EXPECT_LT(best, 12.0);

    std::optional<StatsReport> report;
    b.pc->getStats([&](StatsReport r) { report = std::move(r); });
    auto stats = await(report);
    auto inbound = std::ranges::find_if(stats.entries, [](auto& e) { return e.type == "inbound-rtp"; });
    ASSERT_NE(inbound, stats.entries.end());
    EXPECT_GE(inbound->number("framesDecoded").value_or(0), 1);
}

INSTANTIATE_TEST_SUITE_P(BuiltInCodecs, VideoPair, ::testing::Values("VP8", "H264"));

TEST(WebRTCVideo, SourceRefusesFramesThatDoNotMatchTheirSize) {
    VideoSource source;
    auto frame = testFrame(33, 17, 0);
    EXPECT_TRUE(source.push(frame));
    frame.i420.pop_back();
    EXPECT_FALSE(source.push(frame));
    EXPECT_FALSE(source.push(VideoFrame{}));
}

}  // namespace
}  // namespace kn::webrtc
