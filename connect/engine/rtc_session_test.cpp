// Engine sessions end to end over libnice on loopback, and the description rules on single sessions.
#include "connect/engine/rtc_session.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstring>
#include <map>
#include <string>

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

}  // namespace
