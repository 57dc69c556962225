// Framing and reassembly of the own transport's messages. The receiving side trusts nothing of a
// fragment's header: counts, indices and lengths are checked before anything is stored, and the buffers
// of partial messages are capped in number (1024) and in total size (16 MiB), the oldest partial message
// giving way first.
#include "connect/engine/rtc_framing.h"

#include <stdlib.h>
#include <string.h>

enum {
    FRAME_WHOLE = 0x00,
    FRAME_FRAGMENT = 0x01,
    FIRST_DELIVERY_CAPACITY = 16,
};

// A partial message idle this long is given up.
static const double PARTIAL_IDLE_SECONDS = 20.0;

static void put_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t get_le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t rtc_frame_send(const rtc_frame_sink *sink, uint32_t *message_number, int kind, uint32_t tag,
                        const uint8_t *bytes, size_t length, double now) {
    if (!sink || !sink->queue || !sink->free_slots || !message_number) return 0;
    if (kind < 0 || kind >= RTC_FRAME_KINDS || (length > 0 && !bytes)) return 0;
    if (kind <= 1) {
        // Raw payloads carry no frame byte, so an empty one would be a packet without a message.
        if (length == 0 || length > RTC_FRAME_PAYLOAD_BYTES) return 0;
        return sink->queue(sink->user, kind, tag, bytes, length, now);
    }
    if (length > RTC_FRAME_MAX_MESSAGE_BYTES) return 0;
    uint8_t payload[RTC_FRAME_PAYLOAD_BYTES];
    if (length < RTC_FRAME_PAYLOAD_BYTES) {
        payload[0] = FRAME_WHOLE;
        if (length) memcpy(payload + 1, bytes, length);
        return sink->queue(sink->user, kind, tag, payload, length + 1, now);
    }
    size_t count = (length + RTC_FRAGMENT_DATA_BYTES - 1) / RTC_FRAGMENT_DATA_BYTES;
    int free_slots = sink->free_slots(sink->user);
    if (free_slots < 0 || (size_t)free_slots < count) return 0;
    uint32_t number = (*message_number)++;
    uint32_t first = 0;
    for (size_t index = 0; index < count; index++) {
        size_t offset = index * RTC_FRAGMENT_DATA_BYTES;
        size_t part = length - offset < RTC_FRAGMENT_DATA_BYTES ? length - offset : RTC_FRAGMENT_DATA_BYTES;
        payload[0] = FRAME_FRAGMENT;
        put_le32(payload + 1, number);
        put_le16(payload + 5, (uint16_t)index);
        put_le16(payload + 7, (uint16_t)count);
        memcpy(payload + RTC_FRAGMENT_HEADER_BYTES, bytes + offset, part);
        uint32_t id = sink->queue(sink->user, kind, tag, payload, part + RTC_FRAGMENT_HEADER_BYTES, now);
        if (index == 0) first = id;
    }
    return first;
}

typedef struct slot {
    int in_use;
    int kind;
    uint32_t number;
    uint16_t count;
    uint16_t received;
    uint16_t last_length;
    uint8_t *flags;
    uint8_t *data;
    double last_time;
} slot;

typedef struct delivered {
    int kind;
    uint8_t *bytes;
    size_t length;
} delivered;

struct rtc_reassembly {
    slot slots[RTC_REASSEMBLY_SLOTS];
    size_t high_water;     // no slot at or above this index is in use
    size_t buffer_bytes;   // sum of count x 1015 over the slots in use
    delivered *list;
    size_t list_count;
    size_t list_capacity;
};

rtc_reassembly *rtc_reassembly_create(void) { return calloc(1, sizeof(rtc_reassembly)); }

static void free_slot(rtc_reassembly *r, size_t index) {
    slot *s = &r->slots[index];
    if (!s->in_use) return;
    r->buffer_bytes -= (size_t)s->count * RTC_FRAGMENT_DATA_BYTES;
    free(s->flags);
    free(s->data);
    memset(s, 0, sizeof(*s));
    while (r->high_water > 0 && !r->slots[r->high_water - 1].in_use) r->high_water--;
}

void rtc_reassembly_free(rtc_reassembly *r) {
    if (!r) return;
    for (size_t i = 0; i < r->high_water; i++) {
        free(r->slots[i].flags);
        free(r->slots[i].data);
    }
    for (size_t i = 0; i < r->list_count; i++) free(r->list[i].bytes);
    free(r->list);
    free(r);
}

// Appends a copy; when memory runs out the message is lost, as nothing can be done for it here.
static void append(rtc_reassembly *r, int kind, const uint8_t *bytes, size_t length) {
    if (r->list_count == r->list_capacity) {
        size_t capacity = r->list_capacity ? r->list_capacity * 2 : FIRST_DELIVERY_CAPACITY;
        delivered *grown = realloc(r->list, capacity * sizeof(*grown));
        if (!grown) return;
        r->list = grown;
        r->list_capacity = capacity;
    }
    uint8_t *copy = malloc(length ? length : 1);
    if (!copy) return;
    if (length) memcpy(copy, bytes, length);
    r->list[r->list_count++] = (delivered){kind, copy, length};
}

