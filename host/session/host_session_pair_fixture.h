#pragma once
// A host session against a real technician-side peer connection on loopback, for the session's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "host/session/host_session.h"
#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn::test {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;

// The technician's side: answers the host's offer and trickles candidates both ways.
struct Technician : HostSessionOwner {
    std::shared_ptr<webrtc::Factory> factory;
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::weak_ptr<HostSession> session;
    std::vector<std::shared_ptr<webrtc::DataChannel>> channels;
    std::vector<std::shared_ptr<webrtc::VideoTransceiver>> videos;
    std::map<std::string, std::vector<webrtc::DataBuffer>> received;
    std::vector<webrtc::IceCandidate> early;
    bool hasRemote = false;
    int offers = 0, inputOpened = 0, connectedCalls = 0, setUpDone = 0;
    std::vector<Json> handled;

    void start() {
        factory = *webrtc::Factory::create({.loopbackOnly = true});
        pc = *factory->createPeerConnection({});
        pc->onDataChannel = [this](std::shared_ptr<webrtc::DataChannel> channel) {
            auto label = channel->label();
            channel->onMessage = [this, label](const webrtc::DataBuffer& b) { received[label].push_back(b); };
            channels.push_back(std::move(channel));
        };
        pc->onVideoTransceiver = [this](std::shared_ptr<webrtc::VideoTransceiver> t) { videos.push_back(std::move(t)); };
        pc->onIceCandidate = [this](const webrtc::IceCandidate& c) {
            if (auto s = session.lock()) {
                SignalData data;
                data.candidate = SignalData::Candidate{c.candidate, c.sdpMid, c.sdpMLineIndex};
                s->handleSignal(data);
            }
        };
    }
    void sendSignal(const SignalMessage& message) override {
        ASSERT_EQ(message.t, "signal");
        ASSERT_TRUE(message.data);
        if (message.data->description) {
            ++offers;
            auto type = webrtc::sdpTypeFromText(message.data->description->type);
            ASSERT_EQ(type, webrtc::SdpType::offer);
            ASSERT_TRUE(setRemote(*pc, {*type, message.data->description->sdp}));
            hasRemote = true;
            for (auto& c : std::exchange(early, {})) pc->addIceCandidate(c, [](Result<void>) {});
            auto answer = createAnswer(*pc);
            ASSERT_TRUE(answer);
            ASSERT_TRUE(setLocal(*pc, *answer));
            SignalData data;
            data.description = SignalData::Description{"answer", answer->sdp};
            if (auto s = session.lock()) s->handleSignal(data);
        }
        if (message.data->candidate) {
            webrtc::IceCandidate c{message.data->candidate->candidate, message.data->candidate->sdpMid.value_or(""),
                                   message.data->candidate->sdpMLineIndex.value_or(0)};
            if (!hasRemote) early.push_back(c);
            else pc->addIceCandidate(c, [](Result<void>) {});
        }
    }
    void sessionSetUpFinished(HostSession&, const std::optional<Error>& error) override {
        EXPECT_FALSE(error);
        ++setUpDone;
    }
    void inputChannelOpened(HostSession&) override { ++inputOpened; }
    void sessionConnected(HostSession&) override { ++connectedCalls; }
    void handleControlMessage(const Json& message, HostSession&) override { handled.push_back(message); }
    std::string hostID() override { return "123456789"; }
    void noteSessionLog(HostSession&, const std::string& text) override { notes.push_back(text); }
    void addTerminalUploadTransfer(HostSession&, const std::string& upload, const std::string& transfer) override {
        uploads.push_back(upload + " " + transfer);
    }
    std::vector<std::string> uploads;
    void stopSessionFeeds(HostSession&) override { ++feedsStopped; }
    int feedsStopped = 0;
    std::vector<std::uint32_t> activeDisplays() override { return displays; }
    std::uint32_t captureDisplay() override { return 1; }
    void startCodecCaptureAhead(HostSession&, const CaptureAhead& ahead) override { aheads.push_back(ahead); }
    std::vector<std::uint32_t> displays{1};
    std::vector<CaptureAhead> aheads;
    std::vector<std::string> notes;
    // This computer's own-transport rule (none: never offered).
    std::function<bool(bool restricted, bool rollout, bool takesOver)> ownRule;
    bool ownTransportWanted(bool restricted, bool rollout, bool takesOver) override {
        return ownRule && ownRule(restricted, rollout, takesOver);
    }
    ProofKeys proofKeys() override {
        // A stand-in for the unattended-access store's derivation: the proof itself, which is 32 bytes.
        return {[](const std::string&, crypto::ByteView proof) { return crypto::Bytes(proof.begin(), proof.end()); }, false};
    }
    void failSecurityCheck(HostSession&, PeerVerification::Failure failure) override { failures.push_back(failure); }
    std::vector<PeerVerification::Failure> failures;
    std::shared_ptr<PictureCodec> makePictureCodec(HostSession&, bool, int piecesFormat, PictureCodec::Hooks hooks) override {
        madeCodecs.push_back(piecesFormat);
        codecHooks = std::move(hooks);
        return codecMaker ? codecMaker() : nullptr;
    }
    void loadTileLedger(const std::string&, const std::string& storeID, std::function<void(std::optional<KeptTiles>)> done) override {
        ledgerReads.push_back(storeID);
        pendingLedger = std::move(done);
    }
    std::function<std::shared_ptr<PictureCodec>()> codecMaker;
    std::vector<int> madeCodecs;
    PictureCodec::Hooks codecHooks;
    std::vector<std::string> ledgerReads;
    std::function<void(std::optional<KeptTiles>)> pendingLedger;
    std::shared_ptr<webrtc::DataChannel> channel(const std::string& label) {
        for (auto& c : channels)
            if (c->label() == label) return c;
        return nullptr;
    }
};

