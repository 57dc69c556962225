// Descriptions and trickled lines: the ICE agent's attribute lines followed by the engine's own, which
// carry the key-agreement inputs. Everything here runs under the session lock.
#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <stdio.h>
#include <string.h>

#include "connect/engine/rtc_session_internal.h"

static const char kEcdh[] = "a=kestrelon-ecdh:";
static const char kDevice[] = "a=kestrelon-device:";
static const char kSession[] = "a=kestrelon-session:";
static const char kKem[] = "a=kestrelon-kem:";
static const char kKemKey[] = "a=kestrelon-kemkey:";
static const char kEnd[] = "a=end-of-candidates";
enum { KEM_BASE64 = 1580 };

static void to_hex(const uint8_t *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static int from_hex(const char *text, size_t n, uint8_t *out) {
    for (size_t i = 0; i < n; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return 0;
}

static size_t rest_of_line(const char *p) { return strcspn(p, "\r\n"); }

// Appends prefix, value and CR LF when they fit with the terminator; 0 or -1.
static int append(char *buffer, size_t capacity, size_t *at, const char *prefix, const char *value) {
    size_t lp = strlen(prefix), lv = strlen(value);
    if (*at + lp + lv + 3 > capacity) return -1;
    memcpy(buffer + *at, prefix, lp);
    memcpy(buffer + *at + lp, value, lv);
    *at += lp + lv;
    buffer[(*at)++] = '\r';
    buffer[(*at)++] = '\n';
    buffer[*at] = 0;
    return 0;
}

// The host's encapsulation key in base64 (1580 characters and a terminator); 0 or -1.
static int kem_key_base64(rtc_session *s, char out[KEM_BASE64 + 1]) {
    uint8_t key[RTC_KEYS_KEM_KEY_BYTES];
    size_t n = 0;
    if (rtc_keys_kem_public(s->keys, key)) return -1;
    int ret = mbedtls_base64_encode((unsigned char *)out, KEM_BASE64 + 1, &n, key, sizeof key);
    return ret == 0 && n == KEM_BASE64 ? 0 : -1;
}

int rtc_session_local_description(rtc_session *s, char *buffer, size_t capacity) {
    if (!s || !buffer || capacity < RTC_SESSION_MIN_DESCRIPTION) return -1;
    pthread_mutex_lock(&s->lock);
    pthread_mutex_lock(&s->state_lock);
    int ready = s->trickle || s->main_flags.gathered || s->gather_2s;
    pthread_mutex_unlock(&s->state_lock);
    int result = -1;
    if (!ready) goto done;
    s->description_made = 1;
    int n = ice_agent_local_description(s->main_agent, buffer, capacity);
    if (n < 0) goto done;
    size_t at = (size_t)n;
    snprintf(s->sent_description, sizeof s->sent_description, "%s", buffer);
    if (strstr(buffer, kEnd)) s->end_of_candidates_sent = 1;
    if (at > 0 && buffer[at - 1] != '\n' && at + 3 <= capacity) {
        buffer[at++] = '\r';
        buffer[at++] = '\n';
        buffer[at] = 0;
    }
    char hex[131];
    to_hex(s->own_point, 65, hex);
    append(buffer, capacity, &at, kEcdh, hex);
    to_hex(s->device_key, 64, hex);
    append(buffer, capacity, &at, kDevice, hex);
    if (s->role == RTC_ROLE_HOST) {
        to_hex(s->session_id, 16, hex);
        append(buffer, capacity, &at, kSession, hex);
    }
    result = (int)at;
    if (!s->kem_wanted) goto done;
    if (s->role == RTC_ROLE_HOST && !s->kem_keys_made) goto done;
    char value[KEM_BASE64 + 1];
    int made = 0;
    if (s->role == RTC_ROLE_VIEWER) {
        strcpy(value, "mlkem768");
        made = 1;
    } else if (s->trickle) {
        uint8_t key[RTC_KEYS_KEM_KEY_BYTES], hash[32];
        if (rtc_keys_kem_public(s->keys, key) == 0 && mbedtls_sha256_ret(key, sizeof key, hash, 0) == 0) {
            strcpy(value, "sha256:");
            to_hex(hash, 32, value + 7);
            made = 1;
        }
    } else {
        made = kem_key_base64(s, value) == 0;
    }
    if (!made || append(buffer, capacity, &at, kKem, value)) {
        if (s->v2_promised) {
            rtc_session_log(s, "key agreement: version 2 was chosen, but the description has no room for its line");
            result = -1;
        }
        goto done;
    }
    s->kem_line_sent = 1;
    if (s->role == RTC_ROLE_HOST && s->trickle) {
        s->full_key_owed = 1;
        rtc_session_wake(s);
    }
    result = (int)at;
done:
    pthread_mutex_unlock(&s->lock);
    return result;
}

// Whether a candidate line (without CR LF) already went out in the description.
static int in_description(const char *description, const char *line, size_t length) {
    for (const char *p = description; (p = strstr(p, "a=candidate:")) != NULL; p++) {
        if (rest_of_line(p) == length && memcmp(p, line, length) == 0) return 1;
    }
    return 0;
}

size_t rtc_lines_take_pending(char *pending, size_t length, const char *description, char *buffer, size_t *at,
                              size_t capacity) {
    // Lines that do not fit stay pending for the next take, which the lines-ready event asks for again:
    // a small buffer loses nothing.
    char *read = pending, *write = pending, *end = pending + length;
    while (read < end) {
        char *nl = memchr(read, '\n', (size_t)(end - read));
        size_t whole = nl ? (size_t)(nl - read) + 1 : (size_t)(end - read);
        size_t n = whole;
        while (n && (read[n - 1] == '\r' || read[n - 1] == '\n')) n--;
        if (n && !in_description(description, read, n)) {
            if (*at + n + 2 + 1 <= capacity) {
                memcpy(buffer + *at, read, n);
                *at += n;
                buffer[(*at)++] = '\r';
                buffer[(*at)++] = '\n';
            } else {
                memmove(write, read, whole);
                write += whole;
            }
        }
        read += whole;
    }
    return (size_t)(write - pending);
}

int rtc_session_lines_ready(rtc_session *s) {
    if (!s->description_made || s->lines_raised) return 0;
    if (s->full_key_owed) return 1;
    if (!s->trickle) return 0;
    return s->pending_length > 0 || (s->main_flags.gathered && !s->end_of_candidates_sent);
}

size_t rtc_session_take_lines(rtc_session *s, char *buffer, size_t capacity) {
    if (!s || !buffer) return 0;
    pthread_mutex_lock(&s->lock);
    size_t at = 0;
    if (capacity == 0) goto out;
    buffer[0] = 0;
    if (s->full_key_owed && s->description_made) {
        char value[KEM_BASE64 + 1];
        if (kem_key_base64(s, value) == 0 && append(buffer, capacity, &at, kKemKey, value) == 0) s->full_key_owed = 0;
    }
    pthread_mutex_lock(&s->state_lock);
    if (s->trickle && s->description_made) {
        s->pending_length = rtc_lines_take_pending(s->pending, s->pending_length, s->sent_description, buffer, &at,
                                                   capacity);
        if (s->main_flags.gathered && !s->end_of_candidates_sent && s->pending_length == 0 &&
            at + strlen(kEnd) + 3 <= capacity) {
            memcpy(buffer + at, kEnd, strlen(kEnd));
            at += strlen(kEnd);
            buffer[at++] = '\r';
            buffer[at++] = '\n';
            s->end_of_candidates_sent = 1;
        }
    }
    buffer[at] = 0;
    s->lines_raised = 0;
    pthread_mutex_unlock(&s->state_lock);
out:
    pthread_mutex_unlock(&s->lock);
    return at;
}

// The rest of the first line that begins with prefix and has at least n characters after it.
static const char *find_field(const char *text, const char *prefix, size_t n) {
    size_t lp = strlen(prefix);
    for (const char *line = text; line && *line;) {
        if (strncmp(line, prefix, lp) == 0 && rest_of_line(line + lp) >= n) return line + lp;
        const char *nl = strchr(line, '\n');
        line = nl ? nl + 1 : NULL;
    }
    return NULL;
}

static int decode_field(const char *text, const char *prefix, uint8_t *out, size_t bytes) {
    const char *value = find_field(text, prefix, 2 * bytes);
    return value ? from_hex(value, bytes, out) : -1;
}

// Candidate handling after the peer's description; the lines of one text, each at most 511 characters.
void rtc_session_apply_peer_lines(rtc_session *s, const char *text) {
    for (const char *line = text; line && *line && !s->failed && !s->closed;) {
        const char *nl = strchr(line, '\n');
        size_t length = nl ? (size_t)(nl - line) : strlen(line);
        char copy[RTC_REMOTE_LINE_MAX + 1];
        size_t n = length < RTC_REMOTE_LINE_MAX ? length : RTC_REMOTE_LINE_MAX;
        memcpy(copy, line, n);
        copy[n] = 0;
        while (n && (copy[n - 1] == '\r' || copy[n - 1] == '\n')) copy[--n] = 0;
        if (strncmp(copy, "a=candidate:", 12) == 0) {
            if (s->expecting_candidates) ice_agent_add_remote_candidate(s->main_agent, copy);
        } else if (strcmp(copy, kEnd) == 0) {
            if (s->expecting_candidates) ice_agent_remote_gathering_done(s->main_agent);
            s->expecting_candidates = 0;
        } else if (strncmp(line, kKemKey, strlen(kKemKey)) == 0 && s->role == RTC_ROLE_VIEWER &&
                   s->waiting_host_key && !s->failed) {
            // The key line is longer than the lines looked at above, so it is read from the text itself.
            const char *value = line + strlen(kKemKey);
            size_t lv = rest_of_line(value);
            uint8_t key[RTC_KEYS_KEM_KEY_BYTES + 3];
            size_t got = 0;
            int ok = lv == KEM_BASE64 &&
                     mbedtls_base64_decode(key, sizeof key, &got, (const unsigned char *)value, lv) == 0 &&
                     got == RTC_KEYS_KEM_KEY_BYTES && rtc_keys_complete_kem(s->keys, key) == 0 &&
                     rtc_keys_ciphertext(s->keys) != NULL;
            if (ok) {
                memcpy(s->psk_identity, s->session_id, 16);
                memcpy(s->psk_identity + 16, rtc_keys_ciphertext(s->keys), RTC_KEYS_KEM_CIPHERTEXT_BYTES);
                s->psk_identity_length = RTC_PSK_IDENTITY_V2;
                s->waiting_host_key = 0;
            } else {
                rtc_session_log(s, "key agreement: the host's ML-KEM key does not match the hash in its description");
                rtc_session_fail(s, 3);
            }
        }
        line = nl ? nl + 1 : NULL;
    }
}

int rtc_session_set_remote_description(rtc_session *s, const char *text) {
    if (!s || !text) return -1;
    pthread_mutex_lock(&s->lock);
    int result = -1;
    if (s->remote_applied || s->failed || s->closed) goto done;
    uint8_t peer_point[65], peer_device[64], session_id[16];
    if (decode_field(text, kEcdh, peer_point, 65) || decode_field(text, kDevice, peer_device, 64)) goto done;
    int host = s->role == RTC_ROLE_HOST;
    if (host) {
        memcpy(session_id, s->session_id, 16);
    } else if (decode_field(text, kSession, session_id, 16)) {
        goto done;
    }
    int possible = s->description_made ? s->kem_line_sent : (s->kem_wanted && (!host || s->kem_keys_made));
    uint8_t kem_key[RTC_KEYS_KEM_KEY_BYTES + 3], kem_hash[32];
    const uint8_t *use_key = NULL, *use_hash = NULL;
    const char *kem = strstr(text, kKem);
    if (possible && kem) {
        const char *value = kem + strlen(kKem);
        size_t lv = rest_of_line(value);
        if (lv >= 1 && lv <= RTC_KEM_LINE_MAX_VALUE) {
            size_t got = 0;
            if (host) {
                if (lv == 8 && memcmp(value, "mlkem768", 8) == 0 && rtc_keys_kem_public(s->keys, kem_key) == 0)
                    use_key = kem_key;
            } else if (lv >= 7 && memcmp(value, "sha256:", 7) == 0) {
                if (lv == 71 && from_hex(value + 7, 32, kem_hash) == 0) use_hash = kem_hash;
            } else if (mbedtls_base64_decode(kem_key, sizeof kem_key, &got, (const unsigned char *)value, lv) == 0 &&
                       got == RTC_KEYS_KEM_KEY_BYTES) {
                use_key = kem_key;
            }
        }
    }
    const uint8_t *host_point = host ? s->own_point : peer_point;
    const uint8_t *viewer_point = host ? peer_point : s->own_point;
    const char *host_id = host ? s->local_id : s->peer_id;
    const char *viewer_id = host ? s->peer_id : s->local_id;
    if (rtc_keys_agree(s->keys, host, session_id, host_point, viewer_point, host_id, viewer_id, use_key, use_hash))
        goto done;
    int version = rtc_keys_version(s->keys);
    if (!host) memcpy(s->session_id, session_id, 16);
    memcpy(s->psk_identity, session_id, 16);
    s->psk_identity_length = 16;
    if (!host && use_key && rtc_keys_ciphertext(s->keys)) {
        memcpy(s->psk_identity + 16, rtc_keys_ciphertext(s->keys), RTC_KEYS_KEM_CIPHERTEXT_BYTES);
        s->psk_identity_length = RTC_PSK_IDENTITY_V2;
    }
    if (use_hash) s->waiting_host_key = 1;
    if (version == 2 && !s->description_made) s->v2_promised = 1;
    rtc_session_log(s, version == 2 ? "key agreement: version 2 (P-256 ECDH and ML-KEM-768)"
                                    : "key agreement: version 1 (P-256 ECDH)");
    memcpy(s->peer_point, peer_point, 65);
    memcpy(s->peer_device, peer_device, 64);
    s->remote_applied = 1;
    s->remote_applied_at = rtc_session_clock();

    uint8_t message[400], signature[RTC_KEYS_MAX_SIGNATURE_BYTES];
    size_t ml = rtc_keys_auth_message(s->keys, message, sizeof message);
    size_t sl = ml && s->cb.sign ? s->cb.sign(s->cb.user, message, ml, signature, sizeof signature) : 0;
    if (sl == 0 || sl > sizeof signature) goto done;
    s->auth_record_length = rtc_keys_auth_record(s->keys, s->device_key, signature, sl, s->auth_record,
                                                 sizeof s->auth_record);
    if (s->auth_record_length == 0) goto done;

    // The ICE agent gets the text without the engine's own lines.
    char stripped[RTC_SESSION_TEXT_BYTES];
    size_t at = 0;
    for (const char *line = text; line && *line;) {
        const char *nl = strchr(line, '\n');
        size_t length = nl ? (size_t)(nl - line) + 1 : strlen(line);
        if (strncmp(line, "a=kestrelon-", 12) != 0 && at + length < sizeof stripped) {
            memcpy(stripped + at, line, length);
            at += length;
        }
        line = nl ? nl + 1 : NULL;
    }
    stripped[at] = 0;
    if (ice_agent_set_remote_description(s->main_agent, stripped)) goto done;
    if (!strstr(stripped, kEnd)) {
        s->expecting_candidates = 1;
        s->expecting_since = rtc_session_clock();
    }
    if (s->queue_length) {
        rtc_session_apply_peer_lines(s, s->queue);
        s->queue_length = 0;
        s->queue[0] = 0;
    }
    if (s->failed) goto done;
    if (!s->waiting_host_key && rtc_session_setup_dtls(s)) goto done;
    rtc_session_wake(s);
    result = 0;
done:
    pthread_mutex_unlock(&s->lock);
    return result;
}

int rtc_session_add_remote_lines(rtc_session *s, const char *text) {
    if (!s || !text) return -1;
    pthread_mutex_lock(&s->lock);
    int result = -1;
    if (s->failed || s->closed) goto done;
    if (!s->remote_applied) {
        size_t n = strlen(text);
        if (s->queue_length + n + 1 > sizeof s->queue) goto done;
        memcpy(s->queue + s->queue_length, text, n + 1);
        s->queue_length += n;
        result = 0;
        goto done;
    }
    rtc_session_apply_peer_lines(s, text);
    if (!s->failed && !s->closed && !s->waiting_host_key && !s->dtls_setup) {
        if (rtc_session_setup_dtls(s) == 0) rtc_session_wake(s);
        else rtc_session_fail(s, 2);
    }
    result = 0;
done:
    pthread_mutex_unlock(&s->lock);
    return result;
}

void rtc_session_set_kem_wanted(rtc_session *s, int on) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    if (!s->description_made) s->kem_wanted = on != 0;
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_set_trickle(rtc_session *s, int on) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    if (!s->description_made) s->trickle = on != 0;
    pthread_mutex_unlock(&s->lock);
}

int rtc_session_key_version(rtc_session *s) {
    if (!s) return 0;
    pthread_mutex_lock(&s->lock);
    int v = s->remote_applied ? rtc_keys_version(s->keys) : 0;
    pthread_mutex_unlock(&s->lock);
    return v;
}