static size_t oldest_slot(const rtc_reassembly *r) {
    size_t oldest = RTC_REASSEMBLY_SLOTS;
    for (size_t i = 0; i < r->high_water; i++) {
        if (r->slots[i].in_use && (oldest == RTC_REASSEMBLY_SLOTS || r->slots[i].last_time < r->slots[oldest].last_time))
            oldest = i;
    }
    return oldest;
}

static void fragment(rtc_reassembly *r, int kind, const uint8_t *bytes, size_t length, double now) {
    uint32_t number = get_le32(bytes + 1);
    uint16_t index = get_le16(bytes + 5);
    uint16_t count = get_le16(bytes + 7);
    size_t part = length - RTC_FRAGMENT_HEADER_BYTES;
    if (count < 2 || count > RTC_FRAME_MAX_FRAGMENTS || part > RTC_FRAGMENT_DATA_BYTES || index >= count) return;
    if (index != count - 1 && length != RTC_FRAME_PAYLOAD_BYTES) return;

    size_t match = RTC_REASSEMBLY_SLOTS, free_index = RTC_REASSEMBLY_SLOTS;
    for (size_t i = 0; i < r->high_water; i++) {
        slot *s = &r->slots[i];
        if (s->in_use && now - s->last_time > PARTIAL_IDLE_SECONDS) free_slot(r, i);
        if (!s->in_use) {
            if (free_index == RTC_REASSEMBLY_SLOTS) free_index = i;
        } else if (s->kind == kind && s->number == number) {
            match = i;
        }
    }
    if (free_index == RTC_REASSEMBLY_SLOTS && r->high_water < RTC_REASSEMBLY_SLOTS) free_index = r->high_water;

    size_t need = (size_t)count * RTC_FRAGMENT_DATA_BYTES;
    if (match == RTC_REASSEMBLY_SLOTS) {
        while (free_index == RTC_REASSEMBLY_SLOTS || r->buffer_bytes + need > RTC_REASSEMBLY_MAX_BUFFER_BYTES) {
            size_t oldest = oldest_slot(r);
            if (oldest == RTC_REASSEMBLY_SLOTS) return;
            free_slot(r, oldest);
            if (free_index == RTC_REASSEMBLY_SLOTS || oldest < free_index) free_index = oldest;
        }
        slot *s = &r->slots[free_index];
        s->flags = calloc(count, 1);
        s->data = malloc(need);
        if (!s->flags || !s->data) {
            free(s->flags);
            free(s->data);
            memset(s, 0, sizeof(*s));
            return;
        }
        s->in_use = 1;
        s->kind = kind;
        s->number = number;
        s->count = count;
        r->buffer_bytes += need;
        if (free_index + 1 > r->high_water) r->high_water = free_index + 1;
        match = free_index;
    }
    slot *s = &r->slots[match];
    if (s->count != count) return;
    s->last_time = now;
    if (s->flags[index]) return;
    memcpy(s->data + (size_t)index * RTC_FRAGMENT_DATA_BYTES, bytes + RTC_FRAGMENT_HEADER_BYTES, part);
    s->flags[index] = 1;
    s->received++;
    if (index == count - 1) s->last_length = (uint16_t)part;
    if (s->received == s->count) {
        append(r, kind, s->data, (size_t)(s->count - 1) * RTC_FRAGMENT_DATA_BYTES + s->last_length);
        free_slot(r, match);
    }
}

void rtc_reassembly_deliver(rtc_reassembly *r, int kind, const uint8_t *bytes, size_t length, double now) {
    if (!r || kind < 0 || kind >= RTC_FRAME_KINDS || (length > 0 && !bytes)) return;
    if (kind <= 1) {
        append(r, kind, bytes, length);
        return;
    }
    if (length == 0) return;
    if (bytes[0] == FRAME_WHOLE) {
        append(r, kind, bytes + 1, length - 1);
    } else if (bytes[0] == FRAME_FRAGMENT && length >= RTC_FRAGMENT_HEADER_BYTES + 1) {
        fragment(r, kind, bytes, length, now);
    }
}

size_t rtc_reassembly_drain(rtc_reassembly *r, rtc_message_fn callback, void *user) {
    if (!r) return 0;
    size_t count = r->list_count;
    for (size_t i = 0; i < count; i++) {
        if (callback) callback(user, r->list[i].kind, r->list[i].bytes, r->list[i].length);
        free(r->list[i].bytes);
    }
    r->list_count = 0;
    return count;
}

size_t rtc_reassembly_pending(const rtc_reassembly *r) { return r ? r->list_count : 0; }

size_t rtc_reassembly_partial(const rtc_reassembly *r) {
    size_t n = 0;
    if (r)
        for (size_t i = 0; i < r->high_water; i++) n += r->slots[i].in_use ? 1 : 0;
    return n;
}

size_t rtc_reassembly_buffer_bytes(const rtc_reassembly *r) { return r ? r->buffer_bytes : 0; }
