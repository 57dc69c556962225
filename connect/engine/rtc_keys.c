// Key agreement of the own transport: P-256 ECDH (and ML-KEM-768 in version 2) into a DTLS PSK, plus
// the transcript signatures that prove each side's device key. Public primitives come from Mbed TLS;
// ML-KEM is our own module.
#include "connect/engine/rtc_keys.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "connect/engine/mlkem768.h"

// Fixed byte strings mixed into the derivations. Every copy of the program must use these exact
// values: both sides hash and derive with them, so changing one breaks interoperation.
#define LABEL(name, text, size)      \
    static const char name[] = text; \
    _Static_assert(sizeof(name) - 1 == (size), #name " must be " #size " bytes")
LABEL(DRBG_PERSONALISATION, "KestrelonRTC keys", 17);
LABEL(TRANSCRIPT_LABEL_V1, "Kestrelon own key v1", 20);
LABEL(TRANSCRIPT_LABEL_V2, "Kestrelon own key v2", 20);
LABEL(PSK_LABEL_V1, "Kestrelon own transport PSK 1", 29);
LABEL(PSK_LABEL_V2, "Kestrelon own transport PSK 2", 29);
LABEL(AUTH_LABEL, "Kestrelon own device auth", 25);
#undef LABEL

enum {
    AUTH_PREFIX_BYTES = 26,  // auth label and the signer's role letter
    MAX_AUTH_MESSAGE_BYTES = 290,
    HOST_LETTER = 'H',
    VIEWER_LETTER = 'V',
};

struct rtc_keys {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ecdh_context ecdh;
    uint8_t own_point[RTC_KEYS_POINT_BYTES];

    int is_host;
    int agreed;
    int version;
    int psk_ready;
    uint8_t transcript[RTC_KEYS_MAX_TRANSCRIPT_BYTES];
    size_t transcript_length;
    uint8_t psk[RTC_KEYS_PSK_BYTES];
    uint8_t session_id[RTC_KEYS_SESSION_ID_BYTES];

    // Host's ML-KEM key pair; the decapsulation key is wiped once the ciphertext is accepted.
    int kem_made;
    uint8_t kem_public[MLKEM768_PUBLIC_KEY_BYTES];
    uint8_t kem_secret[MLKEM768_SECRET_KEY_BYTES];

    int has_ciphertext;
    uint8_t ciphertext[MLKEM768_CIPHERTEXT_BYTES];

    // Version 2 halves kept until the ML-KEM step can run (host: the ciphertext; viewer: the host's key).
    int ecdh_secret_kept;
    uint8_t ecdh_secret[32];
    uint8_t transcript_hash[32];
    uint8_t kem_hash[32];
};

#define wipe(p, n) mbedtls_platform_zeroize((p), (n))

static char own_letter(const rtc_keys *keys) {
    return keys->is_host ? HOST_LETTER : VIEWER_LETTER;
}

rtc_keys *rtc_keys_create(void) {
    rtc_keys *keys = calloc(1, sizeof *keys);
    if (!keys) return NULL;
    mbedtls_entropy_init(&keys->entropy);
    mbedtls_ctr_drbg_init(&keys->drbg);
    mbedtls_ecdh_init(&keys->ecdh);

    uint8_t framed[2 * RTC_KEYS_POINT_BYTES];  // room to notice a point of an unexpected size
    size_t length = 0;
    int ok = mbedtls_ctr_drbg_seed(&keys->drbg, mbedtls_entropy_func, &keys->entropy,
                                   (const unsigned char *)DRBG_PERSONALISATION, sizeof DRBG_PERSONALISATION - 1) == 0;
    ok = ok && mbedtls_ecdh_setup(&keys->ecdh, MBEDTLS_ECP_DP_SECP256R1) == 0;
    ok = ok && mbedtls_ecdh_make_public(&keys->ecdh, &length, framed, sizeof framed, mbedtls_ctr_drbg_random,
                                        &keys->drbg) == 0;
    // The TLS point format: one length byte (65), then the uncompressed point.
    ok = ok && length == 1 + RTC_KEYS_POINT_BYTES && framed[0] == RTC_KEYS_POINT_BYTES && framed[1] == 0x04;
    if (!ok) {
        rtc_keys_free(keys);
        return NULL;
    }
    memcpy(keys->own_point, framed + 1, RTC_KEYS_POINT_BYTES);
    return keys;
}

void rtc_keys_free(rtc_keys *keys) {
    if (!keys) return;
    mbedtls_ecdh_free(&keys->ecdh);
    mbedtls_ctr_drbg_free(&keys->drbg);
    mbedtls_entropy_free(&keys->entropy);
    wipe(keys, sizeof *keys);  // PSK, decapsulation key, kept ECDH secret and all the rest
    free(keys);
}

int rtc_keys_public(const rtc_keys *keys, uint8_t out[65]) {
    if (!keys || !out) return -1;
    memcpy(out, keys->own_point, RTC_KEYS_POINT_BYTES);
    return 0;
}

int rtc_keys_kem_public(rtc_keys *keys, uint8_t out[1184]) {
    if (!keys || !out) return -1;
    if (!keys->kem_made) {
        uint8_t seed[MLKEM768_SEED_BYTES];
        int ok = mbedtls_ctr_drbg_random(&keys->drbg, seed, sizeof seed) == 0 &&
                 mlkem768_keypair(keys->kem_public, keys->kem_secret, seed) == 0;
        wipe(seed, sizeof seed);
        if (!ok) {
            wipe(keys->kem_secret, sizeof keys->kem_secret);
            return -1;
        }
        keys->kem_made = 1;
    }
    memcpy(out, keys->kem_public, MLKEM768_PUBLIC_KEY_BYTES);
    return 0;
}

// HKDF-SHA256(salt = transcript hash, IKM = ECDH secret [‖ ML-KEM secret], info = the version's label).
static int derive_psk(uint8_t psk[32], const uint8_t transcript_hash[32], const uint8_t *ikm, size_t ikm_length,
                      int version) {
    const char *label = version == 1 ? PSK_LABEL_V1 : PSK_LABEL_V2;
    const mbedtls_md_info_t *sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!sha256) return -1;
    return mbedtls_hkdf(sha256, transcript_hash, 32, ikm, ikm_length, (const unsigned char *)label,
                        sizeof PSK_LABEL_V1 - 1, psk, RTC_KEYS_PSK_BYTES) == 0
               ? 0
               : -1;
}

