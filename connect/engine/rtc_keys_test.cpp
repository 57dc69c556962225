#include "connect/engine/rtc_keys.h"

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>

#include <memory>
#include <string>

#include "connect/engine/device_key_test_support.h"
#include "connect/engine/engine_test_support.h"

using namespace kn::engine_test;

namespace {

using KeysPtr = std::unique_ptr<rtc_keys, decltype(&rtc_keys_free)>;

KeysPtr makeKeys() {
    KeysPtr keys(rtc_keys_create(), &rtc_keys_free);
    EXPECT_NE(keys, nullptr);
    return keys;
}

Bytes point(const KeysPtr& keys) {
    Bytes out(RTC_KEYS_POINT_BYTES);
    EXPECT_EQ(rtc_keys_public(keys.get(), out.data()), 0);
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    EXPECT_EQ(mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0), 0);
    return out;
}

// The transcript as this side holds it: the auth message without its 26-byte label and role letter.
Bytes transcript(const KeysPtr& keys) {
    Bytes message(400);
    size_t length = rtc_keys_auth_message(keys.get(), message.data(), message.size());
    EXPECT_GT(length, 26u);
    return Bytes(message.begin() + 26, message.begin() + length);
}

std::string code(const KeysPtr& keys) {
    char out[RTC_KEYS_CODE_BYTES] = {};
    EXPECT_EQ(rtc_keys_code(keys.get(), out), 0);
    return out;
}

Bytes psk(const KeysPtr& keys) {
    const uint8_t* p = rtc_keys_psk(keys.get());
    return p ? Bytes(p, p + RTC_KEYS_PSK_BYTES) : Bytes();
}

enum class Form { Version1, FullKey, HashOnly };

const char* formName(Form form) {
    switch (form) {
        case Form::Version1:
            return "version 1";
        case Form::FullKey:
            return "version 2 with the full key";
        case Form::HashOnly:
            return "version 2 with the hash only";
    }
    return "";
}

// One host and one viewer context, with the inputs each side's description would carry.
struct Pair {
    KeysPtr host = makeKeys(), viewer = makeKeys();
    Bytes sessionId =
        Bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    std::string hostId = "123456789", viewerId = "987654321";
    Bytes hostPoint = point(host), viewerPoint = point(viewer);
    Bytes kemKey;

    int agree(const KeysPtr& side, bool isHost, const uint8_t* kemKeyArg, const uint8_t* kemHashArg) {
        return rtc_keys_agree(side.get(), isHost, sessionId.data(), hostPoint.data(), viewerPoint.data(),
                              hostId.c_str(), viewerId.c_str(), kemKeyArg, kemHashArg);
    }

    // Runs the whole agreement in one of the three forms, as the two sessions would.
    void run(Form form) {
        if (form == Form::Version1) {
            ASSERT_EQ(agree(host, true, nullptr, nullptr), 0);
            ASSERT_EQ(agree(viewer, false, nullptr, nullptr), 0);
            return;
        }
        kemKey.assign(RTC_KEYS_KEM_KEY_BYTES, 0);
        ASSERT_EQ(rtc_keys_kem_public(host.get(), kemKey.data()), 0);
        ASSERT_EQ(agree(host, true, kemKey.data(), nullptr), 0);
        EXPECT_FALSE(rtc_keys_ready(host.get()));
        if (form == Form::FullKey) {
            ASSERT_EQ(agree(viewer, false, kemKey.data(), nullptr), 0);
        } else {
            const Bytes hash = sha256(kemKey);
            ASSERT_EQ(agree(viewer, false, nullptr, hash.data()), 0);
            EXPECT_FALSE(rtc_keys_ready(viewer.get()));
            EXPECT_EQ(rtc_keys_ciphertext(viewer.get()), nullptr);
            ASSERT_EQ(rtc_keys_complete_kem(viewer.get(), kemKey.data()), 0);
        }
        ASSERT_TRUE(rtc_keys_ready(viewer.get()));
        const uint8_t* ciphertext = rtc_keys_ciphertext(viewer.get());
        ASSERT_NE(ciphertext, nullptr);
        ASSERT_EQ(rtc_keys_accept_ciphertext(host.get(), ciphertext), 0);
    }
};

