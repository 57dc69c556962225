// The own transport's reliable layer. Everything read from the peer is checked against this side's
// state before it is used: numbers outside the receive window are ignored, acknowledgements only reach
// numbers this side has sent, and range counts and payload lengths are bounded before anything is read.
#include "connect/engine/rtc_reliable.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "connect/engine/rtc_congestion.h"

enum {
    RING = 8192,
    INFLIGHT = 16384,
    KIND0_REORDER = 256,
    KIND3_REORDER = 8192,
    RECENT = 8,
    PACKET_OVERHEAD = 15,
    FLAG_ACK = 2,
    FLAG_REORDERING_SEEN = 4,
    FLAG_REPORTS_REORDERING = 8,
};

enum { QUEUED = 1, IN_FLIGHT = 2, LOST = 3, ACKED = 4, DROPPED = 5 };

// Queue indices: one per kind 0, 2, 3, 4, 5 and the two lost queues.
enum { Q0, Q2, Q3, Q4, Q5, Q_LOST_URGENT, Q_LOST_BULK, QUEUES };

typedef struct message {
    uint32_t number;
    uint32_t sequence;
    uint32_t tx_last;
    uint32_t tx_first;
    uint32_t tag;
    uint16_t length;
    uint16_t retransmissions;
    uint8_t kind;
    uint8_t state;
    uint8_t loss_count;
    uint8_t no_resend;
    uint8_t app_limited;
    double send_time;
    uint64_t snap_delivered;
    double snap_delivered_time;
    double snap_first_sent;
} message;

typedef struct entry {
    uint32_t number;
    uint32_t tx;
} entry;

typedef struct list {
    entry *items;
    uint32_t capacity;
    uint32_t read, write;  // free-running
} list;

typedef struct reorder {
    uint8_t *data;  // slots x 1024
    uint16_t *length;
    uint32_t *sequence;  // 0: free
    uint32_t slots;
    uint32_t next;  // next sequence to deliver
} reorder;

struct rtc_reliable {
    rtc_reliable_upcalls up;
    int started;

    // send side
    uint32_t head, tail;
    message *ring;
    uint8_t *payloads;
    list queues[QUEUES];
    uint32_t kind1;  // newest queued kind-1 message, 0 when none
    list inflight[2];  // kinds 0..2, kinds 3..5
    uint32_t sequence0, sequence3;
    int has_tag3;
    uint32_t highest_tag3;
    uint32_t tx_counter;
    uint32_t highest_acked_tx;
    int ack_arrived;
    uint64_t queued_bytes, queued_file_bytes, queued_bulk_bytes;
    uint64_t bytes_in_flight;
    uint64_t packets_sent, retransmissions, losses, false_losses, drops, acknowledged;
    double srtt, rttvar, latest_rtt, min_rtt, rtt_sum;
    uint64_t rtt_count;
    int has_rtt;
    double rto_deadline;
    int backoff;
    double last_send_time;

    // receive side
    uint32_t cumulative, highest;
    int received_any;
    uint8_t map[RING / 8];
    uint32_t recent[RECENT];
    uint32_t recent_count;
    reorder reorder0, reorder3;
    uint16_t peer_tx;
    int peer_tx_seen;
    double reorder_seen_time;
    int reorder_seen;
    uint32_t unacked_packets;
    int unacked_urgent;  // a new packet of kind 0..2 is among them
    double ack_deadline;
    double urgent_time;
    int urgent_seen;
    int peer_reports_reordering;
    double peer_reorder_report_time;
    int peer_reorder_reported;

    rtc_congestion cc;
};