// Encapsulates to the host's key with fresh DRBG randomness and derives the version-2 PSK from
// ECDH secret ‖ K. Everything secret it made is wiped; the outputs are written only on success.
static int encapsulate_and_derive(rtc_keys *keys, uint8_t ciphertext[1088], uint8_t psk[32],
                                  const uint8_t host_kem_key[1184], const uint8_t ecdh_secret[32],
                                  const uint8_t transcript_hash[32]) {
    uint8_t m[MLKEM768_ENCAPS_SEED_BYTES];
    uint8_t ikm[64];
    uint8_t ct[MLKEM768_CIPHERTEXT_BYTES];
    uint8_t derived[RTC_KEYS_PSK_BYTES];
    int ok =
        mbedtls_ctr_drbg_random(&keys->drbg, m, sizeof m) == 0 && mlkem768_encaps(ct, ikm + 32, host_kem_key, m) == 0;
    if (ok) {
        memcpy(ikm, ecdh_secret, 32);
        ok = derive_psk(derived, transcript_hash, ikm, sizeof ikm, 2) == 0;
    }
    if (ok) {
        memcpy(ciphertext, ct, sizeof ct);
        memcpy(psk, derived, sizeof derived);
    }
    wipe(m, sizeof m);
    wipe(ikm, sizeof ikm);
    wipe(derived, sizeof derived);
    return ok ? 0 : -1;
}

