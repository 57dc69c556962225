// The host's identity check with real keys over two real session descriptions (captured from a session
// of our WebRTC layer), on the manual clock: the verdicts, the time-outs and what happens to held typing.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/hash.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Case = PeerVerification::Case;

struct Descriptions final : SessionPeer {
    std::string local, remote;  // the viewer's (answer) and the host's (offer)
    std::optional<std::string> localDescription() const override { return local; }
    std::optional<std::string> remoteDescription() const override { return remote; }
};

std::shared_ptr<Descriptions> capturedDescriptions() {
    std::ifstream in(std::string(KN_CONNECT_TESTDATA) + "/descriptions.json");
    auto root = Json::parse(in);
    auto peer = std::make_shared<Descriptions>();
    peer->local = root["sessions"][0]["answer"];
    peer->remote = root["sessions"][0]["offer"];
    return peer;
}

ProofKeys testProofKeys() {
    return {[](const std::string& hostID, crypto::ByteView proof) {
                crypto::Bytes input(hostID.begin(), hostID.end());
                input.insert(input.end(), proof.begin(), proof.end());
                return crypto::sha256(input);
            },
            true};
}

const std::vector<std::uint8_t> kAccessKey(32, 7);
const std::vector<std::uint8_t> kOtherKey(32, 9);

struct Identity : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<Descriptions> peer = capturedDescriptions();
    crypto::P256PrivateKey hostKey = *crypto::P256PrivateKey::generate();

    ViewerController& start(std::optional<std::vector<std::uint8_t>> accessKey = std::nullopt) {
        auto& v = make(ViewerController::Mode::screen, std::move(accessKey));
        v.proofKeys = testProofKeys();
        v.setPeerConnection(peer);
        return v;
    }
    crypto::Bytes hostPublic() const { return hostKey.publicKey().x963(); }
    // The host's "auth": signed over its own (the offer) and the viewer's description.
    Json hostAuth(std::optional<std::vector<std::uint8_t>> proof = std::nullopt) const {
        std::optional<crypto::ByteView> view;
        if (proof) view = crypto::ByteView(*proof);
        return *PeerVerification::authMessage(hostKey, "host", peer->remote, peer->local, "123456789", view,
                                              testProofKeys());
    }
};

TEST_F(Identity, CheckSendsTheViewersProofOnceWithTheCodeOfThisConnection) {
    start(kAccessKey);
    viewer->checkHostIdentity(*input);
    viewer->sendAuth(*input);  // the channel's opening asks again: still once
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 1u);
    auto auth = parsed(sent[0]);
    EXPECT_EQ(auth["t"], "auth");
    EXPECT_TRUE(auth.contains("mac2"));
    auto verified = PeerVerification::verify(auth, "viewer", peer->remote, peer->local, "123456789",
                                             crypto::ByteView(kAccessKey), testProofKeys());
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->proven);
    EXPECT_EQ(viewer->security.securityCode, PeerVerification::comparisonCode(peer->local, peer->remote));
    EXPECT_EQ(viewer->security.verification, PeerVerification::checking());
}

