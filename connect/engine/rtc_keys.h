// Key agreement of the own transport: one context per engine session turns the two description
// exchanges into a 32-byte pre-shared key for DTLS, binds both computers' ids and key material into one
// transcript, and checks the peer's device signature over that transcript.
//
// Version 1 is P-256 ECDH alone; version 2 adds ML-KEM-768, the host holding the key pair and the viewer
// encapsulating to it. Results follow the engine's convention: 0 (or a length) for success, -1 bad
// arguments or wrong state, -2 key or role mismatch, -3 derivation or signature failure. A failed call
// leaves the context as it was (except the one case noted at rtc_keys_complete_kem). Every secret
// temporary is wiped before a call returns; the PSK, the decapsulation key and a kept ECDH secret are
// wiped when the context is freed.
//
// Not thread-safe: the owning session calls under its own lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtc_keys rtc_keys;

enum {
    RTC_KEYS_POINT_BYTES = 65,  // uncompressed P-256 point: 0x04, X, Y
    RTC_KEYS_SESSION_ID_BYTES = 16,
    RTC_KEYS_PSK_BYTES = 32,
    RTC_KEYS_KEM_KEY_BYTES = 1184,
    RTC_KEYS_KEM_CIPHERTEXT_BYTES = 1088,
    RTC_KEYS_MAX_ID_BYTES = 32,
    RTC_KEYS_MAX_TRANSCRIPT_BYTES = 264,
    RTC_KEYS_DEVICE_KEY_BYTES = 64,  // P-256 public key, X then Y, no 0x04 prefix
    RTC_KEYS_MAX_SIGNATURE_BYTES = 80,
    RTC_KEYS_MAX_AUTH_RECORD_BYTES = 146,
    RTC_KEYS_CODE_BYTES = 7,  // six digits and a terminator
};

// A fresh context with its own DRBG and P-256 key pair; NULL when seeding or key generation fails.
rtc_keys *rtc_keys_create(void);

// Wipes the secrets and frees everything. NULL is allowed.
void rtc_keys_free(rtc_keys *keys);

// This side's ECDH public point. 0, or -1 for NULL arguments.
int rtc_keys_public(const rtc_keys *keys, uint8_t out[65]);

// The host's ML-KEM encapsulation key, made on the first call from 64 DRBG bytes (d, then z) and copied
// on later calls. 0, or -1 when the DRBG fails.
int rtc_keys_kem_public(rtc_keys *keys, uint8_t out[1184]);

// Runs the agreement. Both sides pass the same session id, points and ids ordered by role (host first),
// is_host telling which of them is this side's. Version 2 when either ML-KEM argument is given:
// - the full host key (host: must be its own key; viewer: encapsulates now, PSK ready);
// - only its SHA-256 hash (viewer: the PSK waits for rtc_keys_complete_kem).
// A host's version-2 PSK waits for rtc_keys_accept_ciphertext.
// 0; -1 for ids outside 1..32 bytes or NULL arguments; -2 when this side's point (or a host's ML-KEM
// key) is not its own; -3 when ECDH, hashing, encapsulation or derivation fails.
int rtc_keys_agree(rtc_keys *keys, int is_host, const uint8_t session_id[16], const uint8_t host_point[65],
                   const uint8_t viewer_point[65], const char *host_id, const char *viewer_id,
                   const uint8_t *host_kem_key /* 1184 or NULL */, const uint8_t *host_kem_hash /* 32 or NULL */);

// Viewer, version 2 agreed with the hash only: the host's key arrives and must match the hash; then the
// encapsulation runs and the PSK is derived. 0 (also when the PSK is ready already) or -1. Once the
// encapsulation is attempted, the kept ECDH secret is wiped whether it succeeds or not, so after a
// failure there a later call fails too. A key that does not match the hash changes nothing.
int rtc_keys_complete_kem(rtc_keys *keys, const uint8_t host_kem_key[1184]);

// Host, version 2: decapsulates the viewer's ciphertext and derives the PSK. Once accepted, only the
// identical ciphertext is accepted again. 0 or -1.
int rtc_keys_accept_ciphertext(rtc_keys *keys, const uint8_t ciphertext[1088]);

// 0 before the agreement, else 1 or 2.
int rtc_keys_version(const rtc_keys *keys);

// 1 when agreed and the PSK is derived, else 0.
int rtc_keys_ready(const rtc_keys *keys);

// The 32-byte PSK, or NULL until it is ready.
const uint8_t *rtc_keys_psk(const rtc_keys *keys);

// The 16-byte session id that the DTLS PSK identity starts with, or NULL before the agreement.
const uint8_t *rtc_keys_psk_identity(const rtc_keys *keys);

// The 1088-byte ML-KEM ciphertext (made by the viewer, accepted by the host), or NULL while there is none.
const uint8_t *rtc_keys_ciphertext(const rtc_keys *keys);

// The six-digit comparison code of the transcript, zero-terminated. 0, or -1 before the agreement.
int rtc_keys_code(const rtc_keys *keys, char out[7]);

// What this side's device key signs: auth label, this side's role letter, transcript. Its length, or 0
// when not agreed or when capacity is too small.
size_t rtc_keys_auth_message(const rtc_keys *keys, uint8_t *out, size_t capacity);

// This side's authentication record: role letter, device key (64), signature length n, signature.
// 66 + n, or 0 when n is 0 or above 80, when not agreed or when capacity < 66 + n.
size_t rtc_keys_auth_record(const rtc_keys *keys, const uint8_t device_key[64], const uint8_t *signature, size_t n,
                            uint8_t *out, size_t capacity);

// Checks the peer's authentication record against the transcript. 0 with the peer's device key in
// out_key; -1 malformed or not agreed; -2 the record carries this side's own role; -3 the key is no
// P-256 point or the signature does not verify. out_key is written only on success.
int rtc_keys_verify_auth(const rtc_keys *keys, const uint8_t *record, size_t length, uint8_t out_key[64]);

#ifdef __cplusplus
}
#endif