class HostSessionPair : public ::testing::Test {
protected:
    void SetUp() override {
        technician->start();
        session = HostSession::make("pair-session-1", HostSession::Mode::screen, true, technician);
        technician->session = session;
        if (beforeSetUp) beforeSetUp(*session);
        std::optional<std::optional<Error>> done;
        session->setUp({}, screenTrack, false, [&](std::optional<Error> e) { done = std::move(e); });
        ASSERT_TRUE(runUntil([&] { return done.has_value(); }, 10s));
        ASSERT_FALSE(*done);
        ASSERT_TRUE(runUntil([&] { return session->connected && technician->inputOpened == 1 &&
                                           technician->channels.size() == 6; }, 20s));
        auto input = technician->channel("input");
        ASSERT_TRUE(runUntil([&] { return input->state() == webrtc::DataChannelState::open; }, 10s));
    }
    void TearDown() override {
        if (session) session->close();
        if (technician->pc) technician->pc->close();
    }
    // Sends each message and waits until the technician's "input" has received them all.
    // The session's own opening messages may still be on the way: a mark goes first, and only what
    // follows it counts ("input" is ordered).
    std::vector<webrtc::DataBuffer> sendAll(const std::vector<Json>& messages) {
        auto& got = technician->received["input"];
        const webrtc::DataBuffer mark{R"({"t":"test-mark"})", false};
        session->sendControl(Json::parse(mark.data));
        for (auto& m : messages) session->sendControl(m);
        auto after = [&] {
            auto at = std::find(got.begin(), got.end(), mark);
            return at == got.end() ? std::vector<webrtc::DataBuffer>{} : std::vector<webrtc::DataBuffer>(at + 1, got.end());
        };
        EXPECT_TRUE(runUntil([&] { return after().size() == messages.size(); }, 10s));
        auto result = after();
        got.clear();
        return result;
    }

    std::shared_ptr<Technician> technician = std::make_shared<Technician>();
    std::shared_ptr<HostSession> session;
    std::shared_ptr<webrtc::VideoSource> screenTrack;  // set before SetUp for a session with video
    std::function<void(HostSession&)> beforeSetUp;      // gives the session its parts before set-up
};

}  // namespace kn::test