int rtc_keys_agree(rtc_keys *keys, int is_host, const uint8_t session_id[16], const uint8_t host_point[65],
                   const uint8_t viewer_point[65], const char *host_id, const char *viewer_id,
                   const uint8_t *host_kem_key, const uint8_t *host_kem_hash) {
    if (!keys || !session_id || !host_point || !viewer_point || !host_id || !viewer_id) return -1;
    size_t host_id_length = strnlen(host_id, RTC_KEYS_MAX_ID_BYTES + 1);
    size_t viewer_id_length = strnlen(viewer_id, RTC_KEYS_MAX_ID_BYTES + 1);
    if (host_id_length < 1 || host_id_length > RTC_KEYS_MAX_ID_BYTES || viewer_id_length < 1 ||
        viewer_id_length > RTC_KEYS_MAX_ID_BYTES)
        return -1;

    const uint8_t *own = is_host ? host_point : viewer_point;
    const uint8_t *peer = is_host ? viewer_point : host_point;
    if (memcmp(own, keys->own_point, RTC_KEYS_POINT_BYTES) != 0) return -2;
    if (is_host && host_kem_key &&
        (!keys->kem_made || memcmp(host_kem_key, keys->kem_public, MLKEM768_PUBLIC_KEY_BYTES) != 0))
        return -2;
    const int version = host_kem_key || host_kem_hash ? 2 : 1;

    // The transcript is built aside and committed only on success, so a failure leaves the context alone.
    uint8_t transcript[RTC_KEYS_MAX_TRANSCRIPT_BYTES];
    uint8_t kem_hash[32];
    size_t n = 0;
    memcpy(transcript, version == 1 ? TRANSCRIPT_LABEL_V1 : TRANSCRIPT_LABEL_V2, sizeof TRANSCRIPT_LABEL_V1 - 1);
    n += sizeof TRANSCRIPT_LABEL_V1 - 1;
    memcpy(transcript + n, host_point, RTC_KEYS_POINT_BYTES);
    n += RTC_KEYS_POINT_BYTES;
    memcpy(transcript + n, viewer_point, RTC_KEYS_POINT_BYTES);
    n += RTC_KEYS_POINT_BYTES;
    transcript[n++] = (uint8_t)host_id_length;
    memcpy(transcript + n, host_id, host_id_length);
    n += host_id_length;
    transcript[n++] = (uint8_t)viewer_id_length;
    memcpy(transcript + n, viewer_id, viewer_id_length);
    n += viewer_id_length;
    memcpy(transcript + n, session_id, RTC_KEYS_SESSION_ID_BYTES);
    n += RTC_KEYS_SESSION_ID_BYTES;
    if (version == 2) {
        if (host_kem_key) {
            if (mbedtls_sha256_ret(host_kem_key, MLKEM768_PUBLIC_KEY_BYTES, kem_hash, 0) != 0) return -3;
        } else {
            memcpy(kem_hash, host_kem_hash, 32);
        }
        memcpy(transcript + n, kem_hash, 32);
        n += 32;
    }

    uint8_t framed[1 + RTC_KEYS_POINT_BYTES];
    framed[0] = RTC_KEYS_POINT_BYTES;
    memcpy(framed + 1, peer, RTC_KEYS_POINT_BYTES);
    uint8_t secret[32];
    uint8_t transcript_hash[32];
    uint8_t psk[RTC_KEYS_PSK_BYTES];
    uint8_t ciphertext[MLKEM768_CIPHERTEXT_BYTES];
    size_t secret_length = 0;
    int result = 0;
    int psk_ready = 0, has_ciphertext = 0;
    if (mbedtls_ecdh_read_public(&keys->ecdh, framed, sizeof framed) != 0 ||
        mbedtls_ecdh_calc_secret(&keys->ecdh, &secret_length, secret, sizeof secret, mbedtls_ctr_drbg_random,
                                 &keys->drbg) != 0 ||
        secret_length != sizeof secret || mbedtls_sha256_ret(transcript, n, transcript_hash, 0) != 0) {
        result = -3;
    } else if (version == 1) {
        result = derive_psk(psk, transcript_hash, secret, sizeof secret, 1) == 0 ? 0 : -3;
        psk_ready = 1;
    } else if (!is_host && host_kem_key) {
        result = encapsulate_and_derive(keys, ciphertext, psk, host_kem_key, secret, transcript_hash) == 0 ? 0 : -3;
        psk_ready = has_ciphertext = 1;
    }

    if (result == 0) {
        memcpy(keys->transcript, transcript, n);
        keys->transcript_length = n;
        memcpy(keys->session_id, session_id, RTC_KEYS_SESSION_ID_BYTES);
        keys->is_host = is_host ? 1 : 0;
        keys->version = version;
        if (version == 2) memcpy(keys->kem_hash, kem_hash, 32);
        if (psk_ready) {
            memcpy(keys->psk, psk, sizeof psk);
            wipe(keys->ecdh_secret, sizeof keys->ecdh_secret);  // nothing left over from an earlier agreement
            keys->ecdh_secret_kept = 0;
        } else {
            memcpy(keys->ecdh_secret, secret, sizeof secret);
            memcpy(keys->transcript_hash, transcript_hash, sizeof transcript_hash);
            keys->ecdh_secret_kept = 1;
        }
        if (has_ciphertext) memcpy(keys->ciphertext, ciphertext, sizeof ciphertext);
        keys->has_ciphertext = has_ciphertext;
        keys->psk_ready = psk_ready;
        keys->agreed = 1;
    }
    wipe(secret, sizeof secret);
    wipe(psk, sizeof psk);
    wipe(transcript_hash, sizeof transcript_hash);
    return result;
}

