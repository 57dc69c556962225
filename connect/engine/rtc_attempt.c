#include "connect/engine/rtc_attempt.h"

#include <string.h>

int rtc_attempt_parse(const uint8_t *m, size_t length, rtc_attempt_chunk *c) {
    if (!m || !c || length <= RTC_ATTEMPT_HEADER_BYTES || m[0] != 'I') return -1;
    if (m[1] != 'h' && m[1] != 'u' && m[1] != 'v') return -1;
    size_t n = length - RTC_ATTEMPT_HEADER_BYTES;
    int index = m[6], count = m[7];
    if (count < 1 || count > RTC_ATTEMPT_MAX_CHUNKS || index >= count || n > RTC_ATTEMPT_CHUNK_BYTES) return -1;
    if (index < count - 1 && n != RTC_ATTEMPT_CHUNK_BYTES) return -1;
    c->mark = (char)m[1];
    c->attempt = (uint32_t)m[2] | (uint32_t)m[3] << 8 | (uint32_t)m[4] << 16 | (uint32_t)m[5] << 24;
    c->index = index;
    c->count = count;
    c->data = m + RTC_ATTEMPT_HEADER_BYTES;
    c->length = n;
    return 0;
}

void rtc_attempt_text_clear(rtc_attempt_text *t) {
    t->length = 0;
    t->count = 0;
    t->mask = 0;
    t->complete = 0;
    t->text[0] = 0;
}

int rtc_attempt_text_add(rtc_attempt_text *t, const rtc_attempt_chunk *c) {
    if (t->complete) return 0;
    if (t->count == 0) t->count = c->count;
    if (c->count != t->count) return 0;
    memcpy(t->text + (size_t)c->index * RTC_ATTEMPT_CHUNK_BYTES, c->data, c->length);
    t->mask |= 1u << c->index;
    if (c->index == c->count - 1) t->length = (size_t)c->index * RTC_ATTEMPT_CHUNK_BYTES + c->length;
    if (t->mask != (1u << t->count) - 1) return 0;
    t->text[t->length] = 0;
    t->complete = 1;
    return 1;
}

int rtc_attempt_send(char mark, uint32_t attempt, const char *text, size_t length,
                     void (*send)(void *user, const uint8_t *bytes, size_t length), void *user) {
    if (!text || length == 0 || length > RTC_ATTEMPT_MAX_TEXT) return -1;
    int count = (int)((length + RTC_ATTEMPT_CHUNK_BYTES - 1) / RTC_ATTEMPT_CHUNK_BYTES);
    uint8_t m[RTC_ATTEMPT_HEADER_BYTES + RTC_ATTEMPT_CHUNK_BYTES];
    for (int i = 0; i < count; i++) {
        size_t at = (size_t)i * RTC_ATTEMPT_CHUNK_BYTES;
        size_t n = length - at < RTC_ATTEMPT_CHUNK_BYTES ? length - at : RTC_ATTEMPT_CHUNK_BYTES;
        m[0] = 'I';
        m[1] = (uint8_t)mark;
        for (int b = 0; b < 4; b++) m[2 + b] = (uint8_t)(attempt >> (8 * b));
        m[6] = (uint8_t)i;
        m[7] = (uint8_t)count;
        memcpy(m + RTC_ATTEMPT_HEADER_BYTES, text + at, n);
        send(user, m, RTC_ATTEMPT_HEADER_BYTES + n);
    }
    return count;
}
