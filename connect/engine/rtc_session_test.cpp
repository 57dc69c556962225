// Engine sessions end to end over libnice on loopback, and the description rules on single sessions.
#include "connect/engine/rtc_session.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "connect/engine/rtc_attempt.h"
#include "connect/engine/rtc_dtls.h"
#include "connect/engine/rtc_lines.h"
#include "connect/engine/engine_test_support.h"
#include "connect/engine/session_test_support.h"

using namespace kn::engine_test;

namespace {

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

uint32_t send(SessionSide& side, int kind, uint32_t tag, const Bytes& b) {
    return rtc_session_send(side.s, kind, tag, b.data(), b.size(), rtc_session_clock());
}

TEST(RtcSession, PairsConnectForBothVersionsWithAndWithoutTrickleAndCarryMessagesBothWays) {
    struct Case {
        bool trickle, kem;
        int version;
    } cases[] = {{true, true, 2}, {false, true, 2}, {true, false, 1}, {false, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "trickle " << c.trickle << ", version " << c.version);
        SessionPair pair(c.trickle, c.kem);
        ASSERT_TRUE(pair.connect());
        for (SessionSide* side : {&pair.host, &pair.viewer}) {
            EXPECT_EQ(rtc_session_key_version(side->s), c.version);
            for (int event : {RTC_EVENT_DESCRIPTION, RTC_EVENT_PATH, RTC_EVENT_DTLS, RTC_EVENT_AUTHENTICATED})
                EXPECT_TRUE(side->sawEvent(event)) << "event " << event;
            EXPECT_TRUE(side->sawEvent(RTC_EVENT_PATH, 1));
            EXPECT_TRUE(side->sawLog(c.version == 2 ? "key agreement: version 2 (P-256 ECDH and ML-KEM-768)"
                                                    : "key agreement: version 1 (P-256 ECDH)"));
        }
        EXPECT_TRUE(pair.host.sawLog(c.version == 2 ? "DTLS: TLS-PSK-WITH-AES-256-GCM-SHA384, key agreement version 2"
                                                    : "DTLS: TLS-PSK-WITH-AES-256-GCM-SHA384, key agreement version 1"));
        char idHost[33], idViewer[33];
        ASSERT_EQ(rtc_session_tunnel_id(pair.host.s, idHost), 0);
        ASSERT_EQ(rtc_session_tunnel_id(pair.viewer.s, idViewer), 0);
        EXPECT_STREQ(idHost, idViewer);
        EXPECT_EQ(strlen(idHost), 32u);

        const Bytes small = pattern(100, 1), big = pattern(200000, 2);
        EXPECT_NE(send(pair.viewer, 0, 1, small), 0u);
        EXPECT_NE(send(pair.viewer, 5, 2, big), 0u);
        EXPECT_NE(send(pair.host, 2, 3, small), 0u);
        EXPECT_NE(send(pair.host, 3, 0, big), 0u);
        ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount == 2 && pair.viewer.receivedCount == 2; }, 10));
        std::lock_guard g(pair.host.lock);
        EXPECT_EQ(pair.host.messages[0].bytes, small);
        EXPECT_EQ(pair.host.messages[1].bytes, big);
        EXPECT_EQ(pair.host.messages[1].kind, 5);
    }
}

TEST(RtcSession, SendRefusesWhatFramingAndStateRefuse) {
    SessionPair pair;
    const Bytes b = pattern(10, 0);
    EXPECT_EQ(send(pair.host, 0, 0, b), 0u);  // not authenticated yet
    ASSERT_TRUE(pair.connect());
    struct Case {
        int kind;
        size_t length;
        bool accepted;
    } cases[] = {{0, 1024, true},    {0, 1025, false},    {1, 1025, false},      {2, 1023, true},
                 {2, 1024, true},    {5, 1048576, true},  {5, 1048577, false},   {6, 10, false}};
    for (const auto& c : cases)
        EXPECT_EQ(send(pair.viewer, c.kind, 0, pattern(c.length, 3)) != 0, c.accepted) << c.kind << "/" << c.length;
    ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount == 4; }, 20));
    std::lock_guard g(pair.host.lock);
    std::map<size_t, int> lengths;
    for (auto& m : pair.host.messages) lengths[m.bytes.size()]++;
    EXPECT_EQ(lengths, (std::map<size_t, int>{{1023, 1}, {1024, 2}, {1048576, 1}}));
}