static void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Signed distance from b to a on the 32-bit number line.
static int32_t diff32(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

static int list_init(list *l, uint32_t capacity) {
    l->items = calloc(capacity, sizeof(entry));
    l->capacity = capacity;
    return l->items != NULL;
}

static int reorder_init(reorder *r, uint32_t slots) {
    r->data = malloc((size_t)slots * RTC_RELIABLE_MAX_PAYLOAD);
    r->length = calloc(slots, sizeof(uint16_t));
    r->sequence = calloc(slots, sizeof(uint32_t));
    r->slots = slots;
    r->next = 1;
    return r->data && r->length && r->sequence;
}

void rtc_reliable_free(rtc_reliable *r) {
    if (!r) return;
    free(r->ring);
    free(r->payloads);
    for (int i = 0; i < QUEUES; i++) free(r->queues[i].items);
    for (int i = 0; i < 2; i++) free(r->inflight[i].items);
    reorder *rs[2] = {&r->reorder0, &r->reorder3};
    for (int i = 0; i < 2; i++) {
        free(rs[i]->data);
        free(rs[i]->length);
        free(rs[i]->sequence);
    }
    free(r);
}

rtc_reliable *rtc_reliable_create(const rtc_reliable_upcalls *upcalls) {
    rtc_reliable *r = calloc(1, sizeof(*r));
    if (!r) return NULL;
    if (upcalls) r->up = *upcalls;
    r->head = r->tail = 1;
    r->cumulative = 1;
    r->sequence0 = r->sequence3 = 1;
    r->ring = calloc(RING, sizeof(message));
    r->payloads = malloc((size_t)RING * RTC_RELIABLE_MAX_PAYLOAD);
    int ok = r->ring && r->payloads;
    for (int i = 0; i < QUEUES; i++) ok = list_init(&r->queues[i], RING) && ok;
    for (int i = 0; i < 2; i++) ok = list_init(&r->inflight[i], INFLIGHT) && ok;
    ok = reorder_init(&r->reorder0, KIND0_REORDER) && ok;
    ok = reorder_init(&r->reorder3, KIND3_REORDER) && ok;
    if (!ok) {
        rtc_reliable_free(r);
        return NULL;
    }
    rtc_cc_init(&r->cc, 0);
    return r;
}

static message *slot_of(rtc_reliable *r, uint32_t number) { return &r->ring[number % RING]; }

static int live(const rtc_reliable *r, uint32_t number, int state) {
    const message *m = &r->ring[number % RING];
    return m->number == number && m->state == state && diff32(number, r->tail) >= 0 && diff32(r->head, number) > 0;
}

// Lists drop stale entries lazily; a full list is first compacted to the entries that still matter.
static void list_push(rtc_reliable *r, list *l, uint32_t number, uint32_t tx, int state) {
    if (l->write - l->read >= l->capacity) {
        uint32_t write = l->read;
        for (uint32_t i = l->read; i != l->write; i++) {
            entry e = l->items[i % l->capacity];
            const message *m = slot_of(r, e.number);
            if (live(r, e.number, state) && (state != IN_FLIGHT || m->tx_last == e.tx)) l->items[write++ % l->capacity] = e;
        }
        l->write = write;
        if (l->write - l->read >= l->capacity) return;  // cannot happen: fewer live messages than entries
    }
    l->items[l->write++ % l->capacity] = (entry){number, tx};
}

static int urgent_recent(const rtc_reliable *r, double now) { return r->urgent_seen && now - r->urgent_time < 1.0; }

static rtc_cc_inputs cc_inputs(const rtc_reliable *r, double now) {
    rtc_cc_inputs in = {(double)r->bytes_in_flight, r->has_rtt ? r->srtt : 0, urgent_recent(r, now)};
    return in;
}

static void unqueue_bytes(rtc_reliable *r, const message *m) {
    r->queued_bytes -= m->length;
    if (m->kind == 5) r->queued_file_bytes -= m->length;
    if (m->kind >= 3) r->queued_bulk_bytes -= m->length;
}

static void queue_bytes(rtc_reliable *r, const message *m) {
    r->queued_bytes += m->length;
    if (m->kind == 5) r->queued_file_bytes += m->length;
    if (m->kind >= 3) r->queued_bulk_bytes += m->length;
}

static void drop(rtc_reliable *r, message *m) {
    m->state = DROPPED;
    r->drops++;
    if (r->up.dropped) r->up.dropped(r->up.user, m->number, m->kind, m->tag);
}

static void advance_tail(rtc_reliable *r) {
    while (r->tail != r->head) {
        const message *m = slot_of(r, r->tail);
        if (m->number == r->tail && m->state != ACKED && m->state != DROPPED) break;
        r->tail++;
    }
}

uint32_t rtc_reliable_queue(rtc_reliable *r, int kind, uint32_t tag, const uint8_t *bytes, size_t length,
                            double now) {
    if (!r || kind < 0 || kind > 5 || length > RTC_RELIABLE_MAX_PAYLOAD || (length && !bytes)) return 0;
    if (r->head - r->tail >= RTC_RELIABLE_MAX_OUTSTANDING) return 0;
    if (!r->started) {
        r->started = 1;
        rtc_cc_init(&r->cc, now);
    }
    if (kind == 3 && tag != 0) {
        if (r->has_tag3 && tag > r->highest_tag3) {
            // Messages of tag 0 carry a sequence the receiver waits for, so only tagged ones give way.
            for (uint32_t n = r->tail; n != r->head; n++) {
                message *m = slot_of(r, n);
                if (m->number != n || m->kind != 3 || m->tag == 0 || m->tag >= tag) continue;
                if (m->state == QUEUED || m->state == LOST) {
                    unqueue_bytes(r, m);
                    drop(r, m);
                } else if (m->state == IN_FLIGHT) {
                    m->no_resend = 1;
                }
            }
        }
        if (!r->has_tag3 || tag > r->highest_tag3) r->highest_tag3 = tag;
        r->has_tag3 = 1;
    }
    uint32_t number = r->head++;
    message *m = slot_of(r, number);
    memset(m, 0, sizeof(*m));
    m->number = number;
    m->kind = (uint8_t)kind;
    m->tag = tag;
    m->length = (uint16_t)length;
    m->state = QUEUED;
    if (length) memcpy(r->payloads + (size_t)(number % RING) * RTC_RELIABLE_MAX_PAYLOAD, bytes, length);
    queue_bytes(r, m);
    if (kind <= 2) {
        r->urgent_seen = 1;
        r->urgent_time = now;
    }
    switch (kind) {
    case 0:
        m->sequence = r->sequence0++;
        list_push(r, &r->queues[Q0], number, 0, QUEUED);
        break;
    case 1:
        if (r->kind1 && live(r, r->kind1, QUEUED)) {
            message *old = slot_of(r, r->kind1);
            unqueue_bytes(r, old);
            drop(r, old);
        }
        r->kind1 = number;
        break;
    case 2: list_push(r, &r->queues[Q2], number, 0, QUEUED); break;
    case 3:
        if (tag == 0) m->sequence = r->sequence3++;
        list_push(r, &r->queues[Q3], number, 0, QUEUED);
        break;
    case 4: list_push(r, &r->queues[Q4], number, 0, QUEUED); break;
    default: list_push(r, &r->queues[Q5], number, 0, QUEUED); break;
    }
    advance_tail(r);
    return number;
}

int rtc_reliable_free_slots(const rtc_reliable *r) {
    if (!r) return 0;
    uint32_t outstanding = r->head - r->tail;
    return outstanding >= RTC_RELIABLE_MAX_OUTSTANDING ? 0 : (int)(RTC_RELIABLE_MAX_OUTSTANDING - outstanding);
}

static double rto(const rtc_reliable *r) {
    double var4 = 4 * r->rttvar;
    return (var4 > 0.01 ? var4 : 0.01) + (r->has_rtt ? r->srtt : 0.1) + 0.005;
}

// Writes the data packet for a message and moves it in flight.
static size_t build(rtc_reliable *r, message *m, uint8_t *out, double now) {
    int first = m->state == QUEUED && m->retransmissions == 0 && m->tx_first == 0;
    if (m->state == LOST) {
        m->retransmissions++;
        r->retransmissions++;
    }
    unqueue_bytes(r, m);
    m->state = IN_FLIGHT;
    m->send_time = now;
    m->tx_last = ++r->tx_counter;
    if (first) m->tx_first = m->tx_last;
    list_push(r, &r->inflight[m->kind <= 2 ? 0 : 1], m->number, m->tx_last, IN_FLIGHT);
    m->app_limited = (uint8_t)(r->queued_bulk_bytes == 0 && !rtc_cc_burst(&r->cc, now));
    rtc_cc_on_send(&r->cc, m->app_limited, &m->snap_delivered, &m->snap_delivered_time, &m->snap_first_sent);
    r->rto_deadline = now + ldexp(rto(r), r->backoff);
    out[0] = (uint8_t)(m->kind * 4 + 1);
    put16(out + 1, (uint16_t)m->tx_last);
    put32(out + 3, m->number);
    put32(out + 7, m->sequence);
    put16(out + 11, m->length);
    put16(out + 13, (uint16_t)(m->number - r->tail));
    memcpy(out + PACKET_OVERHEAD, r->payloads + (size_t)(m->number % RING) * RTC_RELIABLE_MAX_PAYLOAD, m->length);
    r->bytes_in_flight += m->length + PACKET_OVERHEAD;
    r->packets_sent++;
    r->last_send_time = now;
    return (size_t)m->length + PACKET_OVERHEAD;
}

// The first live entry of a queue in the given state, consuming stale ones; 0 when none.
static uint32_t queue_front(rtc_reliable *r, list *q, int state) {
    while (q->read != q->write) {
        uint32_t n = q->items[q->read % q->capacity].number;
        if (live(r, n, state)) return n;
        q->read++;
    }
    return 0;
}

static size_t send_urgent(rtc_reliable *r, uint8_t *out, double now) {
    uint32_t n = queue_front(r, &r->queues[Q_LOST_URGENT], LOST);
    list *from = &r->queues[Q_LOST_URGENT];
    if (!n) {
        n = queue_front(r, &r->queues[Q0], QUEUED);
        from = &r->queues[Q0];
    }
    if (!n && r->kind1 && live(r, r->kind1, QUEUED)) {
        n = r->kind1;
        from = NULL;
    }
    if (!n) {
        n = queue_front(r, &r->queues[Q2], QUEUED);
        from = &r->queues[Q2];
    }
    if (!n) return 0;
    if (from) from->read++;
    else r->kind1 = 0;
    return build(r, slot_of(r, n), out, now);
}

size_t rtc_reliable_next_urgent(rtc_reliable *r, uint8_t *buffer, size_t capacity, double now) {
    if (!r || !buffer || capacity <= RTC_RELIABLE_MIN_CAPACITY) return 0;
    return send_urgent(r, buffer, now);
}

static void declare_lost(rtc_reliable *r, message *m) {
    r->losses++;
    if (m->loss_count < 255) m->loss_count++;
    rtc_cc_on_loss(&r->cc);
    r->bytes_in_flight -= m->length + PACKET_OVERHEAD;
    if (m->kind == 1 || (m->kind == 3 && m->no_resend)) {
        drop(r, m);
        return;
    }
    m->state = LOST;
    queue_bytes(r, m);
    list_push(r, &r->queues[m->kind <= 2 ? Q_LOST_URGENT : Q_LOST_BULK], m->number, 0, LOST);
}

static void detect_losses(rtc_reliable *r, double now) {
    int reorder_mode = r->peer_reports_reordering && !(r->peer_reorder_reported && now - r->peer_reorder_report_time < 30);
    double srtt = r->has_rtt ? r->srtt : 0.1;
    for (int c = 0; c < 2; c++) {
        double timeout;
        if (reorder_mode) {
            double quarter = r->has_rtt ? r->min_rtt * 0.25 : 0.025;
            timeout = (quarter > 0.005 ? quarter : 0.005) + (r->has_rtt ? r->latest_rtt : 0.1);
        } else {
            double floor = c == 0 ? 0.01 : 0.25;
            timeout = (4 * r->rttvar > floor ? 4 * r->rttvar : floor) + srtt + (c == 0 ? 0.005 : 0);
        }
        list *l = &r->inflight[c];
        while (l->read != l->write) {
            entry e = l->items[l->read % l->capacity];
            message *m = slot_of(r, e.number);
            if (!live(r, e.number, IN_FLIGHT) || m->tx_last != e.tx) {
                l->read++;
                continue;
            }
            if (!(r->ack_arrived && e.tx < r->highest_acked_tx) || !(now - m->send_time > timeout)) break;
            l->read++;
            declare_lost(r, m);
        }
    }
    if (r->bytes_in_flight > 0 && now >= r->rto_deadline) {
        for (uint32_t n = r->tail; n != r->head; n++) {
            if (live(r, n, IN_FLIGHT)) {
                declare_lost(r, slot_of(r, n));
                break;
            }
        }
        if (r->backoff < 4) r->backoff++;
        r->rto_deadline = now + ldexp(rto(r), r->backoff);
    }
    advance_tail(r);
}

static int marked(const rtc_reliable *r, uint32_t n) {
    uint32_t i = n % RING;
    return (r->map[i / 8] >> (i % 8)) & 1;
}
static void set_mark(rtc_reliable *r, uint32_t n, int on) {
    uint32_t i = n % RING;
    if (on) r->map[i / 8] |= (uint8_t)(1u << (i % 8));
    else r->map[i / 8] &= (uint8_t)~(1u << (i % 8));
}

static void remember(rtc_reliable *r, uint32_t n) {
    r->recent[r->recent_count % RECENT] = n;
    r->recent_count++;
}

static void mark(rtc_reliable *r, uint32_t n) {
    set_mark(r, n, 1);
    if (!r->received_any || diff32(n, r->highest) > 0) r->highest = n;
    r->received_any = 1;
    remember(r, n);
    while (marked(r, r->cumulative)) {
        set_mark(r, r->cumulative, 0);
        r->cumulative++;
    }
}

// Stores an in-sequence message and delivers every consecutive one from the next expected. 0 when it was
// neither stored nor older than the next expected (the peer will resend it).
static int reorder_take(rtc_reliable *r, reorder *b, int kind, uint32_t sequence, const uint8_t *payload,
                        uint16_t length, double now) {
    if (diff32(sequence, b->next) < 0) return 1;
    if ((uint32_t)diff32(sequence, b->next) >= b->slots) return 0;
    uint32_t i = sequence % b->slots;
    if (b->sequence[i] != 0) return 0;
    b->sequence[i] = sequence;
    b->length[i] = length;
    memcpy(b->data + (size_t)i * RTC_RELIABLE_MAX_PAYLOAD, payload, length);
    for (;;) {
        uint32_t j = b->next % b->slots;
        if (b->sequence[j] != b->next) break;
        b->sequence[j] = 0;
        b->next++;
        if (r->up.deliver) r->up.deliver(r->up.user, kind, b->data + (size_t)j * RTC_RELIABLE_MAX_PAYLOAD, b->length[j], now);
    }
    return 1;
}

static void receive_data(rtc_reliable *r, const uint8_t *p, size_t length, double now) {
    int kind = p[0] >> 2;
    uint16_t tx = get16(p + 1);
    uint32_t number = get32(p + 3);
    uint32_t sequence = get32(p + 7);
    uint16_t payload_length = get16(p + 11);
    uint16_t behind_tail = get16(p + 13);
    if (payload_length > RTC_RELIABLE_MAX_PAYLOAD || length < (size_t)PACKET_OVERHEAD + payload_length) return;
    const uint8_t *payload = p + PACKET_OVERHEAD;

    if (tx != 0) {
        if (!r->peer_tx_seen || (int16_t)(tx - r->peer_tx) > 0) {
            r->peer_tx = tx;
            r->peer_tx_seen = 1;
        } else if ((int16_t)(tx - r->peer_tx) < 0 && r->received_any) {
            r->reorder_seen = 1;
            r->reorder_seen_time = now;
        }
    }
    uint32_t tail = number - behind_tail;
    int32_t jump = diff32(tail, r->cumulative);
    if (jump > 0) {
        if (jump >= RING) memset(r->map, 0, sizeof(r->map));
        else
            for (uint32_t n = r->cumulative; n != tail; n++) set_mark(r, n, 0);
        r->cumulative = tail;
        while (marked(r, r->cumulative)) {
            set_mark(r, r->cumulative, 0);
            r->cumulative++;
        }
    }
    int32_t ahead = diff32(number, r->cumulative);
    if (ahead >= RING) return;
    if (r->unacked_packets == 0) r->ack_deadline = now + 0.005;
    r->unacked_packets++;
    if (ahead < 0) return;
    if (marked(r, number)) {
        remember(r, number);
        return;
    }
    if (kind <= 2) {
        r->urgent_seen = 1;
        r->urgent_time = now;
        r->unacked_urgent = 1;
    }
    if (kind == 0) {
        if (reorder_take(r, &r->reorder0, 0, sequence, payload, payload_length, now)) mark(r, number);
    } else if (kind == 3 && sequence != 0) {
        if (reorder_take(r, &r->reorder3, 3, sequence, payload, payload_length, now)) mark(r, number);
    } else {
        mark(r, number);
        if (r->up.deliver) r->up.deliver(r->up.user, kind, payload, payload_length, now);
    }
}

static void acknowledge(rtc_reliable *r, message *m, double now) {
    if (m->state == LOST) {
        r->false_losses++;
        unqueue_bytes(r, m);
    } else {
        r->bytes_in_flight -= m->length + PACKET_OVERHEAD;
    }
    m->state = ACKED;
    r->acknowledged++;
    if (m->tx_first > r->highest_acked_tx) r->highest_acked_tx = m->tx_first;
    if (m->retransmissions > 0) {
        rtc_cc_on_delivered(&r->cc, m->length + PACKET_OVERHEAD);
    } else {
        double sample = now - m->send_time;
        r->latest_rtt = sample;
        r->rtt_sum += sample;
        r->rtt_count++;
        if (!r->has_rtt) {
            r->has_rtt = 1;
            r->srtt = sample;
            r->rttvar = sample / 2;
            r->min_rtt = sample;
        } else {
            r->rttvar = 0.75 * r->rttvar + 0.25 * fabs(r->srtt - sample);
            r->srtt = 0.875 * r->srtt + 0.125 * sample;
            if (sample < r->min_rtt) r->min_rtt = sample;
        }
        rtc_cc_inputs in = cc_inputs(r, now);
        rtc_cc_on_ack(&r->cc, &in, m->kind >= 3, m->length + PACKET_OVERHEAD, m->send_time, m->snap_delivered,
                      m->snap_delivered_time, m->snap_first_sent, m->app_limited, sample, now);
    }
    if (r->up.acked) r->up.acked(r->up.user, m->number, m->kind, m->tag, now);
}

// Acknowledges every message of [first, last] that this side sent and has not settled yet.
static int acknowledge_span(rtc_reliable *r, uint32_t first, uint32_t last, double now) {
    int any = 0;
    if (diff32(first, r->tail) < 0) first = r->tail;
    if (diff32(last, r->head) >= 0) last = r->head - 1;
    if (diff32(last, first) < 0) return 0;
    for (uint32_t n = first;; n++) {
        message *m = slot_of(r, n);
        if (m->number == n && (m->state == IN_FLIGHT || m->state == LOST)) {
            acknowledge(r, m, now);
            any = 1;
        }
        if (n == last) break;
    }
    return any;
}

static void receive_ack(rtc_reliable *r, const uint8_t *p, size_t length, double now) {
    unsigned ranges = p[1];
    if (ranges > RTC_RELIABLE_MAX_RANGES || length < (size_t)RTC_RELIABLE_ACK_HEADER + 8u * ranges) return;
    uint32_t highest = get32(p + 4);
    if (diff32(highest, r->head) >= 0) return;
    if (p[0] & FLAG_REPORTS_REORDERING) r->peer_reports_reordering = 1;
    if (p[0] & FLAG_REORDERING_SEEN) {
        r->peer_reorder_reported = 1;
        r->peer_reorder_report_time = now;
    }
    r->ack_arrived = 1;
    uint16_t echo = get16(p + 2);
    uint32_t widened = r->tx_counter - (uint16_t)((uint16_t)r->tx_counter - echo);
    if (widened <= r->tx_counter && widened > r->highest_acked_tx) r->highest_acked_tx = widened;
    int any = 0;
    uint32_t cumulative = get32(p + 8);
    if (diff32(cumulative, r->tail) > 0) any |= acknowledge_span(r, r->tail, cumulative - 1, now);
    for (unsigned i = 0; i < ranges; i++) {
        uint32_t first = get32(p + 12 + 8 * i), last = get32(p + 16 + 8 * i);
        if (diff32(last, first) >= 0 && diff32(last, first) < RING) any |= acknowledge_span(r, first, last, now);
    }
    if (any) {
        r->backoff = 0;
        r->rto_deadline = r->last_send_time + rto(r);
    }
    advance_tail(r);
}

void rtc_reliable_receive(rtc_reliable *r, const uint8_t *packet, size_t length, double now) {
    if (!r || !packet || length < 1) return;
    uint8_t first = packet[0];
    if ((first & 3) == 1 && first <= 23 && length >= PACKET_OVERHEAD) receive_data(r, packet, length, now);
    else if ((first & 3) == FLAG_ACK && length >= RTC_RELIABLE_ACK_HEADER) receive_ack(r, packet, length, now);
}

// The range holding n, or -1.
static int covering(const uint32_t (*ranges)[2], int count, uint32_t n) {
    for (int i = 0; i < count; i++)
        if (diff32(n, ranges[i][0]) >= 0 && diff32(ranges[i][1], n) >= 0) return i;
    return -1;
}

static int in_window(const rtc_reliable *r, uint32_t n) {
    int32_t d = diff32(n, r->cumulative);
    return d > 0 && d < RING && marked(r, n);
}

// The acknowledgement of what arrived since the last one; 0, changing nothing, when it would be longer
// than limit.
static size_t build_ack(rtc_reliable *r, uint8_t *out, size_t limit, double now) {
    uint32_t ranges[RTC_RELIABLE_MAX_RANGES][2];
    int count = 0;
    uint32_t recent = r->recent_count < RECENT ? r->recent_count : RECENT;
    for (uint32_t i = 0; i < recent && count < RTC_RELIABLE_MAX_RANGES; i++) {
        uint32_t n = r->recent[(r->recent_count - 1 - i) % RECENT];
        if (!in_window(r, n) || covering(ranges, count, n) >= 0) continue;
        uint32_t first = n, last = n;
        while (in_window(r, first - 1)) first--;
        while (in_window(r, last + 1)) last++;
        ranges[count][0] = first;
        ranges[count][1] = last;
        count++;
    }
    if (r->received_any) {
        // A wide gap between the cumulative point and the highest number is walked a map byte at a time.
        uint32_t n = r->highest;
        while (count < RTC_RELIABLE_MAX_RANGES && diff32(n, r->cumulative) > 0) {
            if (!in_window(r, n)) {
                uint32_t i = n % RING;
                if (i % 8 == 7 && r->map[i / 8] == 0 && diff32(n - 8, r->cumulative) >= 0) n -= 8;
                else n--;
                continue;
            }
            int c = covering(ranges, count, n);
            if (c >= 0) {
                n = ranges[c][0] - 1;
                continue;
            }
            uint32_t last = n;
            while (in_window(r, n - 1) && covering(ranges, count, n - 1) < 0) n--;
            ranges[count][0] = n;
            ranges[count][1] = last;
            count++;
            n--;
        }
    }
    size_t length = (size_t)RTC_RELIABLE_ACK_HEADER + 8u * (size_t)count;
    if (length > limit) return 0;
    int reordering = r->reorder_seen && now - r->reorder_seen_time < 2.0;
    out[0] = (uint8_t)(FLAG_ACK | FLAG_REPORTS_REORDERING | (reordering ? FLAG_REORDERING_SEEN : 0));
    out[1] = (uint8_t)count;
    put16(out + 2, r->peer_tx);
    put32(out + 4, r->highest);
    put32(out + 8, r->cumulative);
    for (int i = 0; i < count; i++) {
        put32(out + 12 + 8 * i, ranges[i][0]);
        put32(out + 16 + 8 * i, ranges[i][1]);
    }
    r->unacked_packets = 0;
    r->unacked_urgent = 0;
    r->recent_count = 0;
    return length;
}

static int ack_due(const rtc_reliable *r, double now) {
    return r->unacked_packets > 0 && (r->unacked_packets > 3 || now >= r->ack_deadline);
}

static int urgent_waiting(rtc_reliable *r) {
    return queue_front(r, &r->queues[Q_LOST_URGENT], LOST) || queue_front(r, &r->queues[Q0], QUEUED) ||
           (r->kind1 && live(r, r->kind1, QUEUED)) || queue_front(r, &r->queues[Q2], QUEUED);
}

static int bulk_waiting(rtc_reliable *r) {
    return queue_front(r, &r->queues[Q_LOST_BULK], LOST) || queue_front(r, &r->queues[Q3], QUEUED) ||
           queue_front(r, &r->queues[Q4], QUEUED) || queue_front(r, &r->queues[Q5], QUEUED);
}

static int window_allows(const rtc_reliable *r) {
    return (double)r->bytes_in_flight + RTC_CC_MAX_PACKET <= rtc_cc_window(&r->cc);
}

double rtc_reliable_pacing_rate(const rtc_reliable *r, double now) {
    if (!r) return 0;
    rtc_cc_inputs in = cc_inputs(r, now);
    return rtc_cc_pacing_rate(&r->cc, &in, now);
}

double rtc_reliable_bdp_rtt(const rtc_reliable *r) { return r ? rtc_cc_bdp_rtt(&r->cc) : 0; }

static size_t send_bulk(rtc_reliable *r, uint8_t *out, double now) {
    double rate = rtc_reliable_pacing_rate(r, now);
    if (r->cc.next_send > now + RTC_CC_MAX_PACKET / rate) r->cc.next_send = now + RTC_CC_MAX_PACKET / rate;
    if (now < r->cc.next_send || !window_allows(r)) return 0;
    uint32_t n = queue_front(r, &r->queues[Q_LOST_BULK], LOST);
    list *from = &r->queues[Q_LOST_BULK];
    if (!n) {
        uint32_t n3 = queue_front(r, &r->queues[Q3], QUEUED);
        uint32_t n4 = queue_front(r, &r->queues[Q4], QUEUED);
        uint32_t n5 = queue_front(r, &r->queues[Q5], QUEUED);
        uint32_t picture = n3 && (!n4 || diff32(n3, n4) < 0) ? n3 : n4;
        list *picture_from = picture == n3 && n3 ? &r->queues[Q3] : &r->queues[Q4];
        if (picture && n5) {
            if (rtc_cc_choose_picture(&r->cc, slot_of(r, picture)->length, slot_of(r, n5)->length)) {
                n = picture;
                from = picture_from;
            } else {
                n = n5;
                from = &r->queues[Q5];
            }
        } else {
            rtc_cc_no_competition(&r->cc);
            n = picture ? picture : n5;
            from = picture ? picture_from : &r->queues[Q5];
        }
    }
    if (!n) return 0;
    from->read++;
    size_t length = build(r, slot_of(r, n), out, now);
    rtc_cc_inputs in = cc_inputs(r, now);
    rtc_cc_paced(&r->cc, &in, length, r->queued_bytes, now);
    return length;
}

size_t rtc_reliable_next_paced(rtc_reliable *r, uint8_t *buffer, size_t capacity, double now) {
    if (!r || !buffer || capacity <= RTC_RELIABLE_MIN_CAPACITY) return 0;
    detect_losses(r, now);
    rtc_cc_inputs in = cc_inputs(r, now);
    rtc_cc_update(&r->cc, &in, now);
    if (ack_due(r, now)) return build_ack(r, buffer, capacity, now);
    size_t length = send_urgent(r, buffer, now);
    if (length) return length;
    return send_bulk(r, buffer, now);
}

size_t rtc_reliable_take_ack(rtc_reliable *r, uint8_t *buffer, size_t capacity, double now) {
    if (!r || !buffer || r->unacked_packets == 0) return 0;
    return build_ack(r, buffer, capacity, now);
}

int rtc_reliable_urgent_unacked(const rtc_reliable *r) { return r && r->unacked_packets > 0 && r->unacked_urgent; }

double rtc_reliable_next_time(rtc_reliable *r, double now) {
    if (!r) return 0;
    if (urgent_waiting(r)) return now;
    double next = 0;
    if (r->unacked_packets > 0) next = r->unacked_packets > 3 ? now : r->ack_deadline;
    if (bulk_waiting(r) && window_allows(r)) {
        double at = r->cc.next_send > now ? r->cc.next_send : now;
        if (next == 0 || at < next) next = at;
    }
    if (r->bytes_in_flight > 0 && (next == 0 || next > now + 0.002)) next = now + 0.002;
    return next;
}

size_t rtc_reliable_waiting(const rtc_reliable *r) {
    if (!r) return 0;
    size_t count = 0;
    for (int q = 0; q < QUEUES; q++) {
        int state = q >= Q_LOST_URGENT ? LOST : QUEUED;
        for (uint32_t i = r->queues[q].read; i != r->queues[q].write; i++)
            count += live(r, r->queues[q].items[i % RING].number, state);
    }
    if (r->kind1 && live(r, r->kind1, QUEUED)) count++;
    return count;
}

uint64_t rtc_reliable_queued_bytes(const rtc_reliable *r) { return r ? r->queued_bytes : 0; }
uint64_t rtc_reliable_queued_file_bytes(const rtc_reliable *r) { return r ? r->queued_file_bytes : 0; }

void rtc_reliable_stats(const rtc_reliable *r, rtc_transport_stats *s) {
    if (!r || !s) return;
    memset(s, 0, sizeof(*s));
    s->packets_sent = r->packets_sent;
    s->retransmissions = r->retransmissions;
    s->losses = r->losses;
    s->drops = r->drops;
    s->acknowledged = r->acknowledged;
    s->bytes_delivered = r->cc.delivered;
    s->false_losses = r->false_losses;
    s->smoothed_rtt = r->has_rtt ? r->srtt : 0;
    s->min_rtt = r->has_rtt ? r->min_rtt : 0;
    s->bandwidth = rtc_cc_bandwidth(&r->cc);
    s->bytes_in_flight = (double)r->bytes_in_flight;
    s->congestion_state = r->cc.state;
    s->best_rate = r->cc.best_rate;
    s->best_rate_rtt = r->cc.best_rate_rtt;
    s->best_rate_interval = r->cc.best_rate_interval;
    s->best_rate_delivered = r->cc.best_rate_delivered;
    s->best_rate_app_limited = r->cc.best_rate_app_limited;
}

void rtc_reliable_receive_state(const rtc_reliable *r, uint32_t *cumulative, uint32_t *highest) {
    if (!r) return;
    if (cumulative) *cumulative = r->cumulative;
    if (highest) *highest = r->highest;
}

void rtc_reliable_oldest(const rtc_reliable *r, double now, rtc_reliable_oldest_info *info) {
    if (!r || !info) return;
    const message *m = &r->ring[r->tail % RING];
    *info = (rtc_reliable_oldest_info){r->tail, r->head, -1, 0, 0, 0, -1};
    if (r->tail == r->head || m->number != r->tail) return;
    info->kind = m->kind;
    info->state = m->state;
    info->retransmissions = m->retransmissions;
    info->losses = m->loss_count;
    info->age = m->state == QUEUED ? 0 : now - m->send_time;
}

void rtc_reliable_set_send_rate(rtc_reliable *r, double bytes_per_second) {
    if (r) rtc_cc_set_floor(&r->cc, bytes_per_second);
}

void rtc_reliable_mark_burst(rtc_reliable *r, double now) {
    if (r) r->cc.burst_until = now + 0.05;
}