TEST(RtcKeys, AllThreeFormsGiveBothSidesTheSamePskTranscriptAndCode) {
    for (Form form : {Form::Version1, Form::FullKey, Form::HashOnly}) {
        SCOPED_TRACE(formName(form));
        Pair pair;
        ASSERT_NO_FATAL_FAILURE(pair.run(form));
        const int version = form == Form::Version1 ? 1 : 2;
        for (const KeysPtr* side : {&pair.host, &pair.viewer}) {
            EXPECT_EQ(rtc_keys_version(side->get()), version);
            EXPECT_TRUE(rtc_keys_ready(side->get()));
            const uint8_t* identity = rtc_keys_psk_identity(side->get());
            ASSERT_NE(identity, nullptr);
            EXPECT_EQ(Bytes(identity, identity + 16), pair.sessionId);
        }
        EXPECT_EQ(psk(pair.host).size(), 32u);
        EXPECT_EQ(psk(pair.host), psk(pair.viewer));
        EXPECT_EQ(transcript(pair.host), transcript(pair.viewer));
        EXPECT_EQ(code(pair.host), code(pair.viewer));
        EXPECT_EQ(code(pair.host).size(), 6u);

        // The transcript's layout: points, length-prefixed ids, session id, (the ML-KEM key's hash).
        const Bytes t = transcript(pair.host);
        ASSERT_EQ(t.size(), size_t(version == 1 ? 168 + 9 + 9 : 200 + 9 + 9));
        EXPECT_EQ(Bytes(t.begin() + 20, t.begin() + 85), pair.hostPoint);
        EXPECT_EQ(Bytes(t.begin() + 85, t.begin() + 150), pair.viewerPoint);
        EXPECT_EQ(t[150], 9);
        EXPECT_EQ(std::string(t.begin() + 151, t.begin() + 160), pair.hostId);
        EXPECT_EQ(std::string(t.begin() + 161, t.begin() + 170), pair.viewerId);
        EXPECT_EQ(Bytes(t.begin() + 170, t.begin() + 186), pair.sessionId);
        if (version == 2) {
            EXPECT_EQ(Bytes(t.begin() + 186, t.end()), sha256(pair.kemKey));
        }

        // The code is SHA-256 of the transcript, first four bytes big-endian, modulo a million.
        const Bytes h = sha256(t);
        const uint32_t value = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        char expected[8];
        snprintf(expected, sizeof expected, "%06u", unsigned(value % 1000000));
        EXPECT_EQ(code(pair.host), expected);
    }
}

TEST(RtcKeys, SwappingTheIdsChangesTranscriptPskAndCode) {
    // Same contexts, the ids swapped: a different transcript, PSK and code.
    Pair pair;
    pair.run(Form::Version1);
    const Bytes firstPsk = psk(pair.host), firstTranscript = transcript(pair.host);
    const std::string firstCode = code(pair.host);
    std::swap(pair.hostId, pair.viewerId);
    pair.run(Form::Version1);
    EXPECT_EQ(psk(pair.host), psk(pair.viewer));
    EXPECT_NE(psk(pair.host), firstPsk);
    EXPECT_NE(transcript(pair.host), firstTranscript);
    EXPECT_NE(code(pair.host), firstCode);
}

TEST(RtcKeys, IdLengthsAreCheckedBeforeAnyKeyWork) {
    Pair pair;
    const std::string ok32(32, '7');
    struct Case {
        std::string host, viewer;
        int expected;
    };
    const Case cases[] = {{"", "987", -1},
                          {"123", "", -1},
                          {std::string(33, '1'), "987", -1},
                          {"123", std::string(33, '9'), -1},
                          {ok32, ok32, 0}};
    for (const auto& c : cases) {
        pair.hostId = c.host;
        pair.viewerId = c.viewer;
        EXPECT_EQ(pair.agree(pair.host, true, nullptr, nullptr), c.expected) << c.host.size() << "/" << c.viewer.size();
        if (c.expected != 0) {
            EXPECT_EQ(rtc_keys_version(pair.host.get()), 0);
        }
    }
    // 32-byte ids give the longest transcripts: 232 bytes in version 1, 264 in version 2.
    EXPECT_EQ(transcript(pair.host).size(), 232u);
    Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), kemKey.data()), 0);
    ASSERT_EQ(pair.agree(pair.host, true, kemKey.data(), nullptr), 0);
    EXPECT_EQ(transcript(pair.host).size(), 264u);
}