TEST(RtcSession, ThroughTheLossShimEveryMessageArrivesOnceAndOrderedKindsInOrder) {
    for (double loss : {0.01, 0.05}) {
        SCOPED_TRACE(testing::Message() << "loss " << loss);
        SessionPair pair;
        ASSERT_TRUE(pair.connect());
        ice_agent_shim shim{};
        shim.loss = loss;
        shim.duplicate = 0.02;
        shim.reorder = 0.05;
        shim.delay = 0.001;
        shim.seed = 42;
        rtc_session_set_ice_shim(pair.viewer.s, &shim);
        shim.seed = 43;
        rtc_session_set_ice_shim(pair.host.s, &shim);
        const int inputs = 300, files = 20;
        for (int i = 0; i < inputs; i++) {
            Bytes b(4);
            memcpy(b.data(), &i, 4);
            ASSERT_NE(send(pair.viewer, 0, uint32_t(i), b), 0u);
            if (i < files) {
                ASSERT_NE(send(pair.viewer, 5, uint32_t(i), pattern(30000, uint8_t(i))), 0u);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount >= inputs + files; }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // anything extra would show now
        std::lock_guard g(pair.host.lock);
        ASSERT_EQ(pair.host.messages.size(), size_t(inputs + files));
        int nextInput = 0;
        std::vector<int> fileSeeds;  // kind 5 is reliable, not ordered: each once, in any order
        for (auto& m : pair.host.messages) {
            if (m.kind == 0) {
                int value;
                memcpy(&value, m.bytes.data(), 4);
                EXPECT_EQ(value, nextInput++);
            } else {
                fileSeeds.push_back(m.bytes[0]);
                EXPECT_TRUE(m.bytes == pattern(30000, m.bytes[0]));
            }
        }
        std::sort(fileSeeds.begin(), fileSeeds.end());
        std::vector<int> expected(files);
        for (int i = 0; i < files; i++) expected[size_t(i)] = pattern(1, uint8_t(i))[0];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fileSeeds, expected);
        EXPECT_GT(rtc_session_replay_drops(pair.host.s), 0u);  // the shim's duplicates, dropped and counted
        EXPECT_FALSE(pair.host.failed || pair.viewer.failed);
    }
}