int rtc_keys_complete_kem(rtc_keys *keys, const uint8_t host_kem_key[1184]) {
    if (!keys || !host_kem_key || !keys->agreed || keys->version != 2 || keys->is_host) return -1;
    uint8_t hash[32];
    if (mbedtls_sha256_ret(host_kem_key, MLKEM768_PUBLIC_KEY_BYTES, hash, 0) != 0 ||
        memcmp(hash, keys->kem_hash, sizeof hash) != 0)
        return -1;
    if (keys->psk_ready) return 0;
    if (!keys->ecdh_secret_kept) return -1;  // a failed completion already spent it

    uint8_t psk[RTC_KEYS_PSK_BYTES];
    int result =
        encapsulate_and_derive(keys, keys->ciphertext, psk, host_kem_key, keys->ecdh_secret, keys->transcript_hash);
    if (result == 0) {
        memcpy(keys->psk, psk, sizeof psk);
        keys->has_ciphertext = 1;
        keys->psk_ready = 1;
    }
    wipe(psk, sizeof psk);
    wipe(keys->ecdh_secret, sizeof keys->ecdh_secret);
    keys->ecdh_secret_kept = 0;
    return result;
}

int rtc_keys_accept_ciphertext(rtc_keys *keys, const uint8_t ciphertext[1088]) {
    if (!keys || !ciphertext || !keys->agreed || keys->version != 2 || !keys->is_host) return -1;
    if (keys->psk_ready) return memcmp(ciphertext, keys->ciphertext, MLKEM768_CIPHERTEXT_BYTES) == 0 ? 0 : -1;
    if (!keys->kem_made || !keys->ecdh_secret_kept) return -1;

    uint8_t ikm[64];
    uint8_t psk[RTC_KEYS_PSK_BYTES];
    memcpy(ikm, keys->ecdh_secret, 32);
    int ok = mlkem768_decaps(ikm + 32, ciphertext, keys->kem_secret) == 0 &&
             derive_psk(psk, keys->transcript_hash, ikm, sizeof ikm, 2) == 0;
    if (ok) {
        memcpy(keys->psk, psk, sizeof psk);
        memcpy(keys->ciphertext, ciphertext, MLKEM768_CIPHERTEXT_BYTES);
        keys->has_ciphertext = 1;
        keys->psk_ready = 1;
        wipe(keys->kem_secret, sizeof keys->kem_secret);
        wipe(keys->ecdh_secret, sizeof keys->ecdh_secret);
        keys->ecdh_secret_kept = 0;
    }
    wipe(ikm, sizeof ikm);
    wipe(psk, sizeof psk);
    return ok ? 0 : -1;
}

int rtc_keys_version(const rtc_keys *keys) {
    return keys && keys->agreed ? keys->version : 0;
}

int rtc_keys_ready(const rtc_keys *keys) {
    return keys && keys->agreed && keys->psk_ready ? 1 : 0;
}

const uint8_t *rtc_keys_psk(const rtc_keys *keys) {
    return rtc_keys_ready(keys) ? keys->psk : NULL;
}

