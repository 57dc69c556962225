// A host session against a real technician-side peer connection on loopback: the offer, the channel
// set as the other side sees it, the connection, and the envelope of control messages on the wire.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "connect/rtc/peer_connection_factory.h"
#include "host/session/host_session.h"
#include "platform/compress/compress.h"
#include "platform/crypto/base64.h"
#include "host/session/host_session_pair_fixture.h"
#include "host/session/picture_feed.h"
#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;
using namespace kn::test;

class PairEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kn-host-session-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        useLoopbackFactoriesForTesting();
        ASSERT_TRUE(sharedFactory());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new PairEnvironment);

TEST_F(HostSessionPair, OffersTheChannelSetAndConnectsOnce) {
    struct Expected {
        const char* label;
        bool ordered;
        std::optional<int> maxRetransmits;
    } expected[] = {{"input", true, std::nullopt}, {"pointer", false, 0}, {"audio", false, 0},
                    {"voice", false, 0},           {"files", true, std::nullopt}, {"screen", true, std::nullopt}};
    ASSERT_EQ(technician->channels.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        auto& c = technician->channels[i];
        EXPECT_EQ(c->label(), expected[i].label);
        EXPECT_EQ(c->ordered(), expected[i].ordered) << expected[i].label;
        EXPECT_EQ(c->maxRetransmits(), expected[i].maxRetransmits) << expected[i].label;
        EXPECT_FALSE(c->negotiated());
    }
    EXPECT_EQ(technician->offers, 1);
    EXPECT_EQ(technician->setUpDone, 1);
    EXPECT_EQ(technician->connectedCalls, 1);
    EXPECT_TRUE(session->connectedAt);
    auto token = session->resumeToken;
    EXPECT_TRUE(token);
    session->markConnected();  // a second "connected" changes nothing
    EXPECT_EQ(technician->connectedCalls, 1);
    EXPECT_EQ(session->resumeToken, token);
}

TEST_F(HostSessionPair, TechnicianMessagesAreRoutedByChannel) {
    std::vector<std::string> probes;
    session->probeHandlers["probe"] = [&](const Json&, webrtc::DataChannel& channel) { probes.push_back(channel.label()); };
    technician->channel("pointer")->send({R"({"t":"probe"})", false});
    ASSERT_TRUE(runUntil([&] { return probes.size() == 1; }, 10s));
    technician->channel("input")->send({R"({"t":"probe"})", false});
    technician->channel("input")->send({R"({"t":"chat","text":"hello"})", false});
    ASSERT_TRUE(runUntil([&] { return technician->handled.size() == 1; }, 10s));
    EXPECT_EQ(probes, (std::vector<std::string>{"pointer", "input"}));
    EXPECT_EQ(technician->handled[0]["text"], "hello");
}

