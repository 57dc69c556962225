// The peer's description of an ICE restart or upgrade attempt, collected from 'I' messages inside DTLS:
// mark, attempt number (32 bits LE), chunk index, chunk count (1..5), then at most 1000 bytes; every
// chunk but the last carries exactly 1000. Five full chunks make 5000 bytes, so the store keeps room for
// those and the terminator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_ATTEMPT_CHUNK_BYTES = 1000,
    RTC_ATTEMPT_MAX_CHUNKS = 5,
    RTC_ATTEMPT_HEADER_BYTES = 8,
    RTC_ATTEMPT_MAX_TEXT = RTC_ATTEMPT_CHUNK_BYTES * RTC_ATTEMPT_MAX_CHUNKS,
};

typedef struct rtc_attempt_chunk {
    char mark;  // 'h' host, 'u' viewer's upgrade, 'v' viewer's restart
    uint32_t attempt;
    int index, count;
    const uint8_t *data;
    size_t length;
} rtc_attempt_chunk;

// 0 with the chunk's fields, or -1 for a malformed 'I' message.
int rtc_attempt_parse(const uint8_t *message, size_t length, rtc_attempt_chunk *chunk);

typedef struct rtc_attempt_text {
    char text[RTC_ATTEMPT_MAX_TEXT + 1];
    size_t length;
    int count;
    unsigned mask;
    int complete;
} rtc_attempt_text;

void rtc_attempt_text_clear(rtc_attempt_text *text);
// Copies one valid chunk of the current attempt; a count other than the first chunk's is ignored.
// 1 when the text became complete (terminated), else 0.
int rtc_attempt_text_add(rtc_attempt_text *text, const rtc_attempt_chunk *chunk);

// Writes the 'I' messages of a description (at most 5000 bytes) through send; the number of chunks,
// or -1 when the text is empty or too long.
int rtc_attempt_send(char mark, uint32_t attempt, const char *text, size_t length,
                     void (*send)(void *user, const uint8_t *bytes, size_t length), void *user);

#ifdef __cplusplus
}
#endif