TEST_F(Identity, VerdictsByAccessKeyPinnedKeyAndLanKey) {
    enum class Pin { none, equal, other };
    enum class Answer { valid, badSignature, proven, wrongProof };
    struct Row {
        const char* name;
        bool accessKey;
        bool lanWithholds;
        Pin pin;
        bool lanKey;
        Answer answer;
        std::optional<PeerVerification> state;  // none: the session ends
        const char* endStart;
        Pin pinnedAfter;
        bool resumed = false;  // the connection was asked for with the resume token
    };
    const std::vector<Row> rows{
        {"first contact pins", false, false, Pin::none, false, Answer::valid, PeerVerification::firstContact(), "", Pin::equal},
        {"first contact, key known on the LAN: not pinned here", false, false, Pin::none, true, Answer::valid,
         PeerVerification::firstContact(), "", Pin::none},
        {"known computer", false, false, Pin::equal, false, Answer::valid, PeerVerification::verified("known computer"), "",
         Pin::equal},
        {"changed key", false, false, Pin::other, false, Answer::valid, std::nullopt,
         "Security warning: the identity of 123 456 789 has changed.", Pin::other},
        {"bad signature", false, false, Pin::none, false, Answer::badSignature, std::nullopt,
         "Security warning: the identity check of 123 456 789 failed.", Pin::none},
        {"bad signature, pinned", false, false, Pin::equal, false, Answer::badSignature, std::nullopt,
         "Security warning: the identity check of 123 456 789 failed.", Pin::equal},
        {"password proven replaces another pinned key", true, false, Pin::other, false, Answer::proven,
         PeerVerification::verified("unattended password"), "", Pin::equal},
        {"password proven, first contact", true, false, Pin::none, false, Answer::proven,
         PeerVerification::verified("unattended password"), "", Pin::equal},
        {"proof sent, answer without one", true, false, Pin::equal, false, Answer::valid, std::nullopt,
         "Security warning: 123 456 789 could not prove the unattended password", Pin::equal},
        {"proof sent, wrong proof back", true, false, Pin::none, false, Answer::wrongProof, std::nullopt,
         "Security warning: 123 456 789 could not prove the unattended password", Pin::none},
        {"LAN withheld the password: the key decides", true, true, Pin::equal, false, Answer::valid,
         PeerVerification::verified("known computer"), "", Pin::equal},
        // A reconnect admitted by the resume token: the host need not hold the password any more.
        {"resumed, answer without a proof: the pinned key decides", true, false, Pin::equal, false, Answer::valid,
         PeerVerification::verified("known computer"), "", Pin::equal, true},
        {"resumed, another key: changed", true, false, Pin::other, false, Answer::valid, std::nullopt,
         "Security warning: the identity of 123 456 789 has changed.", Pin::other, true},
        {"resumed, the password proven back", true, false, Pin::equal, false, Answer::proven,
         PeerVerification::verified("unattended password"), "", Pin::equal, true},
    };
    const crypto::Bytes otherKey = crypto::P256PrivateKey::generate()->publicKey().x963();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fx.half->ended.clear();
        fx.links->lanKeys.clear();
        start(row.accessKey ? std::optional(kAccessKey) : std::nullopt);
        viewer->session.lanWithholdsPassword = row.lanWithholds;
        viewer->session.resumeAsked = row.resumed;
        if (row.pin == Pin::equal) pinHost("123456789", hostPublic());
        if (row.pin == Pin::other) pinHost("123456789", otherKey);
        if (row.lanKey) fx.links->lanKeys.insert("123456789");
        connected();
        viewer->checkHostIdentity(*input);
        Json answer = row.answer == Answer::proven       ? hostAuth(kAccessKey)
                      : row.answer == Answer::wrongProof ? hostAuth(kOtherKey)
                                                         : hostAuth();
        if (row.answer == Answer::badSignature)  // a signature over another computer's transcript
            answer["sig"] = (*PeerVerification::authMessage(hostKey, "host", peer->remote, peer->local, "987654321",
                                                            std::nullopt, testProofKeys()))["sig"];
        viewer->hostAuthReceived(answer);
        if (row.state) {
            EXPECT_EQ(viewer->security.verification, *row.state);
            EXPECT_TRUE(fx.half->ended.empty());
            EXPECT_EQ(fx.half->ownLinkStarts > 0, true);
        } else {
            ASSERT_EQ(fx.half->ended.size(), 1u);
            EXPECT_TRUE(fx.half->ended[0].first.starts_with(row.endStart)) << fx.half->ended[0].first;
            EXPECT_EQ(fx.half->ended[0].second, "security-failed");
            EXPECT_EQ(viewer->session.phase.kind, Kind::ended);
        }
        auto pinned = PinStore::shared().knownKey("host", "123456789");
        switch (row.pinnedAfter) {
        case Pin::none: EXPECT_FALSE(pinned); break;
        case Pin::equal: EXPECT_EQ(pinned, hostPublic()); break;
        case Pin::other: EXPECT_EQ(pinned, otherKey); break;
        }
    }
}

TEST_F(Identity, ProvenHostReleasesHeldTypingInOrderAndIgnoresALaterAuth) {
    start();
    pinHost("123456789", hostPublic());
    connected();
    viewer->checkHostIdentity(*input);
    input->taken();
    viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});
    viewer->sendToRemote({{"t", "text"}, {"text", "b"}});
    EXPECT_TRUE(input->taken().empty());
    viewer->hostAuthReceived(hostAuth());
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(parsed(sent[0])["t"], "key");
    EXPECT_EQ(parsed(sent[1])["t"], "text");
    EXPECT_FALSE(viewer->session.notice);
    // A second answer, even a bad one, changes nothing.
    Json bad = hostAuth();
    bad["sig"] = "AAAA";
    viewer->hostAuthReceived(bad);
    EXPECT_TRUE(fx.half->ended.empty());
    EXPECT_EQ(viewer->security.verification, PeerVerification::verified("known computer"));
}