const uint8_t *rtc_keys_psk_identity(const rtc_keys *keys) {
    return keys && keys->agreed ? keys->session_id : NULL;
}

const uint8_t *rtc_keys_ciphertext(const rtc_keys *keys) {
    return keys && keys->has_ciphertext ? keys->ciphertext : NULL;
}

int rtc_keys_code(const rtc_keys *keys, char out[7]) {
    if (!keys || !out || !keys->agreed) return -1;
    uint8_t hash[32];
    if (mbedtls_sha256_ret(keys->transcript, keys->transcript_length, hash, 0) != 0) return -1;
    uint32_t value = ((uint32_t)hash[0] << 24) | ((uint32_t)hash[1] << 16) | ((uint32_t)hash[2] << 8) | hash[3];
    snprintf(out, RTC_KEYS_CODE_BYTES, "%06u", (unsigned)(value % 1000000u));
    return 0;
}

static size_t write_auth_message(uint8_t *out, char letter, const rtc_keys *keys) {
    memcpy(out, AUTH_LABEL, sizeof AUTH_LABEL - 1);
    out[sizeof AUTH_LABEL - 1] = (uint8_t)letter;
    memcpy(out + AUTH_PREFIX_BYTES, keys->transcript, keys->transcript_length);
    return AUTH_PREFIX_BYTES + keys->transcript_length;
}

size_t rtc_keys_auth_message(const rtc_keys *keys, uint8_t *out, size_t capacity) {
    if (!keys || !out || !keys->agreed || capacity < keys->transcript_length + AUTH_PREFIX_BYTES) return 0;
    return write_auth_message(out, own_letter(keys), keys);
}

size_t rtc_keys_auth_record(const rtc_keys *keys, const uint8_t device_key[64], const uint8_t *signature, size_t n,
                            uint8_t *out, size_t capacity) {
    if (!keys || !device_key || !signature || !out || n == 0 || n > RTC_KEYS_MAX_SIGNATURE_BYTES || !keys->agreed ||
        capacity < n + 66)
        return 0;
    out[0] = (uint8_t)own_letter(keys);
    memcpy(out + 1, device_key, RTC_KEYS_DEVICE_KEY_BYTES);
    out[65] = (uint8_t)n;
    memcpy(out + 66, signature, n);
    return n + 66;
}

int rtc_keys_verify_auth(const rtc_keys *keys, const uint8_t *record, size_t length, uint8_t out_key[64]) {
    if (!keys || !record || !out_key || length <= 65 || !keys->agreed) return -1;
    const char letter = (char)record[0];
    if (letter != HOST_LETTER && letter != VIEWER_LETTER) return -1;
    if (letter == own_letter(keys)) return -2;
    const size_t n = record[65];
    if (n < 1 || n > RTC_KEYS_MAX_SIGNATURE_BYTES || length != n + 66) return -1;
    if (keys->transcript_length + AUTH_PREFIX_BYTES > MAX_AUTH_MESSAGE_BYTES) return -1;

    uint8_t message[MAX_AUTH_MESSAGE_BYTES];
    uint8_t digest[32];
    size_t message_length = write_auth_message(message, letter, keys);
    if (mbedtls_sha256_ret(message, message_length, digest, 0) != 0) return -3;

    uint8_t point[1 + RTC_KEYS_DEVICE_KEY_BYTES];
    point[0] = 0x04;
    memcpy(point + 1, record + 1, RTC_KEYS_DEVICE_KEY_BYTES);
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    int failed = mbedtls_ecp_group_load(&ecdsa.grp, MBEDTLS_ECP_DP_SECP256R1) != 0 ||
                 mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, point, sizeof point) != 0 ||
                 mbedtls_ecp_check_pubkey(&ecdsa.grp, &ecdsa.Q) != 0 ||
                 mbedtls_ecdsa_read_signature(&ecdsa, digest, sizeof digest, record + 66, n) != 0;
    mbedtls_ecdsa_free(&ecdsa);
    if (failed) return -3;
    memcpy(out_key, record + 1, RTC_KEYS_DEVICE_KEY_BYTES);
    return 0;
}
