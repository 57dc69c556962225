#include "connect/peer_verification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/keychain/keychain.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

namespace fs = std::filesystem;
using crypto::Bytes;
using Failure = PeerVerification::Failure;
using Decision = PeerVerification::Decision;
using Pin = PinStore::Pin;

// Descriptions of two real sessions negotiated by our WebRTC layer (testdata/capture_descriptions.cpp),
// with the fingerprints the layer itself reported for each side.
struct Session {
    std::string offer, answer, offerFingerprint, answerFingerprint;
};

const std::vector<Session>& sessions() {
    static const std::vector<Session> all = [] {
        std::ifstream in(std::string(KN_CONNECT_TESTDATA) + "/descriptions.json");
        Json root = Json::parse(in);
        std::vector<Session> out;
        for (auto& s : root["sessions"])
            out.push_back({s["offer"], s["answer"], s["offerFingerprint"], s["answerFingerprint"]});
        return out;
    }();
    return all;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for the unattended-access store: a proof of 0x02 and 32 bytes carries its key, any other
// proof gives SHA-256 of (host ID, proof).
ProofKeys proofKeys(bool v1Allowed = true) {
    return {[](const std::string& hostID, crypto::ByteView proof) {
                if (proof.size() == 33 && proof[0] == 2) return Bytes(proof.begin() + 1, proof.end());
                Bytes input(hostID.begin(), hostID.end());
                input.insert(input.end(), proof.begin(), proof.end());
                return crypto::sha256(input);
            },
            v1Allowed};
}

const std::string kHostID = "123456789";
const Bytes kProof = [] {
    Bytes b;
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}();

crypto::P256PrivateKey newKey() { return *crypto::P256PrivateKey::generate(); }

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_ = fs::temp_directory_path() / ("kn_peer_verification_" + std::to_string(::getpid()));
};

// ---- Fingerprints, transcript, comparison code ----