std::string description(SessionSide& side) {
    char text[8192];
    int n = rtc_session_local_description(side.s, text, sizeof text);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The text with the line that starts with prefix replaced (or removed when line is empty).
std::string withLine(std::string text, const std::string& prefix, const std::string& line) {
    size_t at = text.find(prefix);
    if (at == std::string::npos) return text;
    size_t end = text.find("\r\n", at) + 2;
    return text.replace(at, end - at, line.empty() ? "" : line + "\r\n");
}

struct Sides {
    SessionSide host{RTC_ROLE_HOST, "123456789", "987654321"};
    SessionSide viewer{RTC_ROLE_VIEWER, "987654321", "123456789"};
    Sides() {
        host.peerKey = viewer.key.publicKey;
        viewer.peerKey = host.key.publicKey;
    }
};

TEST(RtcSessionLines, HostTrickleOffersTheHashThenTrickledKeyFirst) {
    Sides sides;
    const std::string d = description(sides.host);
    size_t kem = d.find("a=kestrelon-kem:sha256:");
    ASSERT_NE(kem, std::string::npos);
    EXPECT_EQ(d.find("\r\n", kem) - kem, strlen("a=kestrelon-kem:sha256:") + 64);
    EXPECT_NE(d.find("a=kestrelon-session:"), std::string::npos);
    char tiny[64];
    EXPECT_EQ(rtc_session_take_lines(sides.host.s, tiny, sizeof tiny), 0u);  // does not fit: still owed
    char lines[4096];
    size_t n = rtc_session_take_lines(sides.host.s, lines, sizeof lines);
    ASSERT_GE(n, 1601u);
    EXPECT_EQ(std::string(lines, 19), "a=kestrelon-kemkey:");
    EXPECT_EQ(std::string(lines + 1599, 2), "\r\n");
}

TEST(RtcSessionLines, PendingCandidatesThatDoNotFitStayForTheNextTake) {
    char pending[256] = "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host\r\na=candidate:2 1 UDP 1 127.0.0.1 2 typ host\r\n"
                        "a=candidate:3 1 UDP 1 127.0.0.1 3 typ host\r\n";
    const char* sent = "a=ice-ufrag:x\r\na=candidate:2 1 UDP 1 127.0.0.1 2 typ host\r\n";
    char out[128];
    size_t at = 0;
    size_t left = rtc_lines_take_pending(pending, strlen(pending), sent, out, &at, 60);
    EXPECT_EQ(std::string(out, at), "a=candidate:1 1 UDP 1 127.0.0.1 1 typ host\r\n");
    ASSERT_EQ(std::string(pending, left), "a=candidate:3 1 UDP 1 127.0.0.1 3 typ host\r\n");  // 2 went already
    at = 0;
    EXPECT_EQ(rtc_lines_take_pending(pending, left, sent, out, &at, sizeof out), 0u);
    EXPECT_EQ(std::string(out, at), "a=candidate:3 1 UDP 1 127.0.0.1 3 typ host\r\n");
}

TEST(RtcSessionLines, ViewerChoosesTheVersionFromTheHostsKemLine) {
    std::string key(1580, 'A');
    struct Case {
        std::string kemLine;
        int version;
    } cases[] = {
        {"", 1},                                                    // no line: a version-1 peer
        {"a=kestrelon-kem:" + std::string(1586, 'A'), 1},           // too long
        {"a=kestrelon-kem:sha256:" + std::string(63, 'a'), 1},      // short hash
        {"a=kestrelon-kem:nonsense", 1},                            // neither form
        {"a=kestrelon-kem:sha256:" + std::string(64, 'A'), 2},      // hash in upper case: waits for the key
    };
    for (const auto& c : cases) {
        Sides sides;
        const std::string d = withLine(description(sides.host), "a=kestrelon-kem:", c.kemLine);
        ASSERT_EQ(rtc_session_set_remote_description(sides.viewer.s, d.c_str()), 0) << c.kemLine.substr(0, 30);
        EXPECT_EQ(rtc_session_key_version(sides.viewer.s), c.version) << c.kemLine.substr(0, 30);
    }
}

TEST(RtcSessionLines, MalformedOwnLinesAreRefusedAndLeaveTheSessionAsItWas) {
    Sides sides;
    const std::string d = description(sides.host);
    size_t ecdh = d.find("a=kestrelon-ecdh:") + strlen("a=kestrelon-ecdh:");
    std::string badHex = d, upper = d;
    badHex[ecdh + 10] = 'g';
    for (size_t i = ecdh; i < ecdh + 130; i++) upper[i] = char(toupper(upper[i]));
    for (const std::string& bad :
         {withLine(d, "a=kestrelon-device:", ""), withLine(d, "a=kestrelon-session:", ""), badHex,
          withLine(d, "a=kestrelon-device:", "a=kestrelon-device:" + std::string(127, 'a'))})
        EXPECT_EQ(rtc_session_set_remote_description(sides.viewer.s, bad.c_str()), -1);
    EXPECT_EQ(rtc_session_key_version(sides.viewer.s), 0);
    EXPECT_EQ(rtc_session_set_remote_description(sides.viewer.s, upper.c_str()), 0);
    EXPECT_EQ(rtc_session_set_remote_description(sides.viewer.s, upper.c_str()), -1);  // once only
}

TEST(RtcSessionLines, AKemKeyThatDoesNotMatchTheHashFailsTheSession) {
    Sides sides;
    sides.viewer.start();
    const std::string d = withLine(description(sides.host), "a=kestrelon-kem:",
                                   "a=kestrelon-kem:sha256:" + std::string(64, '0'));
    ASSERT_EQ(rtc_session_set_remote_description(sides.viewer.s, d.c_str()), 0);
    char lines[4096];
    ASSERT_GE(rtc_session_take_lines(sides.host.s, lines, sizeof lines), 1601u);
    EXPECT_EQ(rtc_session_add_remote_lines(sides.viewer.s, lines), 0);
    EXPECT_TRUE(sides.viewer.sawEvent(RTC_EVENT_FAILED, 3));
    EXPECT_TRUE(sides.viewer.sawLog("key agreement: the host's ML-KEM key does not match the hash in its description"));
    EXPECT_EQ(rtc_session_add_remote_lines(sides.viewer.s, "a=end-of-candidates\r\n"), -1);  // failed is final
}

TEST(RtcSessionLines, LinesBeforeTheDescriptionAreQueuedWithinTheirBuffer) {
    Sides sides;
    EXPECT_EQ(rtc_session_add_remote_lines(sides.viewer.s, std::string(4095, 'x').c_str()), 0);
    EXPECT_EQ(rtc_session_add_remote_lines(sides.viewer.s, "y"), -1);  // the queue is full
}

TEST(RtcSession, CreationRefusesBadRolesAndIds) {
    DeviceKey key;
    const uint8_t* k = key.publicKey.data();
    const std::string longId(33, '1');
    EXPECT_EQ(rtc_session_create(0, "1", "2", k, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(rtc_session_create(3, "1", "2", k, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(rtc_session_create(1, longId.c_str(), "2", k, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(rtc_session_create(1, "1", "", k, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(rtc_session_create(1, "1", "2", nullptr, nullptr, nullptr, 0, nullptr), nullptr);
    rtc_session* s = rtc_session_create(1, std::string(32, '1').c_str(), "2", k, "127.0.0.1", nullptr, 0, nullptr);
    EXPECT_NE(s, nullptr);
    rtc_session_destroy(s);
}

int tunnelTo(void* peer, const uint8_t* bytes, size_t length) {
    rtc_session_tunnel_input(static_cast<rtc_session*>(peer), bytes, length);
    return 0;
}

std::string withoutCandidates(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 12, "a=candidate:") != 0) out += text.substr(at, end - at);
        at = end;
    }
    return out;
}

TEST(RtcSessionPath, WithoutAnIcePathTheTunnelIsAskedForAndCarriesTheSession) {
    struct Case {
        unsigned mode;
        const char* line;
        double atMost;
    } cases[] = {{3, "the network lets no UDP out: the tunnel is asked for at once", 1.0},
                 {1, "no ICE path 2.5 s after the descriptions: the tunnel is asked for", 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SessionPair pair(false, true);
        for (SessionSide* side : {&pair.host, &pair.viewer}) rtc_session_set_path_mode(side->s, c.mode);
        // Descriptions without candidates: ICE never finds a pair.
        ASSERT_TRUE(waitUntil([&] { return pair.host.descriptionReady && pair.viewer.descriptionReady; }, 5));
        std::string dh = withoutCandidates(description(pair.host)), dv = withoutCandidates(description(pair.viewer));
        auto applied = std::chrono::steady_clock::now();
        ASSERT_EQ(rtc_session_set_remote_description(pair.viewer.s, dh.c_str()), 0);
        ASSERT_EQ(rtc_session_set_remote_description(pair.host.s, dv.c_str()), 0);
        ASSERT_TRUE(waitUntil([&] { return pair.host.sawEvent(RTC_EVENT_TUNNEL, 1) && pair.viewer.sawEvent(RTC_EVENT_TUNNEL, 1); }, 5));
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - applied).count();
        EXPECT_LT(waited, c.atMost);
        EXPECT_TRUE(pair.host.sawLog(c.line));
        rtc_session_set_tunnel(pair.host.s, tunnelTo, pair.viewer.s);
        rtc_session_set_tunnel(pair.viewer.s, tunnelTo, pair.host.s);
        ASSERT_TRUE(waitUntil([&] { return pair.host.authenticated && pair.viewer.authenticated; }, 10));
        EXPECT_TRUE(pair.host.sawEvent(RTC_EVENT_PATH, 3));
        EXPECT_TRUE(pair.viewer.sawLog("path: the tunnel"));
        const Bytes b = pattern(50000, 9);
        ASSERT_NE(send(pair.viewer, 5, 1, b), 0u);
        ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount == 1; }, 5));
    }
}

// Both sides with tunnel and path watch, the tunnel up, and the host's ICE sends silenced.
struct DeafPair : SessionPair {
    DeafPair() {
        for (SessionSide* side : {&host, &viewer}) rtc_session_set_path_mode(side->s, 5);
    }
    bool connectAndSilenceTheHost() {
        if (!connect()) return false;
        rtc_session_set_tunnel(host.s, tunnelTo, viewer.s);
        rtc_session_set_tunnel(viewer.s, tunnelTo, host.s);
        ice_agent_shim silent{};
        silent.silent = 1;
        rtc_session_set_ice_shim(host.s, &silent);
        return true;
    }
};

TEST(RtcSessionPath, OneSilencedDirectionMakesBothSidesDeafAndProbesEndIt) {
    DeafPair pair;
    ASSERT_TRUE(pair.connectAndSilenceTheHost());
    auto silenced = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawLog("nothing from the peer over ICE for"); }, 5));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - silenced).count(), 4.0);
    ASSERT_TRUE(waitUntil([&] { return pair.host.sawLog("the peer hears nothing from here over ICE"); }, 3));
    EXPECT_TRUE(waitUntil([&] { return pair.host.sawEvent(RTC_EVENT_PATH_CHANGED, 3); }, 2));
    // Messages keep flowing through the tunnel.
    ASSERT_NE(send(pair.host, 0, 1, pattern(10, 1)), 0u);
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.receivedCount == 1; }, 5));
    rtc_session_set_ice_shim(pair.host.s, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawLog("ICE answers both ways again: its path takes the datagrams"); }, 5));
    ASSERT_NE(send(pair.host, 0, 2, pattern(10, 2)), 0u);
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.receivedCount == 2; }, 5));
    EXPECT_FALSE(pair.host.failed || pair.viewer.failed);
}

