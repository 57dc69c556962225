#pragma once
// A pair of peer connections on loopback for the layer's tests: each side with its own factory (its own
// threads), candidates trickled across as a signalling server would, and helpers that wait on the main
// loop for the layer's completions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/peer_connection.h"
#include "testing/main_loop.h"

namespace kn::webrtc::test {

using namespace std::chrono_literals;
using kn::testing::runUntil;

inline DataChannelOptions options(bool ordered, std::optional<int> maxRetransmits, std::optional<int> negotiatedId) {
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

inline Result<SessionDescription> createOffer(PeerConnection& pc, OfferOptions options = {}) {
    std::optional<Result<SessionDescription>> result;
    pc.createOffer(options, [&](Result<SessionDescription> r) { result = std::move(r); });
    return await(result);
}

inline Result<SessionDescription> createAnswer(PeerConnection& pc) {
    std::optional<Result<SessionDescription>> result;
    pc.createAnswer([&](Result<SessionDescription> r) { result = std::move(r); });
    return await(result);
}

inline Result<void> setLocal(PeerConnection& pc, SessionDescription d) {
    std::optional<Result<void>> result;
    pc.setLocalDescription(std::move(d), [&](Result<void> r) { result = std::move(r); });
    return await(result);
}

inline Result<void> setRemote(PeerConnection& pc, SessionDescription d) {
    std::optional<Result<void>> result;
    pc.setRemoteDescription(std::move(d), [&](Result<void> r) { result = std::move(r); });
    return await(result);
}

inline std::string ufragOf(const std::string& sdp) {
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

    // What a fixture derived from this one changes for both sides.
    virtual FactoryOptions factoryOptions() { return {.loopbackOnly = true}; }
    virtual void configure(Configuration&) {}

    void make(Side& side, Side& other, GatheringPolicy gathering) {
        auto factory = Factory::create(factoryOptions());
        ASSERT_TRUE(factory) << factory.error().message;
        side.factory = *factory;
        Configuration configuration;
        configuration.gatheringPolicy = gathering;
        configure(configuration);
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

// A test picture: a diagonal gradient that moves with the frame number, grey chroma.
inline VideoFrame testFrame(int width, int height, int number) {
    VideoFrame frame{width, height, {}, number * 33'333};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.i420.push_back(static_cast<std::uint8_t>((x + y + number) % 200 + 28));
    frame.i420.resize(frame.i420.size() + 2 * ((width + 1) / 2) * ((height + 1) / 2), 128);
    return frame;
}

}  // namespace kn::webrtc::test