TEST(PeerVerificationFingerprint, ReadsTheFirstFingerprintLineOnly) {
    const auto& s = sessions()[0];
    EXPECT_EQ(PeerVerification::fingerprint(s.offer), upper(s.offerFingerprint)) << "what our WebRTC layer reports";
    EXPECT_EQ(PeerVerification::fingerprint(s.answer), upper(s.answerFingerprint));

    struct Case {
        std::optional<std::string_view> description;
        std::optional<std::string> expected;
    } cases[] = {
        {"v=0\r\na=fingerprint:sha-256 ab:cd:ef\r\na=fingerprint:sha-1 01:02\r\n", "SHA-256 AB:CD:EF"},
        {"v=0\r\na=fingerprint: \tsha-256 ab:0f \t\r\n", "SHA-256 AB:0F"},
        {"a=fingerprint:sha-256 AA", "SHA-256 AA"},                    // first line, no line end
        {"v=0\na=fingerprint:sha-256 ab:cd\n", std::nullopt},          // bare line feeds: one line
        {"v=0\r\n a=fingerprint:sha-256 ab\r\n", std::nullopt},        // must begin the line
        {"v=0\r\n", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(PeerVerification::fingerprint(c.description), c.expected) << c.description.value_or("(none)");
}

TEST(PeerVerificationFingerprint, TranscriptAndComparisonCode) {
    EXPECT_EQ(PeerVerification::transcript("viewer", "SHA-256 AA", "SHA-256 BB", "123456789"),
              "kestrelon-e2e-v1\nviewer\nSHA-256 AA\nSHA-256 BB\n123456789");

    const auto& s = sessions()[0];
    // Worked out with Python's hashlib over the same two fingerprints.
    EXPECT_EQ(PeerVerification::comparisonCode(s.offer, s.answer), "953 143");
    EXPECT_EQ(PeerVerification::comparisonCode(s.answer, s.offer), "953 143") << "the same on both sides";
    EXPECT_NE(PeerVerification::comparisonCode(sessions()[1].offer, sessions()[1].answer), "953 143");
    EXPECT_EQ(PeerVerification::comparisonCode(s.offer, std::nullopt), std::nullopt);
    EXPECT_EQ(PeerVerification::comparisonCode("v=0\r\n", s.answer), std::nullopt);
}

// ---- The exchange over a real session ----

TEST(PeerVerificationExchange, BothSidesProveThemselvesOverARealSession) {
    const auto& s = sessions()[0];  // the viewer made the offer, the host the answer
    auto viewerKey = newKey(), hostKey = newKey();
    auto keys = proofKeys();

    auto fromViewer = PeerVerification::authMessage(viewerKey, "viewer", s.offer, s.answer, kHostID, kProof, keys);
    ASSERT_TRUE(fromViewer);
    EXPECT_EQ((*fromViewer)["t"], "auth");
    EXPECT_EQ((*fromViewer)["v"], 1);
    // The MACs as Python's hmac computes them over the transcript.
    EXPECT_EQ((*fromViewer)["mac2"], "hAC7tZRan/ROjLjZeWyeTpGLvnTcdzRKEHDKJjz2SY0=");
    EXPECT_EQ((*fromViewer)["mac"], "V+0WTp4mNih3MOKyr1XYLLBdic24XZorlsBb/t7MfcA=");

    auto onHost = PeerVerification::verify(*fromViewer, "viewer", s.answer, s.offer, kHostID, kProof, keys);
    ASSERT_TRUE(onHost);
    EXPECT_EQ(onHost->key, viewerKey.publicKey().x963());
    EXPECT_TRUE(onHost->proven);

    auto fromHost = PeerVerification::authMessage(hostKey, "host", s.answer, s.offer, kHostID, std::nullopt, keys);
    ASSERT_TRUE(fromHost);
    EXPECT_FALSE(fromHost->contains("mac2"));
    auto onViewer = PeerVerification::verify(*fromHost, "host", s.offer, s.answer, kHostID, kProof, keys);
    ASSERT_TRUE(onViewer);
    EXPECT_EQ(onViewer->key, hostKey.publicKey().x963());
    EXPECT_FALSE(onViewer->proven) << "no MAC, no proof";

    EXPECT_FALSE(PeerVerification::authMessage(viewerKey, "viewer", s.offer, std::nullopt, kHostID, kProof, keys));
}

TEST(PeerVerificationExchange, VerifyRefusesAnythingNotSignedForThisSession) {
    const auto& s = sessions()[0];
    const auto& other = sessions()[1];
    auto key = newKey();
    auto keys = proofKeys();
    Json good = *PeerVerification::authMessage(key, "viewer", s.offer, s.answer, kHostID, std::nullopt, keys);
    auto with = [&](const char* k, Json v) {
        Json m = good;
        m[k] = std::move(v);
        return m;
    };
    auto derSignature = *crypto::base64Decode(good["sig"].get<std::string>());
    derSignature.back() ^= 1;
    Json without = good;
    without.erase("key");

    struct Case {
        const char* what;
        Json message;
        std::string role = "viewer";
        std::optional<std::string_view> local, remote;
        std::string hostID = kHostID;
    } cases[] = {
        {"another session's fingerprints", good, "viewer", other.answer, other.offer},
        {"another host ID", good, "viewer", s.answer, s.offer, "987654321"},
        {"the other role", good, "host", s.answer, s.offer},
        {"fingerprints in the signer's order", good, "viewer", s.offer, s.answer},
        {"no local description", good, "viewer", std::nullopt, s.offer},
        {"no key", without, "viewer", s.answer, s.offer},
        {"key not base64", with("key", "not base64!"), "viewer", s.answer, s.offer},
        {"key not a point", with("key", crypto::base64Encode(Bytes(65, 4))), "viewer", s.answer, s.offer},
        {"key a number", with("key", 5), "viewer", s.answer, s.offer},
        {"signature not DER", with("sig", crypto::base64Encode(Bytes(64, 1))), "viewer", s.answer, s.offer},
        {"signature altered", with("sig", crypto::base64Encode(derSignature)), "viewer", s.answer, s.offer},
        {"another signer's key", with("key", crypto::base64Encode(newKey().publicKey().x963())), "viewer", s.answer, s.offer},
        {"not an object", Json::array(), "viewer", s.answer, s.offer},
    };
    for (auto& c : cases)
        EXPECT_FALSE(PeerVerification::verify(c.message, c.role, c.local, c.remote, c.hostID, kProof, keys)) << c.what;
    EXPECT_TRUE(PeerVerification::verify(good, "viewer", s.answer, s.offer, kHostID, kProof, keys));
}

TEST(PeerVerificationExchange, ProofByEitherMac) {
    const auto& s = sessions()[0];
    auto key = newKey();
    auto t = PeerVerification::transcript("host", *PeerVerification::fingerprint(s.answer),
                                          *PeerVerification::fingerprint(s.offer), kHostID);
    Bytes v2Proof(33, 2);  // 0x02 and the key itself
    std::copy(kProof.begin(), kProof.end(), v2Proof.begin() + 1);
    auto signedWith = [&](std::optional<Bytes> proof, bool v1Allowed) {
        return *PeerVerification::authMessage(key, "host", s.answer, s.offer, kHostID,
                                              proof ? std::optional<crypto::ByteView>(*proof) : std::nullopt,
                                              proofKeys(v1Allowed));
    };
    auto wrongMac2 = [](Json m) {
        m["mac2"] = crypto::base64Encode(Bytes(32, 7));
        return m;
    };

    // Who made the message, what the checking side holds, whether it counts as proven.
    struct Case {
        const char* what;
        Json message;
        Bytes proof;
        bool v1Allowed;
        bool proven;
    } cases[] = {
        {"mac2 and mac", signedWith(kProof, true), kProof, true, true},
        {"wrong mac2, valid mac", wrongMac2(signedWith(kProof, true)), kProof, true, true},
        {"wrong mac2, valid mac, v1 over", wrongMac2(signedWith(kProof, true)), kProof, false, false},
        {"v1 over: mac2 alone", signedWith(kProof, false), kProof, false, true},
        {"a 33-byte proof carries its key", signedWith(v2Proof, true), v2Proof, true, true},
        {"no MAC at all", signedWith(std::nullopt, true), kProof, true, false},
        {"another proof", signedWith(Bytes(32, 9), true), kProof, true, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(PeerVerification::checkMac(c.message, t, kHostID, c.proof, proofKeys(c.v1Allowed)), c.proven) << c.what;
        auto result = PeerVerification::verify(c.message, "host", s.offer, s.answer, kHostID, c.proof, proofKeys(c.v1Allowed));
        ASSERT_TRUE(result) << c.what << ": a MAC never fails the signature";
        EXPECT_EQ(result->proven, c.proven) << c.what;
    }
    EXPECT_FALSE(signedWith(kProof, false).contains("mac")) << "no v1 MAC once v1 is over";
    EXPECT_FALSE(signedWith(v2Proof, true).contains("mac")) << "v1 MAC only for a 32-byte proof";
}

// ---- Decisions ----

std::optional<PeerVerification::Verified> got(const Bytes& key, bool proven) {
    return PeerVerification::Verified{key, proven};
}

TEST(PeerVerificationDecision, Host) {
    Bytes key = newKey().publicKey().x963(), other = newKey().publicKey().x963();
    Pin none, same{Pin::Kind::key, key}, different{Pin::Kind::key, other}, unreadable{Pin::Kind::unreadable, {}};
    const std::optional<PeerVerification::Verified> failed;

    struct Case {
        const char* what;
        std::optional<PeerVerification::Verified> result;
        bool unattended;
        Pin pinned;
        std::string technicianID;
        Decision expected;
    } cases[] = {
        {"verify failed", failed, false, same, "555", {.failure = Failure::failedCheck}},
        {"unattended, not proven", got(key, false), true, same, "555", {.failure = Failure::unattendedPassword}},
        {"proven", got(key, true), true, different, "555",
         {.state = PeerVerification::verified("unattended password"), .pin = true}},
        {"proven, no technician ID", got(key, true), false, none, "",
         {.state = PeerVerification::verified("unattended password")}},
        {"pinned key equal", got(key, false), false, same, "555", {.state = PeerVerification::verified("known technician")}},
        {"pinned key different", got(key, false), false, different, "555", {.failure = Failure::changedKey}},
        {"pinned entry unreadable", got(key, false), false, unreadable, "555", {.failure = Failure::changedKey}},
        {"nothing pinned", got(key, false), false, none, "555", {.state = PeerVerification::firstContact(), .pin = true}},
        {"nothing pinned, no ID", got(key, false), false, none, "", {.state = PeerVerification::firstContact()}},
    };
    for (auto& c : cases)
        EXPECT_EQ(PeerVerification::decideOnHost(c.result, c.unattended, c.pinned, c.technicianID), c.expected) << c.what;
}

TEST(PeerVerificationDecision, Viewer) {
    Bytes key = newKey().publicKey().x963(), other = newKey().publicKey().x963();
    Pin none, same{Pin::Kind::key, key}, different{Pin::Kind::key, other}, unreadable{Pin::Kind::unreadable, {}};
    const std::optional<PeerVerification::Verified> failed;
    Json bare = {{"t", "auth"}};
    Json withMac = {{"t", "auth"}, {"mac", "AAAA"}, {"mac2", "AAAA"}};
    Json mac2Only = {{"t", "auth"}, {"mac2", "AAAA"}};
    Json badMacs = {{"t", "auth"}, {"mac", "not base64!"}, {"mac2", 5}};

    struct Case {
        const char* what;
        std::optional<PeerVerification::Verified> result;
        Json message;
        bool sentProof;
        Pin pinned;
        bool lanKnowsKey;
        Decision expected;
    } cases[] = {
        {"verify failed", failed, bare, false, same, false, {.failure = Failure::failedCheck}},
        {"proven", got(key, true), withMac, true, different, false,
         {.state = PeerVerification::verified("unattended password"), .pin = true}},
        {"sent a proof, wrong mac", got(key, false), withMac, true, same, false, {.failure = Failure::unattendedPassword}},
        {"sent a proof, no MAC came back", got(key, false), bare, true, same, false, {.failure = Failure::unattendedPassword}},
        {"sent a proof, MACs that do not decode", got(key, false), badMacs, true, none, false,
         {.failure = Failure::unattendedPassword}},
        {"sent a proof, wrong mac2 alone", got(key, false), mac2Only, true, same, false,
         {.failure = Failure::unattendedPassword}},
        {"no proof sent, no MAC", got(key, false), bare, false, same, false, {.state = PeerVerification::verified("known computer")}},
        {"pinned key different", got(key, false), bare, false, different, false, {.failure = Failure::changedKey}},
        {"pinned entry unreadable", got(key, false), bare, false, unreadable, false, {.failure = Failure::changedKey}},
        {"nothing pinned", got(key, false), bare, false, none, false, {.state = PeerVerification::firstContact(), .pin = true}},
        {"nothing pinned, LAN knows a key", got(key, false), bare, false, none, true, {.state = PeerVerification::firstContact()}},
    };
    for (auto& c : cases)
        EXPECT_EQ(PeerVerification::decideOnViewer(c.result, c.sentProof, c.pinned, c.lanKnowsKey), c.expected)
            << c.what;
}

TEST(PeerVerificationDecision, BrowserProofOnTheHost) {
    const auto& s = sessions()[0];  // the browser offered, the host answered
    auto keys = proofKeys();
    auto t = PeerVerification::transcript("viewer", *PeerVerification::fingerprint(s.offer),
                                          *PeerVerification::fingerprint(s.answer), kHostID);
    Json message = PeerVerification::macs(t, kHostID, kProof, keys);
    message["t"] = "auth";
    message["browser"] = 1;
    EXPECT_TRUE(PeerVerification::isBrowserAuth(message, ""));
    EXPECT_FALSE(PeerVerification::isBrowserAuth(message, "555")) << "a technician ID means an app";
    Json withKey = message;
    withKey["key"] = "AAAA";
    EXPECT_FALSE(PeerVerification::isBrowserAuth(withKey, ""));

    testing::LogCapture log;
    EXPECT_EQ(PeerVerification::decideBrowserOnHost(message, s.answer, s.offer, kHostID, kProof, keys),
              (Decision{.state = PeerVerification::verified("unattended password")}));
    EXPECT_TRUE(log.contains("Kestrelon host: the browser proved the unattended password for this connection"));
    EXPECT_EQ(PeerVerification::decideBrowserOnHost(message, s.answer, s.offer, kHostID, Bytes(32, 1), keys),
              (Decision{.failure = Failure::unattendedPassword}));
    EXPECT_EQ(PeerVerification::decideBrowserOnHost(message, std::nullopt, s.offer, kHostID, kProof, keys),
              (Decision{.failure = Failure::unattendedPassword}));
    EXPECT_TRUE(log.contains("Kestrelon host: the browser's password proof doesn't match this connection"));
    EXPECT_EQ(PeerVerification::decideBrowserOnHost(message, s.answer, s.offer, kHostID, std::nullopt, keys), Decision{})
        << "without a proof nothing is decided here";
}

TEST(PeerVerificationDecision, ProofTimerRunsOut) {
    using HT = PeerVerification::HostTimeout;
    using VT = PeerVerification::ViewerTimeout;
    const Decision wait{.waitLonger = true}, fail{.failure = Failure::noProof},
        older{.state = PeerVerification::unverified("older Kestrelon version")};
    testing::LogCapture log;

    struct HostCase {
        const char* what;
        HT facts;
        Decision expected;
    } hostCases[] = {
        {"slow link flag", {.slowLink = true, .pinned = true, .technicianID = "5"}, wait},
        {"rtt above 0.4 s", {.lastRTT = 0.41, .technicianID = "5"}, wait},
        {"rtt of 0.4 s is not slow", {.lastRTT = 0.4, .technicianID = "5"}, older},
        {"loss above 0.1", {.lastLoss = 0.2, .technicianID = "5"}, wait},
        {"slow after four extra waits", {.waited = 4, .slowLink = true, .technicianID = "5"}, older},
        {"pinned", {.pinned = true, .technicianID = "5"}, fail},
        {"unattended proof over the LAN", {.unattended = true, .holdsProof = true, .viaLAN = true, .technicianID = "5"}, fail},
        {"unattended proof, browser binds", {.unattended = true, .holdsProof = true, .browserBinds = true}, fail},
        {"browser binds, but a technician ID", {.unattended = true, .holdsProof = true, .browserBinds = true, .technicianID = "5"},
         older},
        {"unattended without a proof", {.unattended = true, .viaLAN = true, .technicianID = "5"}, older},
        {"browser", {}, {.state = PeerVerification::unverified("browser")}},
    };
    for (auto& c : hostCases) EXPECT_EQ(PeerVerification::timeoutOnHost(c.facts), c.expected) << c.what;
    EXPECT_TRUE(log.contains("Kestrelon host: no proof yet on a slow link (rtt 410 ms, 0 % lost), waiting longer"));

    struct ViewerCase {
        const char* what;
        VT facts;
        Decision expected;
    } viewerCases[] = {
        {"rtt 401 ms", {.rttMs = 401, .pinned = true}, wait},
        {"rtt 400 ms", {.rttMs = 400}, older},
        {"loss above 0.1", {.loss = 0.25}, wait},
        {"slow after four extra waits", {.waited = 4, .rttMs = 900, .pinned = true}, fail},
        {"pinned", {.rttMs = 30, .pinned = true}, fail},
        {"nothing pinned", {}, older},
    };
    for (auto& c : viewerCases) EXPECT_EQ(PeerVerification::timeoutOnViewer(c.facts), c.expected) << c.what;
    EXPECT_TRUE(log.contains("Kestrelon viewer: no proof yet on a slow link (rtt 0 ms, 25 % lost), waiting longer"));
}

TEST(PeerVerificationDecision, LabelsAndStateLine) {
    EXPECT_EQ(PeerVerification::label(PeerVerification::verified("known computer")), "Verified · known computer");
    EXPECT_EQ(PeerVerification::label(PeerVerification::unverified("older Kestrelon version")),
              "Encrypted · not verified (older Kestrelon version)");
    EXPECT_EQ(PeerVerification::label(PeerVerification::firstContact()), "Encrypted · first connection");
    EXPECT_EQ(PeerVerification::label(PeerVerification::checking()), "Checking security…");
    EXPECT_NE(PeerVerification::verified("a"), PeerVerification::verified("b"));
    EXPECT_NE(PeerVerification::verified("a"), PeerVerification::unverified("a"));

    testing::LogCapture log;
    PeerVerification::logState("viewer", PeerVerification::firstContact(), std::nullopt);
    PeerVerification::logState("host", PeerVerification::verified("known technician"), "953 143");
    EXPECT_TRUE(log.contains("Kestrelon viewer: security Encrypted · first connection, code -"));
    EXPECT_TRUE(log.contains("Kestrelon host: security Verified · known technician, code 953 143"));
}

// ---- Pin store ----

using PinStoreTest = TempFolder;

TEST_F(PinStoreTest, PinsPerRoleAndKeepsThemOnDisk) {
    fs::path file = root_ / "Kestrelon" / "known-keys.json";
    Bytes a = newKey().publicKey().x963(), b = newKey().publicKey().x963();
    {
        PinStore store(file);
        store.pinKey(a, false, "");
        EXPECT_FALSE(fs::exists(file)) << "an empty ID changes nothing";
        store.pinKey(a, false, "111");
        store.pinKey(b, true, "222");
        store.pinKey(b, false, "111");  // replaces
        EXPECT_EQ(store.knownKey("host", "111"), b);
        EXPECT_EQ(store.knownKey("host", "222"), std::nullopt);
        EXPECT_EQ(store.pinnedCount("host"), 1u);
        EXPECT_EQ(store.pinnedCount("nobody"), 0u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(readText(file)),
              (Json{{"host", {{"111", crypto::base64Encode(b)}}}, {"technician", {{"222", crypto::base64Encode(b)}}}}));

    PinStore reread(file);
    EXPECT_EQ(reread.knownKey("technician", "222"), b);
    reread.forgetAll();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(reread.knownKey("technician", "222"), std::nullopt);
    EXPECT_EQ(reread.pinnedCount("host"), 0u);
    reread.forgetAll();  // no file to delete: nothing happens
}

TEST_F(PinStoreTest, UnreadableFilesAndEntries) {
    fs::path file = root_ / "known-keys.json";
    for (const char* text : {"not json", "[1,2]", ""}) {
        std::ofstream(file) << text;
        PinStore store(file);
        EXPECT_EQ(store.pinnedCount("host"), 0u) << text;
    }

    // An entry that does not decode still stands for a pinned key (and stays in the file), so that a
    // damaged entry is never mistaken for a first contact.
    std::ofstream(file) << R"({"host":{"111":"%%%","222":7},"technician":"oops"})";
    PinStore store(file);
    EXPECT_EQ(store.pin("host", "111").kind, Pin::Kind::unreadable);
    EXPECT_EQ(store.pin("host", "222").kind, Pin::Kind::unreadable);
    EXPECT_EQ(store.pin("host", "333").kind, Pin::Kind::none);
    EXPECT_EQ(store.knownKey("host", "111"), std::nullopt);
    Bytes key = newKey().publicKey().x963();
    store.pinKey(key, false, "333");
    Json written = Json::parse(readText(file));
    EXPECT_EQ(written["host"]["111"], "%%%");
    EXPECT_EQ(written["host"]["222"], 7);
    EXPECT_EQ(written["host"]["333"], crypto::base64Encode(key));
    EXPECT_FALSE(written.contains("technician"));
}

TEST_F(PinStoreTest, AnOlderSnapshotNeverLandsAfterANewerOne) {
    fs::path file = root_ / "known-keys.json";
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInFlight = false, secondReturned = false;
    int writes = 0;
    // The first write stalls until the second pin has returned (or a short while has passed, which is
    // what happens when the second pin rightly waits for the first write).
    PinStore store(file, [&](const fs::path& f, const std::string& data) {
        std::unique_lock lock(mutex);
        if (++writes == 1) {
            firstInFlight = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return secondReturned; });
        }
        std::ofstream(f) << data;
    });
    Bytes a = newKey().publicKey().x963(), b = newKey().publicKey().x963();
    std::thread first([&] { store.pinKey(a, false, "111"); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstInFlight; });
    }
    store.pinKey(b, false, "222");
    {
        std::lock_guard lock(mutex);
        secondReturned = true;
        changed.notify_all();
    }
    first.join();
    Json written = Json::parse(readText(file));
    EXPECT_EQ(written["host"].size(), 2u) << written.dump();
}

// ---- Device key ----

using DeviceKeyTest = TempFolder;

TEST_F(DeviceKeyTest, MadeOnceStoredAndReadBack) {
    FileKeychain keychain(root_ / "keychain");
    testing::LogCapture log;
    auto first = PeerVerification::loadDeviceKey(keychain);
    ASSERT_TRUE(first);
    auto stored = keychain.read("device-identity-p256");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->size(), 32u);

    FileKeychain nextProcess(root_ / "keychain");
    auto second = PeerVerification::loadDeviceKey(nextProcess);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->publicKey().x963(), first->publicKey().x963());
    EXPECT_FALSE(log.contains("temporary"));
}

TEST_F(DeviceKeyTest, AnItemThatIsNoKeyOrAFailingKeychainGivesATemporaryKey) {
    FileKeychain keychain(root_ / "keychain");
    const std::string notAKey(32, '\xff');  // above the group order
    ASSERT_TRUE(keychain.write("device-identity-p256", notAKey));
    {
        testing::LogCapture log;
        ASSERT_TRUE(PeerVerification::loadDeviceKey(keychain));
        EXPECT_TRUE(log.contains("Kestrelon: this computer's key couldn't be read (keychain 0) – a temporary one, not saved"));
        EXPECT_EQ(keychain.read("device-identity-p256").value(), notAKey) << "the item is left alone";
    }

    fs::path broken = root_ / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "items.json") << "not the store";
    FileKeychain failing(broken);
    ASSERT_FALSE(failing.read("device-identity-p256"));
    testing::LogCapture log;
    auto key = PeerVerification::loadDeviceKey(failing);
    ASSERT_TRUE(key);
    EXPECT_TRUE(log.contains("a temporary one, not saved"));
    EXPECT_EQ(readText(broken / "items.json"), "not the store");
}

}  // namespace
}  // namespace kn