TEST(RtcSessionPath, ARestartPromotesAFreshAgentAndDtlsCarriesOn) {
    DeafPair pair;
    ASSERT_TRUE(pair.connectAndSilenceTheHost());
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawLog("ICE restart 1: the path stays quiet and the tunnel carries"); }, 10));
    ASSERT_TRUE(waitUntil([&] {
        return pair.viewer.sawLog("ICE restart 1 connected") && pair.host.sawLog("ICE restart 1 connected");
    }, 15));
    EXPECT_TRUE(pair.host.sawLog("ICE restart 1: the viewer's description came: a new agent gathers"));
    // The fresh agent has no shim: ICE answers again and messages flow over it, in the same DTLS.
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawLog("ICE answers both ways again"); }, 5));
    for (int i = 0; i < 5; i++) ASSERT_NE(send(pair.host, 0, uint32_t(i), pattern(10, uint8_t(i))), 0u);
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.receivedCount == 5; }, 5));
    EXPECT_FALSE(pair.host.failed || pair.viewer.failed);
}

TEST(RtcAttempt, ChunksFollowTheirRulesAndFiveFullChunksFitWithTheTerminator) {
    auto chunk = [](int index, int count, size_t n, char mark = 'v') {
        Bytes m{'I', uint8_t(mark), 7, 0, 0, 0, uint8_t(index), uint8_t(count)};
        m.resize(8 + n, uint8_t('a' + index));
        return m;
    };
    rtc_attempt_chunk c;
    struct Case {
        Bytes message;
        bool valid;
    } cases[] = {{chunk(0, 2, 1000), true}, {chunk(0, 2, 999), false}, {chunk(1, 2, 1), true},
                 {chunk(0, 6, 1000), false}, {chunk(0, 0, 10), false}, {chunk(2, 2, 10), false},
                 {chunk(0, 1, 1001), false}, {chunk(0, 1, 10, 'x'), false}, {Bytes{'I', 'v', 0, 0, 0, 0, 0, 1}, false}};
    for (const auto& k : cases)
        EXPECT_EQ(rtc_attempt_parse(k.message.data(), k.message.size(), &c) == 0, k.valid);

    rtc_attempt_text text;
    rtc_attempt_text_clear(&text);
    for (int i : {4, 2, 0, 3}) {
        Bytes m = chunk(i, 5, 1000);
        ASSERT_EQ(rtc_attempt_parse(m.data(), m.size(), &c), 0);
        EXPECT_EQ(rtc_attempt_text_add(&text, &c), 0);
    }
    Bytes other = chunk(1, 4, 1000);  // another count: ignored
    ASSERT_EQ(rtc_attempt_parse(other.data(), other.size(), &c), 0);
    EXPECT_EQ(rtc_attempt_text_add(&text, &c), 0);
    Bytes last = chunk(1, 5, 1000);
    ASSERT_EQ(rtc_attempt_parse(last.data(), last.size(), &c), 0);
    EXPECT_EQ(rtc_attempt_text_add(&text, &c), 1);
    EXPECT_EQ(text.length, 5000u);
    EXPECT_EQ(text.text[5000], 0);
    EXPECT_EQ(text.text[4999], 'e');
    EXPECT_EQ(text.text[1000], 'b');
}