TEST(RtcKeys, KeyOrRoleMismatchGivesMinusTwoAndChangesNothing) {
    Pair pair;
    Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);

    // The host offered its own ML-KEM key before it made one.
    EXPECT_EQ(pair.agree(pair.host, true, Bytes(RTC_KEYS_KEM_KEY_BYTES, 1).data(), nullptr), -2);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), kemKey.data()), 0);
    Bytes again(RTC_KEYS_KEM_KEY_BYTES);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), again.data()), 0);
    EXPECT_EQ(again, kemKey) << "later calls copy the same key";

    // A host key differing in one byte.
    Bytes altered = kemKey;
    altered[600] ^= 0x01;
    EXPECT_EQ(pair.agree(pair.host, true, altered.data(), nullptr), -2);

    // This side's role carries a point that is not its own (roles swapped, or a stranger's point).
    EXPECT_EQ(pair.agree(pair.viewer, true, nullptr, nullptr), -2);
    EXPECT_EQ(pair.agree(pair.host, false, nullptr, nullptr), -2);
    Bytes stranger = point(makeKeys());
    std::swap(pair.viewerPoint, stranger);
    EXPECT_EQ(pair.agree(pair.viewer, false, nullptr, nullptr), -2);

    for (const KeysPtr* side : {&pair.host, &pair.viewer}) {
        EXPECT_EQ(rtc_keys_version(side->get()), 0);
        EXPECT_EQ(rtc_keys_psk(side->get()), nullptr);
        EXPECT_EQ(rtc_keys_psk_identity(side->get()), nullptr);
        char out[7] = "unset";
        EXPECT_EQ(rtc_keys_code(side->get(), out), -1);
        EXPECT_STREQ(out, "unset");
    }
}

TEST(RtcKeys, DerivationFailuresGiveMinusThree) {
    Pair pair;
    // A peer point that is not on the curve.
    Bytes offCurve = pair.viewerPoint;
    offCurve[64] ^= 0x01;
    std::swap(pair.viewerPoint, offCurve);
    EXPECT_EQ(pair.agree(pair.host, true, nullptr, nullptr), -3);
    std::swap(pair.viewerPoint, offCurve);

    // A viewer encapsulating to a host key that fails the modulus check.
    Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), kemKey.data()), 0);
    kemKey[0] = 0xFF;
    kemKey[1] |= 0x0F;  // first coefficient 4095
    EXPECT_EQ(pair.agree(pair.viewer, false, kemKey.data(), nullptr), -3);
    EXPECT_EQ(rtc_keys_version(pair.viewer.get()), 0);
    EXPECT_EQ(rtc_keys_version(pair.host.get()), 0);
}