// The raw DEFLATE payload as Python's zlib reads it (wbits -15).
std::string pythonInflate(const std::string& deflated) {
    auto path = std::filesystem::temp_directory_path() / "kn-host-session-deflate.bin";
    std::ofstream(path, std::ios::binary) << deflated;
    auto command = "python3 -c \"import sys,zlib;sys.stdout.write(zlib.decompress(open(sys.argv[1],'rb').read(),-15).decode())\" " +
                   path.string();
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        while (auto n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

// A JSON message of exactly `size` bytes.
Json sized(std::size_t size) {
    Json m = {{"t", "x"}, {"v", ""}};
    m["v"] = std::string(size - m.dump().size(), 'a');
    return m;
}

TEST_F(HostSessionPair, EnvelopeOnTheWire) {
    session->readsDeflate = true;
    auto got = sendAll({sized(511), sized(512)});
    EXPECT_FALSE(got[0].binary);
    EXPECT_EQ(got[0].data.size(), 511u);
    ASSERT_TRUE(got[1].binary);
    ASSERT_GE(got[1].data.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(got[1].data[0]), 0x10);
    std::uint32_t length = 0;
    std::memcpy(&length, got[1].data.data() + 1, 4);
    EXPECT_EQ(length, 512u);
    EXPECT_EQ(pythonInflate(got[1].data.substr(5)), sized(512).dump());

    session->readsDeflate = false;
    got = sendAll({sized(600)});
    EXPECT_FALSE(got[0].binary);
}

TEST_F(HostSessionPair, TerminalStreamFrames) {
    session->readsTermStream = true;
    auto b64 = [](std::string_view text) { return crypto::base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); };
    std::string longID(256, 'x');
    auto got = sendAll({
        {{"t", "term-out"}, {"tid", "t1"}, {"d", b64("hello ")}},
        {{"t", "term-out"}, {"tid", "t1"}, {"d", b64("world")}},
        {{"t", "term-out"}, {"d", b64("no id")}},
        {{"t", "term-out"}, {"tid", "t1"}, {"d", b64("x")}, {"extra", 1}},
        {{"t", "term-out"}, {"tid", longID}, {"d", b64("long")}},
        {{"t", "term-out"}, {"tid", "t1"}, {"d", "%%%"}},
    });
    // 0x11, kind 0 ("term-out"), flags, id length, id, u32 counter, zstd bytes.
    auto header = [](const webrtc::DataBuffer& b, int flags, const std::string& tid, std::uint32_t counter) {
        ASSERT_TRUE(b.binary);
        ASSERT_GE(b.data.size(), 4 + tid.size() + 4);
        EXPECT_EQ(static_cast<unsigned char>(b.data[0]), 0x11);
        EXPECT_EQ(static_cast<unsigned char>(b.data[1]), 0);
        EXPECT_EQ(static_cast<unsigned char>(b.data[2]), flags);
        EXPECT_EQ(static_cast<unsigned char>(b.data[3]), tid.size());
        EXPECT_EQ(b.data.substr(4, tid.size()), tid);
        std::uint32_t n = 0;
        std::memcpy(&n, b.data.data() + 4 + tid.size(), 4);
        EXPECT_EQ(n, counter);
    };
    header(got[0], 6, "t1", 0);
    header(got[1], 2, "t1", 1);
    header(got[2], 6, "", 0);
    // One zstd decompressor across the frames of terminal "t1".
    compress::ZstdDecompressStream zstd;
    std::string out;
    for (int i : {0, 1}) {
        auto payload = got[i].data.substr(4 + 2 + 4);
        auto part = zstd.decompress({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, 1 << 20);
        ASSERT_TRUE(part);
        out.append(part->begin(), part->end());
    }
    EXPECT_EQ(out, "hello world");
    for (int i : {3, 4, 5}) {
        EXPECT_FALSE(got[i].binary) << i;
        EXPECT_EQ(Json::parse(got[i].data)["t"], "term-out");
    }
}

// The technician's "auth" over this pair's descriptions, signed with `key`, with the password proof when given.
Json technicianAuth(HostSessionPair& pair, Technician& technician, const crypto::P256PrivateKey& key,
                    std::optional<crypto::Bytes> proof) {
    auto local = technician.pc->localDescription();
    auto remote = technician.pc->remoteDescription();
    auto message = PeerVerification::authMessage(key, "viewer", std::string_view(local->sdp), std::string_view(remote->sdp),
                                                 "123456789", proof ? std::optional<crypto::ByteView>(*proof) : std::nullopt,
                                                 technician.proofKeys());
    EXPECT_TRUE(message);
    (void)pair;
    return message.value_or(Json::object());
}

TEST_F(HostSessionPair, ProofsOnRealDescriptions) {
    auto k1 = *crypto::P256PrivateKey::generate();
    auto k2 = *crypto::P256PrivateKey::generate();
    crypto::Bytes password(32, 7);
    EXPECT_TRUE(session->securityCode);
    EXPECT_EQ(session->verification(), PeerVerification::checking());

    // First contact from a computer, then the same key again, then another key.
    session->remoteID = "555000111";
    session->handleAuth(technicianAuth(*this, *technician, k1, std::nullopt));
    EXPECT_EQ(session->verification(), PeerVerification::firstContact());
    EXPECT_TRUE(PeerVerification::knownKey("technician", "555000111"));
    session->handleAuth(technicianAuth(*this, *technician, k2, std::nullopt));  // ignored once proved
    EXPECT_TRUE(technician->failures.empty());
    session->beginAuth();
    session->handleAuth(technicianAuth(*this, *technician, k1, std::nullopt));
    EXPECT_EQ(session->verification(), PeerVerification::verified("known technician"));
    session->beginAuth();
    session->handleAuth(technicianAuth(*this, *technician, k2, std::nullopt));
    EXPECT_EQ(technician->failures, std::vector{PeerVerification::Failure::changedKey});

    // Unattended: the other key with the password proof replaces the pinned one; without it, the session fails.
    technician->failures.clear();
    session->unattended = true;
    session->passwordKey = std::string(password.begin(), password.end());
    session->beginAuth();
    session->handleAuth(technicianAuth(*this, *technician, k2, password));
    EXPECT_EQ(session->verification(), PeerVerification::verified("unattended password"));
    EXPECT_EQ(PeerVerification::knownKey("technician", "555000111"), k2.publicKey().x963());
    session->beginAuth();
    session->handleAuth(technicianAuth(*this, *technician, k2, std::nullopt));
    EXPECT_EQ(technician->failures, std::vector{PeerVerification::Failure::unattendedPassword});

    // A browser proves the password alone, over the transcript of this connection's fingerprints.
    technician->failures.clear();
    session->remoteID.clear();
    session->beginAuth();
    auto hostLocal = session->pc->localDescription()->sdp;
    auto hostRemote = session->pc->remoteDescription()->sdp;
    auto transcript = PeerVerification::transcript("viewer", *PeerVerification::fingerprint(hostRemote),
                                                   *PeerVerification::fingerprint(hostLocal), "123456789");
    Json browser = PeerVerification::macs(transcript, "123456789", password, technician->proofKeys());
    browser["t"] = "auth";
    browser["browser"] = 1;
    session->handleAuth(browser);
    EXPECT_TRUE(technician->failures.empty());
    EXPECT_EQ(session->verification(), PeerVerification::verified("unattended password"));
    session->beginAuth();
    session->passwordKey = std::string(32, char(9));  // another password: the proof does not match
    session->handleAuth(browser);
    EXPECT_EQ(technician->failures, std::vector{PeerVerification::Failure::unattendedPassword});
}

TEST_F(HostSessionPair, ProofWaitOnASlowLinkThenUnverified) {
    session->remoteID = "555000222";
    session->judge.lastRTT = 0.5;
    for (int waited = 0; waited < 4; ++waited) session->proofTimeout(waited);
    EXPECT_EQ(session->verification(), PeerVerification::checking());
    session->proofTimeout(4);
    EXPECT_EQ(session->verification(), PeerVerification::unverified("older Kestrelon version"));
    EXPECT_TRUE(technician->failures.empty());
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

using namespace kn::test;

// A camera or share that pushes what the test gives it.
struct TestFeed : PictureFeed {
    std::function<void(const webrtc::VideoFrame&)> frame;
    int starts = 0, stops = 0;
    void start(std::function<void(const webrtc::VideoFrame&)> f) override {
        ++starts;
        frame = std::move(f);
    }
    void stop() override {
        ++stops;
        frame = nullptr;
    }
    void push(int n) {
        if (frame) frame(webrtc::test::testFrame(160, 120, n));
    }
};

TEST_F(HostSessionPair, CameraAndShareGoOnTheirOwnTransceivers) {
    auto camera = std::make_shared<TestFeed>(), share = std::make_shared<TestFeed>();
    session->cameraWant = 1500;  // outside 1 ... 1200: the plain limits
    session->sendCamera(camera);
    session->sendShare(share);
    session->sendShare(share);  // the same feed again changes nothing
    EXPECT_EQ(share->starts, 1);
    ASSERT_TRUE(session->cameraTransceiver && session->shareTransceiver);
    // The senders' limits hold once the renegotiation settled them.
    auto limit = [](const std::shared_ptr<webrtc::VideoTransceiver>& t) {
        auto e = t->senderParameters().encodings;
        return e.empty() ? std::optional<int>() : e[0].maxBitrateBps;
    };
    ASSERT_TRUE(runUntil([&] { return limit(session->cameraTransceiver) && limit(session->shareTransceiver); }, 10s));
    EXPECT_EQ(limit(session->cameraTransceiver), 2'500'000);
    EXPECT_EQ(session->cameraTransceiver->senderParameters().encodings.at(0).maxFramerate, 30);
    EXPECT_EQ(limit(session->shareTransceiver), 4'000'000);

    // The technician's side sees both by their stream ids, and the pictures arrive on each.
    std::map<std::string, int> arrived;
    ASSERT_TRUE(runUntil([&] {
        for (auto& v : technician->videos) {
            auto ids = v->streamIds();
            if (ids.size() == 1 && (ids[0] == "camera" || ids[0] == "share") && !v->onFrame) {
                std::string id = ids[0];
                v->onFrame = [&arrived, id](const webrtc::VideoFrame&) { ++arrived[id]; };
            }
        }
        static int n = 0;
        camera->push(n);
        share->push(n++);
        return arrived["camera"] >= 3 && arrived["share"] >= 3;
    }, 20s));

    // Taking the camera away stops its feed; the transceiver stays for the next one.
    auto cameraSender = session->cameraTransceiver;
    session->sendCamera(nullptr);
    EXPECT_EQ(camera->stops, 1);
    EXPECT_FALSE(session->cameraTransceiver->senderSource());
    EXPECT_EQ(session->cameraTransceiver, cameraSender);
    session->close();
    EXPECT_EQ(share->stops, 1);
}

}  // namespace
}  // namespace kn