TEST(RtcSession, ArrivalsOverTheDatagramSizeOrBeyondTheRingAreDroppedAndCounted) {
    Sides sides;
    const Bytes big(1201, 1), small(100, 2);
    rtc_session_tunnel_input(sides.host.s, big.data(), big.size());
    EXPECT_EQ(rtc_session_arrival_drops(sides.host.s), 1u);
    for (int i = 0; i < RTC_SESSION_RING; i++) rtc_session_tunnel_input(sides.host.s, small.data(), small.size());
    EXPECT_EQ(rtc_session_arrival_drops(sides.host.s), 1u);
    rtc_session_tunnel_input(sides.host.s, small.data(), small.size());
    EXPECT_EQ(rtc_session_arrival_drops(sides.host.s), 2u);
}

// A host session whose datagrams go through a tunnel to the test's own DTLS client, which offers a
// version-2 identity of the test's choosing.
struct IdentityProbe {
    Sides sides;
    std::mutex lock;
    std::vector<Bytes> toClient;

    static int collect(void* u, const uint8_t* b, size_t n) {
        auto* self = static_cast<IdentityProbe*>(u);
        std::lock_guard g(self->lock);
        self->toClient.emplace_back(b, b + n);
        return 0;
    }
    static void send(void* u, const uint8_t* b, size_t n) {
        rtc_session_tunnel_input(static_cast<IdentityProbe*>(u)->sides.host.s, b, n);
    }
    static size_t receive(void* u, uint8_t* buffer, size_t capacity) {
        auto* self = static_cast<IdentityProbe*>(u);
        std::lock_guard g(self->lock);
        if (self->toClient.empty()) return 0;
        Bytes d = std::move(self->toClient.front());
        self->toClient.erase(self->toClient.begin());
        size_t n = std::min(capacity, d.size());
        memcpy(buffer, d.data(), n);
        return n;
    }