TEST(RtcKeys, CompletionAndCiphertextAreCheckedByRoleAndState) {
    Pair pair;
    Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), kemKey.data()), 0);
    const Bytes hash = sha256(kemKey);
    const Bytes anyCiphertext(RTC_KEYS_KEM_CIPHERTEXT_BYTES, 7);

    // Before the agreement neither step runs.
    EXPECT_EQ(rtc_keys_complete_kem(pair.viewer.get(), kemKey.data()), -1);
    EXPECT_EQ(rtc_keys_accept_ciphertext(pair.host.get(), anyCiphertext.data()), -1);

    ASSERT_EQ(pair.agree(pair.host, true, kemKey.data(), nullptr), 0);
    ASSERT_EQ(pair.agree(pair.viewer, false, nullptr, hash.data()), 0);

    // Wrong roles.
    EXPECT_EQ(rtc_keys_complete_kem(pair.host.get(), kemKey.data()), -1);
    EXPECT_EQ(rtc_keys_accept_ciphertext(pair.viewer.get(), anyCiphertext.data()), -1);

    // A key that does not match the hash is refused and spends nothing: the right key still completes.
    Bytes altered = kemKey;
    altered[1183] ^= 0x01;
    EXPECT_EQ(rtc_keys_complete_kem(pair.viewer.get(), altered.data()), -1);
    EXPECT_FALSE(rtc_keys_ready(pair.viewer.get()));
    ASSERT_EQ(rtc_keys_complete_kem(pair.viewer.get(), kemKey.data()), 0);
    EXPECT_EQ(rtc_keys_complete_kem(pair.viewer.get(), kemKey.data()), 0) << "ready already";

    const Bytes ciphertext(rtc_keys_ciphertext(pair.viewer.get()),
                           rtc_keys_ciphertext(pair.viewer.get()) + RTC_KEYS_KEM_CIPHERTEXT_BYTES);
    Bytes second = ciphertext;
    second[100] ^= 0x01;
    ASSERT_EQ(rtc_keys_accept_ciphertext(pair.host.get(), ciphertext.data()), 0);
    EXPECT_EQ(psk(pair.host), psk(pair.viewer));

    // A second, different ciphertext is refused; the same one is accepted again; the PSK stays.
    EXPECT_EQ(rtc_keys_accept_ciphertext(pair.host.get(), second.data()), -1);
    EXPECT_EQ(rtc_keys_accept_ciphertext(pair.host.get(), ciphertext.data()), 0);
    EXPECT_EQ(psk(pair.host), psk(pair.viewer));
    EXPECT_EQ(Bytes(rtc_keys_ciphertext(pair.host.get()), rtc_keys_ciphertext(pair.host.get()) + 1088), ciphertext);
}

TEST(RtcKeys, AlteredCiphertextGivesTheHostADifferentPsk) {
    Pair pair;
    Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);
    ASSERT_EQ(rtc_keys_kem_public(pair.host.get(), kemKey.data()), 0);
    ASSERT_EQ(pair.agree(pair.host, true, kemKey.data(), nullptr), 0);
    ASSERT_EQ(pair.agree(pair.viewer, false, kemKey.data(), nullptr), 0);
    Bytes ciphertext(rtc_keys_ciphertext(pair.viewer.get()),
                     rtc_keys_ciphertext(pair.viewer.get()) + RTC_KEYS_KEM_CIPHERTEXT_BYTES);
    ciphertext[0] ^= 0x01;
    // Implicit rejection: accepted, but the keys differ and the DTLS handshake will fail.
    ASSERT_EQ(rtc_keys_accept_ciphertext(pair.host.get(), ciphertext.data()), 0);
    EXPECT_NE(psk(pair.host), psk(pair.viewer));
}

Bytes authRecord(const KeysPtr& keys, DeviceKey& device) {
    Bytes message(400);
    message.resize(rtc_keys_auth_message(keys.get(), message.data(), message.size()));
    Bytes record(RTC_KEYS_MAX_AUTH_RECORD_BYTES);
    const Bytes signature = device.sign(message);
    record.resize(rtc_keys_auth_record(keys.get(), device.publicKey.data(), signature.data(), signature.size(),
                                       record.data(), record.size()));
    EXPECT_EQ(record.size(), 66 + signature.size());
    return record;
}

TEST(RtcKeys, AuthRecordsVerifyAcrossSidesInBothVersions) {
    for (Form form : {Form::Version1, Form::HashOnly}) {
        SCOPED_TRACE(formName(form));
        Pair pair;
        ASSERT_NO_FATAL_FAILURE(pair.run(form));
        DeviceKey hostDevice, viewerDevice;
        const Bytes fromViewer = authRecord(pair.viewer, viewerDevice);
        const Bytes fromHost = authRecord(pair.host, hostDevice);
        EXPECT_EQ(fromViewer[0], 'V');
        EXPECT_EQ(fromHost[0], 'H');

        Bytes key(64);
        ASSERT_EQ(rtc_keys_verify_auth(pair.host.get(), fromViewer.data(), fromViewer.size(), key.data()), 0);
        EXPECT_EQ(key, viewerDevice.publicKey);
        ASSERT_EQ(rtc_keys_verify_auth(pair.viewer.get(), fromHost.data(), fromHost.size(), key.data()), 0);
        EXPECT_EQ(key, hostDevice.publicKey);
    }
}

