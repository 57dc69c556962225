// The own transport's key agreement reads the peer's public point, ids, ML-KEM key or ciphertext and
// authentication record from its descriptions. The first byte picks the input:
//   0  the peer's authentication record, checked by an agreed host (and a record built from it);
//   1  the host's point (65 bytes), the session id (16), then host id and viewer id split at 0xFF,
//      agreed on by a viewer (version 1);
//   2  the host's ML-KEM key (1184 bytes), encapsulated to by a viewer (version 2);
//   3  the viewer's ML-KEM ciphertext (1088 bytes), accepted by a host (version 2).
// Short inputs are filled with zeros to the size the call takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connect/engine/rtc_keys.h"
#include "fuzz/fuzz_input.h"

namespace {

using Keys = std::unique_ptr<rtc_keys, decltype(&rtc_keys_free)>;
using Bytes = std::vector<std::uint8_t>;

Keys make() {
    Keys keys(rtc_keys_create(), &rtc_keys_free);
    if (!keys) kn::fuzz::fail("no key-agreement context");
    return keys;
}

Bytes point(const Keys& keys) {
    Bytes out(RTC_KEYS_POINT_BYTES);
    rtc_keys_public(keys.get(), out.data());
    return out;
}

Bytes padded(std::string_view bytes, std::size_t size) {
    Bytes out(size, 0);
    std::memcpy(out.data(), bytes.data(), std::min(size, bytes.size()));
    return out;
}

const std::uint8_t kSessionID[RTC_KEYS_SESSION_ID_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One host agreed with a viewer (version 1), kept for the process: checking a record changes nothing.
const Keys& agreedHost() {
    static const Keys host = [] {
        Keys keys = make(), viewer = make();
        if (rtc_keys_agree(keys.get(), 1, kSessionID, point(keys).data(), point(viewer).data(), "123456789",
                           "987654321", nullptr, nullptr) != 0)
            kn::fuzz::fail("the agreement failed");
        return keys;
    }();
    return host;
}

void checkReady(const Keys& keys) {
    if (!rtc_keys_ready(keys.get())) return;
    if (!rtc_keys_psk(keys.get()) || !rtc_keys_psk_identity(keys.get())) kn::fuzz::fail("ready without a PSK");
    char code[RTC_KEYS_CODE_BYTES];
    if (rtc_keys_code(keys.get(), code) != 0 || std::strlen(code) != 6) kn::fuzz::fail("no comparison code");
    std::uint8_t message[512];
    if (rtc_keys_auth_message(keys.get(), message, sizeof message) == 0) kn::fuzz::fail("no auth message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    switch (input.byte() % 4) {
        case 0: {
            auto record = kn::fuzz::bytesOf(input.rest());
            std::uint8_t key[RTC_KEYS_DEVICE_KEY_BYTES];
            (void)rtc_keys_verify_auth(agreedHost().get(), record.data(), record.size(), key);
            if (record.size() > 66) {  // the same bytes as this side's device key and signature
                std::uint8_t out[RTC_KEYS_MAX_AUTH_RECORD_BYTES];
                std::size_t n = rtc_keys_auth_record(agreedHost().get(), record.data() + 1, record.data() + 66,
                                                     record.size() - 66, out, sizeof out);
                if (n > sizeof out) kn::fuzz::fail("a record longer than its buffer");
            }
            break;
        }
        case 1: {
            Bytes hostPoint = padded(input.take(RTC_KEYS_POINT_BYTES), RTC_KEYS_POINT_BYTES);
            Bytes session = padded(input.take(RTC_KEYS_SESSION_ID_BYTES), RTC_KEYS_SESSION_ID_BYTES);
            std::string hostID(input.field()), viewerID(input.rest());
            Keys viewer = make();
            if (rtc_keys_agree(viewer.get(), 0, session.data(), hostPoint.data(), point(viewer).data(),
                               hostID.c_str(), viewerID.c_str(), nullptr, nullptr) == 0)
                checkReady(viewer);
            break;
        }
        case 2: {
            Bytes kemKey = padded(input.rest(), RTC_KEYS_KEM_KEY_BYTES);
            Keys viewer = make();
            Keys host = make();
            if (rtc_keys_agree(viewer.get(), 0, kSessionID, point(host).data(), point(viewer).data(), "123456789",
                               "987654321", kemKey.data(), nullptr) == 0) {
                if (!rtc_keys_ciphertext(viewer.get())) kn::fuzz::fail("version 2 without a ciphertext");
                checkReady(viewer);
            }
            break;
        }
        case 3: {
            static const Keys viewer = make();
            Bytes ciphertext = padded(input.rest(), RTC_KEYS_KEM_CIPHERTEXT_BYTES);
            Keys host = make();
            Bytes kemKey(RTC_KEYS_KEM_KEY_BYTES);
            if (rtc_keys_kem_public(host.get(), kemKey.data()) != 0 ||
                rtc_keys_agree(host.get(), 1, kSessionID, point(host).data(), point(viewer).data(), "123456789",
                               "987654321", kemKey.data(), nullptr) != 0)
                kn::fuzz::fail("the host could not agree on version 2");
            // ML-KEM rejects implicitly: a wrong ciphertext gives a PSK that differs from the viewer's.
            if (rtc_keys_accept_ciphertext(host.get(), ciphertext.data()) == 0) checkReady(host);
            break;
        }
    }
    return 0;
}