TEST_F(Identity, SilentHostDecidesAfterEightSecondsOrLongerOnASlowLink) {
    struct Row {
        const char* name;
        std::optional<int> rtt;
        double loss;
        bool pinned;
        int periods;  // 8-s periods until the verdict
    };
    const std::vector<Row> rows{
        {"rtt 400 ms, 10 % loss: not slow", 400, 0.10, true, 1},
        {"rtt 401 ms: slow", 401, 0, true, 5},
        {"loss 10.1 %: slow", std::nullopt, 0.101, true, 5},
        {"no pin, not slow", 120, 0, false, 1},
        {"no pin, slow", 500, 0, false, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fx.half->ended.clear();
        start();
        if (row.pinned) pinHost("123456789", hostPublic());
        connected();
        viewer->channels.rttMs = row.rtt;
        viewer->channels.recentLoss = row.loss;
        viewer->checkHostIdentity(*input);
        input->taken();
        viewer->sendToRemote({{"t", "key"}});
        EXPECT_EQ(input->taken().size(), row.pinned ? 0u : 1u);  // held only for a pinned computer
        for (int i = 1; i < row.periods; ++i) {
            clock.advance(8s);
            EXPECT_EQ(viewer->security.verification, PeerVerification::checking()) << "period " << i;
            EXPECT_TRUE(fx.half->ended.empty());
        }
        clock.advance(8s);
        if (row.pinned) {
            ASSERT_EQ(fx.half->ended.size(), 1u);
            EXPECT_EQ(fx.half->ended[0].first, "Security warning: 123 456 789 did not prove its identity. The connection "
                                               "was closed – someone may be intercepting it.");
            EXPECT_TRUE(input->taken().empty());  // the held typing never went
        } else {
            EXPECT_EQ(viewer->security.verification, PeerVerification::unverified("older Kestrelon version"));
            EXPECT_TRUE(input->taken().empty());
        }
        clock.advance(60s);
        EXPECT_LE(fx.half->ended.size(), 1u);
    }
}

TEST_F(Identity, TimerThatFiresBeforeTheSessionIsConnectedComesBack) {
    start();
    pinHost("123456789", hostPublic());
    viewer->checkHostIdentity(*input);  // phase: connecting
    clock.advance(8s);
    clock.advance(8s);
    EXPECT_TRUE(fx.half->ended.empty());
    EXPECT_EQ(viewer->security.verification, PeerVerification::checking());
    viewer->setPhase({Kind::reconnecting});
    clock.advance(8s);
    EXPECT_TRUE(fx.half->ended.empty());
    connected();
    viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(viewer->security.heldInput.size(), 1u);
    clock.advance(8s);
    ASSERT_EQ(fx.half->ended.size(), 1u);  // the pinned host that never proved is not kept waiting for good
    EXPECT_TRUE(viewer->security.heldInput.empty());
}

TEST_F(Identity, NewCheckDropsHeldTypingWithASixSecondNotice) {
    start();
    pinHost("123456789", hostPublic());
    connected();
    viewer->checkHostIdentity(*input);
    viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(viewer->session.notice, checkingSecurityNotice());
    input->taken();
    viewer->checkHostIdentity(*input);  // a reconnect adopts a new "input"
    EXPECT_TRUE(viewer->security.heldInput.empty());
    const std::string dropped = "What you typed while the connection was being checked wasn't sent.";
    EXPECT_EQ(viewer->session.notice, dropped);
    clock.advance(5s);
    EXPECT_EQ(viewer->session.notice, dropped);
    clock.advance(1s);
    EXPECT_FALSE(viewer->session.notice);
    viewer->hostAuthReceived(hostAuth());
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 1u);  // only the new connection's "auth"; the dropped key stays dropped
    EXPECT_EQ(parsed(sent[0])["t"], "auth");
}

TEST_F(Identity, AnAnswerAfterAFailedCheckChangesNothing) {
    start();
    connected();
    viewer->checkHostIdentity(*input);
    Json bad = hostAuth();
    bad["sig"] = "AAAA";
    viewer->hostAuthReceived(bad);
    ASSERT_EQ(fx.half->ended.size(), 1u);
    viewer->hostAuthReceived(hostAuth());
    EXPECT_EQ(viewer->security.verification, PeerVerification::checking());
    EXPECT_FALSE(PinStore::shared().knownKey("host", "123456789"));
}

TEST_F(Identity, NothingHappensWithoutAPeerConnection) {
    make();
    viewer->checkHostIdentity(*input);
    viewer->hostAuthReceived(Json::object());
    clock.advance(20s);
    EXPECT_TRUE(input->taken().empty());
    EXPECT_TRUE(fx.half->ended.empty());
}

}  // namespace
}  // namespace kn::test
