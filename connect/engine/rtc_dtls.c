#include "connect/engine/rtc_dtls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_cookie.h>
#include <stdlib.h>
#include <string.h>

struct rtc_dtls {
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_cookie_ctx cookie;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int own_drbg;
    int suites[3];
    rtc_dtls_params params;
    uint8_t psk[RTC_DTLS_PSK_BYTES];
    uint8_t *identity;
    uint8_t *transport_id;
    double now;
    // handshake timer, seconds
    int timer_active;
    double timer_start, timer_intermediate, timer_final;
};

static int io_send(void *p, const unsigned char *bytes, size_t length) {
    rtc_dtls *d = p;
    d->params.send(d->params.io_user, bytes, length);
    return (int)length;  // the path counts its own failures; DTLS retransmits on its timer
}

static int io_receive(void *p, unsigned char *buffer, size_t capacity) {
    rtc_dtls *d = p;
    size_t n = d->params.receive(d->params.io_user, buffer, capacity);
    return n ? (int)n : MBEDTLS_ERR_SSL_WANT_READ;
}

static void timer_set(void *p, uint32_t intermediate_ms, uint32_t final_ms) {
    rtc_dtls *d = p;
    d->timer_active = final_ms != 0;
    d->timer_start = d->now;
    d->timer_intermediate = intermediate_ms / 1000.0;
    d->timer_final = final_ms / 1000.0;
}

static int timer_get(void *p) {
    rtc_dtls *d = p;
    if (!d->timer_active) return -1;
    double elapsed = d->now - d->timer_start;
    if (elapsed >= d->timer_final) return 2;
    if (elapsed >= d->timer_intermediate) return 1;
    return 0;
}

static int psk_callback(void *p, mbedtls_ssl_context *ssl, const unsigned char *identity, size_t length) {
    rtc_dtls *d = p;
    uint8_t psk[RTC_DTLS_PSK_BYTES];
    int ok = d->params.check_identity(d->params.check_user, identity, length, psk) == 0 &&
             mbedtls_ssl_set_hs_psk(ssl, psk, sizeof psk) == 0;
    mbedtls_platform_zeroize(psk, sizeof psk);
    return ok ? 0 : -1;
}

static uint8_t *copy_bytes(const uint8_t *bytes, size_t length) {
    uint8_t *copy = malloc(length ? length : 1);
    if (copy && length) memcpy(copy, bytes, length);
    return copy;
}