    // The result of the client's handshake: 1 done, negative an error, 0 still running at the end.
    int handshake(const Bytes& identity) {
        const std::string viewer = description(sides.viewer);
        EXPECT_EQ(rtc_session_set_remote_description(sides.host.s, viewer.c_str()), 0);
        EXPECT_EQ(rtc_session_key_version(sides.host.s), 2);
        rtc_session_set_path_mode(sides.host.s, 3);
        rtc_session_set_tunnel(sides.host.s, collect, this);
        sides.host.start();
        const uint8_t psk[32] = {};
        rtc_dtls_params p{};
        p.psk = psk;
        p.identity = identity.data();
        p.identity_length = identity.size();
        p.mtu = 1200;
        p.send = send;
        p.receive = receive;
        p.io_user = this;
        rtc_dtls* client = rtc_dtls_create(&p, nullptr);
        int result = 0;
        waitUntil([&] {
            result = rtc_dtls_handshake(client, rtc_session_clock());
            return result != 0 || sides.host.failed;
        }, 10);
        rtc_dtls_free(client);
        sides.host.halt();
        return result;
    }
};

TEST(RtcSession, HostRefusesVersionTwoIdentitiesOfTheWrongShape) {
    struct Case {
        size_t length;
        bool ownSessionId;
    } cases[] = {{1103, true}, {1105, true}, {1104, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        IdentityProbe probe;
        const std::string host = description(probe.sides.host);
        size_t at = host.find("a=kestrelon-session:") + strlen("a=kestrelon-session:");
        Bytes identity(c.length, 0x42);
        if (c.ownSessionId) identity = [&] {
            Bytes id = fromHex(host.substr(at, 32));
            id.resize(c.length, 0x42);
            return id;
        }();
        probe.handshake(identity);
        EXPECT_TRUE(probe.sides.host.sawEvent(RTC_EVENT_FAILED, 2));
        // The identity check refused: the library's unknown-identity error, not a later key mismatch.
        EXPECT_TRUE(probe.sides.host.sawLog("DTLS failed: mbedtls error -0x6C80"));
        EXPECT_FALSE(probe.sides.host.sawEvent(RTC_EVENT_DTLS));
    }
}

TEST(RtcSessionPath, IceTakesOverFromTheTunnelAndReleasesIt10SecondsLater) {
    SessionPair pair;
    for (SessionSide* side : {&pair.host, &pair.viewer}) rtc_session_set_path_mode(side->s, 1);
    rtc_session_set_tunnel(pair.host.s, tunnelTo, pair.viewer.s);
    rtc_session_set_tunnel(pair.viewer.s, tunnelTo, pair.host.s);
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawEvent(RTC_EVENT_PATH_CHANGED, 1) || pair.viewer.sawEvent(RTC_EVENT_PATH, 1); }, 5));
    auto onIce = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.viewer.sawEvent(RTC_EVENT_TUNNEL, 0));
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.sawEvent(RTC_EVENT_TUNNEL, 0); }, 13));
    double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - onIce).count();
    EXPECT_GT(after, 8.5);
    EXPECT_TRUE(pair.viewer.sawLog("ICE carries the connection: the tunnel can close"));
}