TEST(RtcKeys, AuthCheckFailureCodes) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(pair.run(Form::Version1));
    DeviceKey viewerDevice, stranger;
    const Bytes good = authRecord(pair.viewer, viewerDevice);

    auto withByte = [&](size_t at, uint8_t value) {
        Bytes r = good;
        r[at] = value;
        return r;
    };
    // The signature of another key, under the viewer's key.
    Bytes foreign = good;
    {
        Bytes message(400);
        message.resize(rtc_keys_auth_message(pair.viewer.get(), message.data(), message.size()));
        const Bytes signature = stranger.sign(message);
        foreign.resize(66);
        foreign[65] = uint8_t(signature.size());
        foreign.insert(foreign.end(), signature.begin(), signature.end());
    }
    // A signature over a different transcript: the viewer signed as if it were the host.
    Bytes wrongLetter = good;
    wrongLetter[0] = 'H';
    Bytes flippedSignature = good;
    flippedSignature.back() ^= 0x01;
    Bytes offCurveKey = good;
    offCurveKey[64] ^= 0x01;
    Bytes longer = good;
    longer.push_back(0);

    struct Case {
        const char* what;
        Bytes record;
        int expected;
    };
    const Case cases[] = {
        {"65 bytes", Bytes(good.begin(), good.begin() + 65), -1},
        {"unknown role letter", withByte(0, 'X'), -1},
        {"signature length 0", withByte(65, 0), -1},
        {"signature length 81", withByte(65, 81), -1},
        {"length not n + 66", longer, -1},
        {"length not n + 66 (short)", Bytes(good.begin(), good.end() - 1), -1},
        {"the receiver's own role", wrongLetter, -2},
        {"signature by another key", foreign, -3},
        {"altered signature", flippedSignature, -3},
        {"key not on the curve", offCurveKey, -3},
    };
    for (const auto& c : cases) {
        // The host receives; 'H' is its own letter.
        Bytes key(64, 0xEE);
        EXPECT_EQ(rtc_keys_verify_auth(pair.host.get(), c.record.data(), c.record.size(), key.data()), c.expected)
            << c.what;
        EXPECT_EQ(key, Bytes(64, 0xEE)) << c.what;
    }
    // 'H' signed by the viewer's key but not over the host's letter: wrong for the viewer itself too.
    Bytes key(64);
    EXPECT_EQ(rtc_keys_verify_auth(pair.viewer.get(), wrongLetter.data(), wrongLetter.size(), key.data()), -3);

    // Not agreed yet.
    Pair fresh;
    EXPECT_EQ(rtc_keys_verify_auth(fresh.host.get(), good.data(), good.size(), key.data()), -1);
}

TEST(RtcKeys, AuthMessageAndRecordRefuseWhatDoesNotFit) {
    Pair pair;
    uint8_t out[400];
    const Bytes device(64, 1), signature(81, 2);
    EXPECT_EQ(rtc_keys_auth_message(pair.host.get(), out, sizeof out), 0u) << "not agreed";
    EXPECT_EQ(rtc_keys_auth_record(pair.host.get(), device.data(), signature.data(), 8, out, sizeof out), 0u);

    ASSERT_NO_FATAL_FAILURE(pair.run(Form::Version1));
    const size_t length = 168 + 9 + 9 + 26;
    EXPECT_EQ(rtc_keys_auth_message(pair.host.get(), out, length - 1), 0u);
    EXPECT_EQ(rtc_keys_auth_message(pair.host.get(), out, length), length);
    EXPECT_EQ(out[25], 'H');

    EXPECT_EQ(rtc_keys_auth_record(pair.host.get(), device.data(), signature.data(), 0, out, sizeof out), 0u);
    EXPECT_EQ(rtc_keys_auth_record(pair.host.get(), device.data(), signature.data(), 81, out, sizeof out), 0u);
    EXPECT_EQ(rtc_keys_auth_record(pair.host.get(), device.data(), signature.data(), 80, out, 145), 0u);
    EXPECT_EQ(rtc_keys_auth_record(pair.host.get(), device.data(), signature.data(), 80, out, 146), 146u);
}

}  // namespace