rtc_dtls *rtc_dtls_create(const rtc_dtls_params *params, int *error) {
    int dummy;
    if (!error) error = &dummy;
    *error = -1;
    if (!params || !params->send || !params->receive) return NULL;
    int needs_psk = !params->server || !params->check_identity;
    if (needs_psk && (!params->psk || !params->identity || params->identity_length == 0 ||
                      params->identity_length > RTC_DTLS_MAX_IDENTITY))
        return NULL;
    if (params->server && (!params->transport_id || params->transport_id_length == 0)) return NULL;
    rtc_dtls *d = calloc(1, sizeof *d);
    if (!d) return NULL;
    mbedtls_ssl_config_init(&d->conf);
    mbedtls_ssl_init(&d->ssl);
    mbedtls_ssl_cookie_init(&d->cookie);
    mbedtls_entropy_init(&d->entropy);
    mbedtls_ctr_drbg_init(&d->drbg);
    d->params = *params;
    d->params.psk = NULL;
    d->params.identity = NULL;
    d->params.transport_id = NULL;
    int ret = 0;
    if (!params->random) {
        static const unsigned char personal[] = "kn dtls conn";
        ret = mbedtls_ctr_drbg_seed(&d->drbg, mbedtls_entropy_func, &d->entropy, personal, sizeof personal - 1);
        if (ret) goto fail;
        d->own_drbg = 1;
        d->params.random = mbedtls_ctr_drbg_random;
        d->params.random_user = &d->drbg;
    }
    int n = 0;
    if (mbedtls_ssl_ciphersuite_from_id(MBEDTLS_TLS_PSK_WITH_AES_256_GCM_SHA384))
        d->suites[n++] = MBEDTLS_TLS_PSK_WITH_AES_256_GCM_SHA384;
    if (!mbedtls_ssl_ciphersuite_from_id(MBEDTLS_TLS_PSK_WITH_AES_128_GCM_SHA256)) goto fail;
    d->suites[n++] = MBEDTLS_TLS_PSK_WITH_AES_128_GCM_SHA256;
    d->suites[n] = 0;

    ret = mbedtls_ssl_config_defaults(&d->conf, params->server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                      MBEDTLS_SSL_TRANSPORT_DATAGRAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret) goto fail;
    mbedtls_ssl_conf_rng(&d->conf, d->params.random, d->params.random_user);
    mbedtls_ssl_conf_handshake_timeout(&d->conf, 250, 4000);
    mbedtls_ssl_conf_authmode(&d->conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_dtls_anti_replay(&d->conf, MBEDTLS_SSL_ANTI_REPLAY_DISABLED);
    mbedtls_ssl_conf_min_version(&d->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ciphersuites(&d->conf, d->suites);
    if (needs_psk) {
        memcpy(d->psk, params->psk, sizeof d->psk);
        ret = mbedtls_ssl_conf_psk(&d->conf, d->psk, sizeof d->psk, params->identity, params->identity_length);
        if (ret) goto fail;
    } else {
        mbedtls_ssl_conf_psk_cb(&d->conf, psk_callback, d);
    }
    if (params->server) {
        d->transport_id = copy_bytes(params->transport_id, params->transport_id_length);
        if (!d->transport_id) goto fail;
        ret = mbedtls_ssl_cookie_setup(&d->cookie, d->params.random, d->params.random_user);
        if (ret) goto fail;
        mbedtls_ssl_conf_dtls_cookies(&d->conf, mbedtls_ssl_cookie_write, mbedtls_ssl_cookie_check, &d->cookie);
    }
    ret = mbedtls_ssl_setup(&d->ssl, &d->conf);
    if (ret) goto fail;
    if (params->mtu) mbedtls_ssl_set_mtu(&d->ssl, params->mtu);
    mbedtls_ssl_set_bio(&d->ssl, d, io_send, io_receive, NULL);
    mbedtls_ssl_set_timer_cb(&d->ssl, d, timer_set, timer_get);
    if (params->server) {
        ret = mbedtls_ssl_set_client_transport_id(&d->ssl, d->transport_id, params->transport_id_length);
        if (ret) goto fail;
    }
    *error = 0;
    return d;
fail:
    *error = ret ? ret : -1;
    rtc_dtls_free(d);
    return NULL;
}

void rtc_dtls_free(rtc_dtls *d) {
    if (!d) return;
    mbedtls_ssl_free(&d->ssl);
    mbedtls_ssl_config_free(&d->conf);
    mbedtls_ssl_cookie_free(&d->cookie);
    mbedtls_ctr_drbg_free(&d->drbg);
    mbedtls_entropy_free(&d->entropy);
    mbedtls_platform_zeroize(d->psk, sizeof d->psk);
    free(d->transport_id);
    free(d);
}

int rtc_dtls_handshake(rtc_dtls *d, double now) {
    if (!d) return -1;
    d->now = now;
    for (int round = 0;; round++) {
        int ret = mbedtls_ssl_handshake(&d->ssl);
        if (ret == 0) return 1;
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
        if (ret != MBEDTLS_ERR_SSL_HELLO_VERIFY_REQUIRED) return ret;
        if (round == RTC_DTLS_MAX_COOKIE_ROUNDS) return 0;
        ret = mbedtls_ssl_session_reset(&d->ssl);
        if (ret) return ret;
        ret = mbedtls_ssl_set_client_transport_id(&d->ssl, d->transport_id, d->params.transport_id_length);
        if (ret) return ret;
    }
}

const char *rtc_dtls_suite(const rtc_dtls *d) { return d ? mbedtls_ssl_get_ciphersuite(&d->ssl) : NULL; }

int rtc_dtls_write(rtc_dtls *d, const uint8_t *bytes, size_t length, double now) {
    if (!d || !bytes || length == 0 || length > RTC_DTLS_MAX_RECORD) return -1;
    d->now = now;
    int ret = mbedtls_ssl_write(&d->ssl, bytes, length);
    return ret == (int)length ? 0 : (ret < 0 ? ret : -1);
}

int rtc_dtls_read(rtc_dtls *d, uint8_t *buffer, size_t capacity, double now, uint16_t *epoch, uint64_t *sequence) {
    if (!d || !buffer || capacity == 0) return -1;
    d->now = now;
    int ret = mbedtls_ssl_read(&d->ssl, buffer, capacity);
    if (ret > 0) {
        const unsigned char *c = d->ssl.in_ctr;
        if (epoch) *epoch = (uint16_t)((c[0] << 8) | c[1]);
        if (sequence) {
            uint64_t s = 0;
            for (int i = 2; i < 8; i++) s = (s << 8) | c[i];
            *sequence = s;
        }
        return ret;
    }
    if (ret == 0 || ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE ||
        ret == MBEDTLS_ERR_SSL_TIMEOUT)
        return 0;
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return RTC_DTLS_CLOSED;
    return ret;
}

int rtc_dtls_pending(const rtc_dtls *d) { return d && mbedtls_ssl_check_pending(&d->ssl); }

size_t rtc_dtls_expansion(const rtc_dtls *d) {
    int n = d ? mbedtls_ssl_get_record_expansion(&d->ssl) : -1;
    // Before the suite is known: the largest the two suites add (header, explicit nonce, tag).
    return n > 0 ? (size_t)n : 37;
}

void rtc_dtls_close(rtc_dtls *d, double now) {
    if (!d) return;
    d->now = now;
    mbedtls_ssl_close_notify(&d->ssl);
}

double rtc_dtls_timer_deadline(const rtc_dtls *d) {
    if (!d || !d->timer_active) return 0;
    return d->timer_start + d->timer_intermediate;
}

int rtc_replay_accept(rtc_replay_window *w, uint16_t epoch, uint64_t sequence) {
    sequence &= 0xffffffffffffull;
    if (!w->active || epoch > w->epoch) {
        memset(w->map, 0, sizeof w->map);
        w->active = 1;
        w->epoch = epoch;
        w->highest = sequence;
        w->map[(sequence % RTC_REPLAY_BITS) / 64] |= 1ull << (sequence % 64);
        return 1;
    }
    if (epoch < w->epoch) return 0;
    if (sequence > w->highest) {
        uint64_t gap = sequence - w->highest;
        if (gap >= RTC_REPLAY_BITS) {
            memset(w->map, 0, sizeof w->map);
        } else {
            for (uint64_t s = w->highest + 1; s < sequence; s++)
                w->map[(s % RTC_REPLAY_BITS) / 64] &= ~(1ull << (s % 64));
            w->map[(sequence % RTC_REPLAY_BITS) / 64] &= ~(1ull << (sequence % 64));
        }
        w->highest = sequence;
    } else if (w->highest - sequence > RTC_REPLAY_BITS - 1) {
        return 0;
    }
    uint64_t bit = 1ull << (sequence % 64);
    uint64_t *word = &w->map[(sequence % RTC_REPLAY_BITS) / 64];
    if (*word & bit) return 0;
    *word |= bit;
    return 1;
}