TEST(RtcSessionPath, FailedIceWithoutATunnelEndsTheSession) {
    SessionPair pair(false, true);
    for (SessionSide* side : {&pair.host, &pair.viewer}) {
        rtc_session_set_path_mode(side->s, 1);
        rtc_session_tunnel_gone(side->s);
    }
    ASSERT_TRUE(waitUntil([&] { return pair.host.descriptionReady && pair.viewer.descriptionReady; }, 5));
    std::string dh = withoutCandidates(description(pair.host)), dv = withoutCandidates(description(pair.viewer));
    ASSERT_EQ(rtc_session_set_remote_description(pair.viewer.s, dh.c_str()), 0);
    ASSERT_EQ(rtc_session_set_remote_description(pair.host.s, dv.c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return pair.viewer.sawEvent(RTC_EVENT_FAILED, 1) && pair.host.sawEvent(RTC_EVENT_FAILED, 1); }, 12));
    EXPECT_EQ(send(pair.viewer, 0, 0, pattern(5, 0)), 0u);
}

TEST(RtcSession, PointerMovesKeepTheNewestAndPicturesGiveWayToALargerTag) {
    SessionPair pair;
    ASSERT_TRUE(pair.connect());
    for (uint32_t i = 1; i <= 2000; i++) {
        Bytes b(4);
        memcpy(b.data(), &i, 4);
        ASSERT_NE(send(pair.viewer, 1, i, b), 0u);
    }
    const Bytes older = pattern(600000, 1), newer = pattern(5000, 2);
    ASSERT_NE(send(pair.viewer, 3, 1, older), 0u);
    ASSERT_NE(send(pair.viewer, 3, 2, newer), 0u);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(pair.host.lock);
        bool last = false, picture = false;
        for (auto& m : pair.host.messages) {
            uint32_t v = 0;
            if (m.kind == 1 && m.bytes.size() == 4) memcpy(&v, m.bytes.data(), 4);
            last = last || v == 2000;
            picture = picture || (m.kind == 3 && m.bytes == newer);
        }
        return last && picture;
    }, 10));
    EXPECT_GT(pair.viewer.droppedOfKind[1], 0u);  // replaced before they left
    EXPECT_GT(pair.viewer.droppedOfKind[3], 0u);  // the older picture's fragments, superseded
    EXPECT_TRUE(waitUntil([&] { return pair.viewer.acked > 0; }, 5));  // acknowledgements follow the messages
    std::lock_guard g(pair.host.lock);
    for (auto& m : pair.host.messages) EXPECT_FALSE(m.kind == 3 && m.bytes == older);
}

}  // namespace

