// Message framing of the own transport: whole application messages of a kind (0..5) with a 32-bit tag
// become reliable-layer payloads of at most 1024 bytes, and come back together on the receiving side.
//
// Kinds 0 and 1 travel raw (1..1024 bytes). Kinds 2..5 travel as one "whole" payload (0x00 and up to
// 1023 bytes) or, from 1024 bytes on, as fragments: 0x01, message number (32 bits LE), fragment index
// and count (16 bits LE each), then 1015 bytes of data (the last fragment 1..1015). Messages of kinds
// 2..5 may have up to 1 MiB, so at most 1034 fragments.
//
// Not thread-safe: the owning session calls under its own lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_FRAME_PAYLOAD_BYTES = 1024,
    RTC_FRAGMENT_HEADER_BYTES = 9,
    RTC_FRAGMENT_DATA_BYTES = 1015,
    RTC_FRAME_MAX_MESSAGE_BYTES = 1048576,
    RTC_FRAME_MAX_FRAGMENTS = 1034,
    RTC_FRAME_KINDS = 6,
    RTC_REASSEMBLY_SLOTS = 1024,
    RTC_REASSEMBLY_MAX_BUFFER_BYTES = 16777216,
};

// Where framed payloads go: the session hands its reliable layer through these two calls.
typedef struct rtc_frame_sink {
    // Messages the layer can still take.
    int (*free_slots)(void *user);
    // Queues one payload; its message id, or 0 when refused.
    uint32_t (*queue)(void *user, int kind, uint32_t tag, const uint8_t *bytes, size_t length, double now);
    void *user;
} rtc_frame_sink;

// Frames one message into the sink. *message_number is the session's fragment-message counter (starts at
// 1, shared by all kinds) and advances only when a fragmented message is queued. The id of the message
// (of its first fragment when fragmented), or 0 when refused: kind outside 0..5, kinds 0 and 1 empty or
// over 1024 bytes, kinds 2..5 over 1 MiB, or no room for all fragments (then nothing is queued).
uint32_t rtc_frame_send(const rtc_frame_sink *sink, uint32_t *message_number, int kind, uint32_t tag,
                        const uint8_t *bytes, size_t length, double now);

typedef struct rtc_reassembly rtc_reassembly;

// An empty table and delivery list; NULL when memory runs out.
rtc_reassembly *rtc_reassembly_create(void);

// Frees partial messages and undelivered ones. NULL is allowed.
void rtc_reassembly_free(rtc_reassembly *reassembly);

// The reliable layer's deliver upcall: one payload of a kind. A whole message goes to the delivery list;
// a fragment is collected until its message is complete. Malformed or out-of-range payloads are ignored.
void rtc_reassembly_deliver(rtc_reassembly *reassembly, int kind, const uint8_t *bytes, size_t length,
                            double now);

// Hands every delivered message, in arrival order, to the callback and empties the list. The bytes belong
// to the list and are freed after the call. The number of messages handed over.
typedef void (*rtc_message_fn)(void *user, int kind, const uint8_t *bytes, size_t length);
size_t rtc_reassembly_drain(rtc_reassembly *reassembly, rtc_message_fn callback, void *user);

// Messages waiting in the delivery list; partial messages held; bytes of their reassembly buffers.
size_t rtc_reassembly_pending(const rtc_reassembly *reassembly);
size_t rtc_reassembly_partial(const rtc_reassembly *reassembly);
size_t rtc_reassembly_buffer_bytes(const rtc_reassembly *reassembly);

#ifdef __cplusplus
}
#endif