// A message answered at once: the answer and the acknowledgement of the message it answers leave in one
// datagram (not two), over ICE and over the tunnel, an urgent answer to an urgent message and a picture
// (bulk) answering input; every answer arrives.
TEST(RtcSession, AnAnswerTakesTheAcknowledgementOfWhatItAnswersInItsDatagram) {
    struct Case {
        bool tunnel;
        int ask, answer;
    } cases[] = {{false, 2, 2}, {true, 2, 2}, {false, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tunnel ? "tunnel" : "ICE") << ", kind " << c.ask << " answered by kind "
                                        << c.answer);
        SessionPair pair(false, true);
        if (c.tunnel) {
            for (SessionSide* side : {&pair.host, &pair.viewer}) rtc_session_set_path_mode(side->s, 3);
            ASSERT_TRUE(waitUntil([&] { return pair.host.descriptionReady && pair.viewer.descriptionReady; }, 5));
            std::string dh = withoutCandidates(description(pair.host)), dv = withoutCandidates(description(pair.viewer));
            ASSERT_EQ(rtc_session_set_remote_description(pair.viewer.s, dh.c_str()), 0);
            ASSERT_EQ(rtc_session_set_remote_description(pair.host.s, dv.c_str()), 0);
            rtc_session_set_tunnel(pair.host.s, tunnelTo, pair.viewer.s);
            rtc_session_set_tunnel(pair.viewer.s, tunnelTo, pair.host.s);
            ASSERT_TRUE(waitUntil([&] { return pair.host.authenticated && pair.viewer.authenticated; }, 10));
        } else {
            ASSERT_TRUE(pair.connect());
        }
        pair.viewer.onMessage = [&pair, &c](int kind, const uint8_t* bytes, size_t length) {
            if (kind == c.ask) rtc_session_send(pair.viewer.s, c.answer, 0, bytes, length, rtc_session_clock());
        };
        // The first exchange ends the auth records' repeats; the count starts after it.
        const Bytes ping = pattern(60, 3);
        ASSERT_NE(send(pair.host, c.ask, 0, ping), 0u);
        ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount == 1; }, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint64_t before = 0, after = 0;
        rtc_session_datagrams(pair.viewer.s, &before, nullptr);
        const int exchanges = 10;
        for (int i = 2; i <= exchanges + 1; i++) {
            ASSERT_NE(send(pair.host, c.ask, 0, ping), 0u);
            ASSERT_TRUE(waitUntil([&] { return pair.host.receivedCount == uint64_t(i); }, 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the host's acknowledgement
        }
        rtc_session_datagrams(pair.viewer.s, &after, nullptr);
        pair.viewer.onMessage = nullptr;
        // One datagram per answer; each would have been followed by an acknowledgement of its own.
        EXPECT_LE(after - before, uint64_t(exchanges) + 2);
        EXPECT_GE(after - before, uint64_t(exchanges));
        rtc_transport_stats st{};
        rtc_session_transport_stats(pair.host.s, &st);
        EXPECT_EQ(st.retransmissions, 0u);
        EXPECT_EQ(st.acknowledged, uint64_t(exchanges) + 1);
    }
}
